/*
 * Provides FakeClock's timers: each FakeTimer joins the clock's list when built and leaves it when
 * destroyed, and advance() scans that list to fire the due ones. The clock's destructor clears
 * each timer's back-pointer, so either may be destroyed first.
 */
#include "platform/fake/fakeclock.h"

#include <QCoreApplication>

#include <algorithm>

class FakeTimer : public Timer
{
public:
    explicit FakeTimer(FakeClock *clock)
        : m_clock(clock)
    {
        m_clock->m_timers.append(this);
    }
    ~FakeTimer() override
    {
        if (m_clock)
            m_clock->m_timers.removeOne(this);
    }
    void start(std::chrono::milliseconds interval) override
    {
        m_interval = interval;
        m_due = m_clock->m_now.addMSecs(interval.count());
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    FakeClock *m_clock;
    std::chrono::milliseconds m_interval { 0 };
    QDateTime m_due;
    bool m_active = false;
};

FakeClock::FakeClock(QDateTime start)
    : m_now(std::move(start))
{
}

FakeClock::~FakeClock()
{
    for (FakeTimer *t : std::as_const(m_timers))
        t->m_clock = nullptr;
}

std::unique_ptr<Timer> FakeClock::createTimer()
{
    return std::make_unique<FakeTimer>(this);
}

int FakeClock::activeTimerCount() const
{
    return int(std::count_if(m_timers.cbegin(), m_timers.cend(), [](FakeTimer *t) { return t->m_active; }));
}

void FakeClock::advance(std::chrono::milliseconds by)
{
    const QDateTime end = m_now.addMSecs(by.count());
    for (;;) {
        FakeTimer *next = nullptr;
        for (FakeTimer *t : std::as_const(m_timers)) {
            // Picks the earliest active timer due by `end`; the strict < keeps the first
            // registered one on ties.
            if (t->m_active && t->m_due <= end && (!next || t->m_due < next->m_due))
                next = t;
        }
        if (!next)
            break;
        m_now = next->m_due;
        if (next->isSingleShot())
            next->m_active = false;
        else
            next->m_due = m_now.addMSecs(std::max<qint64>(1, next->m_interval.count()));
        emit next->timeout();
        // Let queued work (posted state changes, resumed coroutines) run between firings.
        QCoreApplication::sendPostedEvents();
    }
    m_now = end;
}
