/*
 * start() counts each call and sets `running` to `available`, so a test can make starting fail and
 * check how often it was tried. currentTime() and frameOf() return whatever `now` and `frame`
 * hold.
 */
#pragma once

#include "platform/inputmonitor.h"

// Gestures on demand: tests emit the signals through the helpers.
class FakeInputMonitor : public InputMonitor
{
    Q_OBJECT
public:
    using InputMonitor::InputMonitor;
    bool start() override
    {
        ++starts;
        // A failed start leaves `running` false, even if the monitor was running before.
        running = available;
        return available;
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    void press(QPoint pos, int clickCount = 1, Qt::MouseButton button = Qt::LeftButton, quint64 inputTime = 0,
        const QList<quint64> &windows = {})
    {
        emit buttonPressed(button, pos, clickCount, inputTime, windows);
    }
    quint64 currentTime() override { return now; }
    Frame frameOf(quint64) override { return frame; }
    void drag(QPoint pos) { emit leftDragged(pos); }
    void release(QPoint pos, int clickCount = 1, Qt::MouseButton button = Qt::LeftButton)
    {
        emit buttonReleased(button, pos, clickCount);
    }
    void selectAll() { emit selectAllPressed(); }
    void keyboardSelect() { emit keyboardSelectionEnded(); }
    void key() { emit keyPressed(); }

    bool available = true;
    quint64 now = 0;
    Frame frame; // what frameOf() says of every window
    bool running = false;
    int starts = 0;
};
