#pragma once

#include "selection/textsource.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class Clock;
class QObject;

// What the improve roads need of the selection reader and writer, the workspace and the
// clipboard. SelectionTextAccess implements it over the platform ports; tests use a double.
class TextAccess
{
public:
    virtual ~TextAccess() = default;
    // Selections can be read and written on this desktop (asked silently).
    virtual bool isTrusted() = 0;
    // Whether selections can be read and written at all (as isTrusted()); when the desktop's
    // accessibility support is off, also tells the user (once) what switching it on gives.
    virtual QCoro::Task<bool> checkPermission() = 0;
    // The desktop's accessibility support is on: applications share their text with us.
    virtual bool accessibilityOn() { return isTrusted(); }
    // Switches it on at the user's word (the island's "Switch On"); says what to do where it
    // cannot be done from here.
    virtual QCoro::Task<> switchOnAccessibility() { co_return; }
    // The focused element's selection; none when nothing but white space is selected.
    virtual QCoro::Task<std::optional<QString>> selectedText() = 0;
    // The same through a synthetic copy, the clipboard put back as it was.
    virtual QCoro::Task<std::optional<QString>> selectedTextViaCopy() = 0;
    // The window the user works in now.
    virtual std::optional<TextSource> activeSource() = 0;
    // Where the latest selectedText() found the text in `windowId`, when it read it over
    // accessibility (none after a read by copy or in another window).
    virtual std::optional<SelectedSpan> lastReadSpan(quint64 windowId)
    {
        Q_UNUSED(windowId);
        return std::nullopt;
    }
    // Activates the window and resumes once it is verified active; false when it is gone or
    // did not become active.
    virtual QCoro::Task<bool> activate(TextSource source) = 0;
    // Pastes over the selection of the active window; true only when the paste was made.
    virtual QCoro::Task<bool> replaceSelectedText(QString text) = 0;
    // Writes over the selection `source` was read from, in the active window. With a clipboard
    // too large to set aside, inserts into the element directly where it allows, else pastes
    // only when `mayOverwriteClipboard` (the user agreed to lose what they copied).
    virtual QCoro::Task<PasteOutcome> writeSelectedText(
        QString text, TextSource source, bool mayOverwriteClipboard);
    // Puts the text on the clipboard for the user to keep.
    virtual void copyToClipboard(QString text) = 0;
};

// Writes `text` back in place of the selection, but only into the window it was taken from:
// that window is re-activated and verified first, then given a moment to settle. NotPasted,
// with nothing pasted, when access is missing, there is no source, or when `stillWanted`
// (asked once the window has settled) says the result is no longer wanted; KeyboardMoved when
// the window cannot be activated (the keyboard is elsewhere); ClipboardTooLarge when writing would have cost
// the user's clipboard and `mayOverwriteClipboard` is false. The wait for the window to settle ends early,
// with nothing pasted, when `context` is destroyed.
QCoro::Task<PasteOutcome> writeIntoSource(TextAccess *access, Clock *clock, std::optional<TextSource> source,
    QString text, std::function<bool()> stillWanted = {}, bool mayOverwriteClipboard = false,
    QObject *context = nullptr);
