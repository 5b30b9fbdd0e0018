#pragma once

#include "platform/accessibility.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// Where a selection read over accessibility was: the element, the range in it and the text it
// held, so a write can go straight into the element once it is checked to be unchanged.
struct SelectedSpan
{
    AccessibleRef element;
    TextRange range;
    QString text;
    // The selection goes on beyond `range` (a rich editor's paragraphs, read where it begins):
    // the span only checks a paste, which writes over the whole selection; nothing is inserted
    // at `range`, and nothing is written once it changed.
    bool pasteOnly = false;
    bool operator==(const SelectedSpan &) const = default;
};

// The window a selection was taken from. Mirrors the workspace's window record so the
// composition root can hand it across unchanged; `span` when the text was read over
// accessibility.
struct TextSource
{
    quint64 windowId = 0;
    qint64 pid = 0;
    QString appId;
    QString instance;
    std::optional<SelectedSpan> span;
    // The text read there. Without a span nothing else tells which element it was in: the
    // element with the keyboard has to hold it still before anything is pasted.
    std::optional<QString> selection;
    bool isValid() const { return windowId != 0; }
    bool operator==(const TextSource &) const = default;
};

// How a write over the selection ended.
enum class PasteOutcome {
    Pasted, // the text went in (pasted and fetched, or inserted over accessibility)
    NotPasted,
    // Nothing was written: the keyboard is in another window, and the source window could not
    // be given it back (a Wayland session never can).
    KeyboardMoved,
    // Nothing was done: the clipboard holds more than can be set aside and put back, the
    // element takes no direct insert, and the user has not agreed to lose the clipboard.
    ClipboardTooLarge,
    // Nothing was written: the element with the keyboard no longer holds the selection read
    // (the keyboard moved inside the window, or the selection changed), or that could not be
    // told.
    SelectionMoved,
    // The text went in as far as the paste tells (fetched and ended), but the element could not
    // be read to show it.
    PastedUnchecked,
};
