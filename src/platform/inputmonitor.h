#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPoint>

class QWindow;

// Global mouse and keyboard gestures in every application, ours included. Only gesture facts
// leave it: which button, where, how many clicks, whether Ctrl+A was pressed, whether a
// Shift+arrow selection ended and that some other key went down. Key events are never kept or logged.
class InputMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultDragThreshold = 5;

    using QObject::QObject;
    // False when global monitoring is not possible here (e.g. no XInput2).
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // The input system's time now (the X server's milliseconds, asked with a round trip), to tell
    // presses made before a moment from those after it whatever order they arrive in; 0 where
    // unknown.
    virtual quint64 currentTime() { return 0; }

    // The top-level window that holds `window` (the frame a window manager put around it, or the
    // window itself) and how far it reaches beyond `window` on each side, asked with a round
    // trip; id 0 where unknown. Toolkits may not know a frame's title bar: the server does.
    struct Frame
    {
        quint64 id = 0;
        QMargins margins;
    };
    virtual Frame frameOf(quint64 window)
    {
        Q_UNUSED(window);
        return {};
    }

    // Whether a press reported on `windows` landed on `window`, on a window transient for it (a
    // menu, a dialog), or on the frame the window manager put around one of them.
    static bool pressedOn(const QList<quint64> &windows, const QWindow *window);

    // After a left press, the pointer is followed only until it has moved this far.
    void setDragThreshold(int pixels) { m_dragThreshold = pixels; }
    int dragThreshold() const { return m_dragThreshold; }

signals:
    // `inputTime` is the input system's time of the press (the X server's milliseconds), the same
    // time the application's own windows see on it; 0 where unknown. `windows` are the native
    // windows under the pointer at the press, from the top-level one (a window manager's frame)
    // down to the deepest (an icon embedded in a panel), and the client window inside a frame;
    // empty where unknown.
    void buttonPressed(
        Qt::MouseButton button, QPoint pos, int clickCount, quint64 inputTime, const QList<quint64> &windows);
    void buttonReleased(Qt::MouseButton button, QPoint pos, int clickCount);
    // Pointer positions while the left button is down, until the drag threshold is reached.
    void leftDragged(QPoint pos);
    // Ctrl+A (the A key of the first layout group), without Shift.
    void selectAllPressed();
    // Shift was let go after it moved the cursor (arrows, Home, End, Page Up or Down): the end
    // of a selection made with the keyboard.
    void keyboardSelectionEnded();
    // A key other than Shift or Ctrl went down, which may have changed a selection (which key
    // is never said).
    void keyPressed();

private:
    int m_dragThreshold = DefaultDragThreshold;
};

// Click counts from press times and positions: a press of the same button within the
// double-click interval and distance of the previous one continues the series.
class ClickCounter
{
public:
    ClickCounter(int intervalMs, int distance)
        : m_interval(intervalMs)
        , m_distance(distance)
    {
    }
    int press(Qt::MouseButton button, QPoint pos, quint64 timeMs);
    int current() const { return m_count; }

private:
    int m_interval;
    int m_distance;
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_pos;
    quint64 m_time = 0;
    int m_count = 0;
};
