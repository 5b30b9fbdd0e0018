#pragma once

#include "platform/clock.h"

#include <QList>

// A clock that only moves when told. advance() fires due timers in time order, setting now()
// to each timer's due time before it fires, so code that reads the clock in a handler sees
// the moment the timer was meant for.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~FakeClock() override;

    QDateTime now() const override { return m_now; }
    std::unique_ptr<Timer> createTimer() override;

    void advance(std::chrono::milliseconds by);
    void setNow(const QDateTime &now) { m_now = now; }
    int activeTimerCount() const;

private:
    friend class FakeTimer;
    QDateTime m_now;
    QList<class FakeTimer *> m_timers;
};
