#pragma once

#include "platform/inputmonitor.h"

#include <QList>
#include <QSet>

#include <thread>

typedef struct _XDisplay Display;

// Global gestures from XInput2 raw events on the root window. Raw events carry no position, so
// the pointer is queried at presses, releases and, while the left button is down, on motion until
// the drag threshold is met; after that motion is no longer even selected.
//
// The events are read on a thread of their own, blocked on the display connection (no polling):
// the pointer must be queried as the event arrives, not whenever the GUI thread gets to it, or a
// drag made while the application is busy (starting, loading a window) reads as a click at its end
// point. The gestures reach the GUI thread as queued signals, in order.
class XI2InputMonitor : public InputMonitor
{
    Q_OBJECT
public:
    explicit XI2InputMonitor(QObject *parent = nullptr);
    ~XI2InputMonitor() override;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return m_thread.joinable(); }
    quint64 currentTime() override;
    Frame frameOf(quint64 window) override;

private:
    struct Gesture
    {
        enum Kind { Press, Release, Drag, SelectAll, KeyboardSelection, Key } kind;
        Qt::MouseButton button = Qt::NoButton;
        QPoint pos;
        int count = 0;
        quint64 time = 0;
        QList<quint64> windows;
    };

    // Everything below m_wake is the reader thread's own while it runs.
    void read();
    void drain();
    // One raw event each; keys arrive as their codes only.
    void onKey(int type, unsigned char code);
    void onMotion();
    void onButton(int type, int detail, quint64 time);
    void select(bool motion);
    // Where the pointer is; with `windows`, also the windows under it (see buttonPressed()).
    QPoint pointer(QList<quint64> *windows = nullptr);
    void post(const Gesture &gesture);

    int m_wake = -1; // eventfd that ends the reader
    std::thread m_thread;
    quint64 m_generation = 0; // gestures of an earlier run are dropped

    // The GUI thread's own connection for currentTime() and frameOf(), and the window it stamps.
    bool openTimeDisplay();
    Display *m_timeDisplay = nullptr;
    unsigned long m_timeWindow = 0;

    Display *m_display = nullptr;
    int m_opcode = 0;
    int m_threshold = DefaultDragThreshold;
    ClickCounter m_clicks;
    bool m_leftDown = false;
    bool m_dragDone = false;
    bool m_motionSelected = false;
    QPoint m_pressPos;
    unsigned char m_keyA = 0;
    QList<unsigned char> m_controlKeys;
    QList<unsigned char> m_shiftKeys;
    // The keys that move the cursor, which with Shift extend the selection.
    QSet<unsigned char> m_cursorKeys;
    // A cursor key was pressed with Shift since Shift went down.
    bool m_shiftSelecting = false;
    QSet<unsigned char> m_heldModifiers;
};
