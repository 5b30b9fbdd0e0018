#pragma once

#include <QObject>

#include <chrono>
#include <memory>

class Clock;
class Timer;

// How long the current request to the model has been running, in whole seconds, for a view
// that shows the wait ("Working... 12 s") beside its Cancel. Ticks on the Clock once a second
// while running. Main thread only.
class WorkStopwatch : public QObject
{
    Q_OBJECT
public:
    explicit WorkStopwatch(Clock *clock, QObject *parent = nullptr);
    ~WorkStopwatch() override;

    // From zero; a running stopwatch starts over.
    void start();
    void stop();
    bool isRunning() const;
    int elapsedSeconds() const { return m_seconds; }

signals:
    void elapsedSecondsChanged();

private:
    void setSeconds(int seconds);

    std::unique_ptr<Timer> m_tick;
    int m_seconds = 0;
};
