#pragma once

#include <QList>

#include <QPoint>
#include <QRect>

#include <functional>

class FloatingIslandViewModel;

// The island's window and its first-run tooltip as the window controller drives them. The
// controller decides what happens and when (timers run on the Clock); a panel only draws and
// places. QuickIslandPanel is the real one; tests use a double.
class IslandPanel
{
public:
    virtual ~IslandPanel() = default;

    virtual bool exists() const = 0;
    // Makes the window at the collapsed size; it shows nothing until updateRootView().
    virtual void create() = 0;
    // A fresh root view over the model, its hover state cleared. `hide` is the views' way to
    // take the island away (close, "Just close", mute).
    virtual void updateRootView(FloatingIslandViewModel *model, std::function<void()> hide) = 0;
    // Makes the window and the next root view ahead of time, hidden, so that showing the
    // island costs neither. Nothing is shown.
    virtual void prepare(FloatingIslandViewModel *model, std::function<void()> hide)
    {
        Q_UNUSED(model);
        Q_UNUSED(hide);
    }

    virtual bool isVisible() const = 0;
    // Whether a press the input monitor reports on these native windows landed on the island or
    // one of its own windows (its menus).
    virtual bool holdsPress(const QList<quint64> &windows) const
    {
        Q_UNUSED(windows);
        return false;
    }
    virtual QRect frame() const = 0;
    // Whether the pointer is over the island now, asked of the display rather than told by
    // events that may still be queued.
    virtual bool pointerOver() const { return false; }
    // The main screen's full frame; empty when there is no screen.
    virtual QRect screenFrame() const = 0;
    virtual void moveTo(QPoint origin) = 0;
    virtual void animateFrame(QRect frame, int durationMs) = 0;
    // Shows the window at opacity 0 in front of everything, without taking focus, and fades it in.
    virtual void fadeIn(int durationMs) = 0;
    // Calls `then` once a frame of the window is on screen after the last fadeIn(); a panel that
    // cannot tell calls it at once. A later call replaces an earlier one still waiting.
    virtual void whenOnScreen(std::function<void()> then) { then(); }
    // Fades to opacity 0; the window stays mapped until orderOut().
    virtual void fadeOut(int durationMs) = 0;
    virtual void orderOut() = 0;
    // Lets the window take keyboard focus and activates it, so answers can be typed; and back.
    virtual void takeFocus() = 0;
    virtual void releaseFocus() = 0;

    // A new tooltip window at `frame`, faded in; "Got it" calls `dismiss`. Replaces any earlier one.
    virtual void showTooltip(QRect frame, int fadeMs, std::function<void()> dismiss) = 0;
    // Fades the tooltip out and closes it; nothing when there is none.
    virtual void hideTooltip(int fadeMs) = 0;
};
