/*
 * Counts whole seconds with a repeating one-second Clock timer and emits elapsedSecondsChanged
 * only when the count actually changes.
 */
#include "core/workstopwatch.h"

#include "platform/clock.h"

using namespace std::chrono_literals;

WorkStopwatch::WorkStopwatch(Clock *clock, QObject *parent)
    : QObject(parent)
    , m_tick(clock->createTimer())
{
    m_tick->setSingleShot(false);
    connect(m_tick.get(), &Timer::timeout, this, [this] { setSeconds(m_seconds + 1); });
}

WorkStopwatch::~WorkStopwatch() = default;

void WorkStopwatch::start()
{
    setSeconds(0);
    m_tick->start(1s);
}

void WorkStopwatch::stop()
{
    m_tick->stop();
    setSeconds(0);
}

bool WorkStopwatch::isRunning() const
{
    return m_tick->isActive();
}

void WorkStopwatch::setSeconds(int seconds)
{
    // Skips the signal when nothing changed, so stop() on a stopwatch already at zero emits
    // nothing.
    if (seconds == m_seconds)
        return;
    m_seconds = seconds;
    emit elapsedSecondsChanged();
}
