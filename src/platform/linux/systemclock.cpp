/*
 * Backs the Clock's timers with Qt: each timer wraps a precise QTimer and relays its timeout as
 * the Timer's own.
 */
#include "platform/linux/systemclock.h"

#include <QTimer>

namespace {

class QtTimer : public Timer
{
public:
    QtTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void start(std::chrono::milliseconds interval) override
    {
        // Read at every start, so a change of single-shot mode applies from the next start.
        m_timer.setSingleShot(isSingleShot());
        m_timer.start(interval);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<Timer> SystemClock::createTimer()
{
    return std::make_unique<QtTimer>();
}
