#pragma once

#include "selection/textsource.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

// The receiver of captured selections and of the improve shortcut: the floating island's
// controller (island/controllerislandpresenter.h).
class IslandPresenter
{
public:
    virtual ~IslandPresenter() = default;
    // Shows the collapsed island for `text`, read from the window `source` (the result goes
    // back there); it goes away after `autoHide` unless touched. An empty `text` means nothing
    // was read: the island says so, and stays until the user closes it.
    virtual void show(
        const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source)
        = 0;
    // Shows the island for `text` and starts improving it at once (no auto-hide).
    virtual void showAndGenerate(const QString &text, std::optional<TextSource> source) = 0;
    // Calls `then` each time the island has gone off screen, until `receiver` is destroyed.
    virtual void whenHidden(QObject *receiver, std::function<void()> then) = 0;
    // The island holds the keyboard (its questions take typing): the active window is our own.
    virtual bool holdsKeyboard() const { return false; }
    // A rewrite is under way, from the request to its outcome (written back, or not).
    virtual bool isWorking() const { return false; }
    // The window the shown island's text came from, where it knows one.
    virtual std::optional<TextSource> shownSource() const { return std::nullopt; }
};
