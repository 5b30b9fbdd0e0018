#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <initializer_list>

// Wakes a coroutine that waits for whichever of several signals comes first: connect them to
// fire(), then `co_await wakeup`. A fire resumes the waiter from the event loop, never inside
// the signal's emission (as QCoro's signal awaiter does). The end of any of `ends` resumes it
// at once instead: at quit no event loop is left to deliver a queued resume, and a wait that
// its owner started must end with the owner rather than stay suspended for ever. After the wait
// the waiter checks (by QPointer) that its owners are still there; a wait in a loop checks
// again what it waits for, as a fire that came between two waits wakes the next one.
class Wakeup : public QObject
{
    Q_OBJECT
public:
    explicit Wakeup(std::initializer_list<QObject *> ends = {});

    struct Awaiter
    {
        Wakeup &wakeup;
        bool await_ready() const noexcept { return wakeup.hasEnded(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeup.m_waiter = waiter; }
        void await_resume() const noexcept { }
    };
    Awaiter operator co_await() noexcept { return { *this }; }

signals:
    void fire();

private:
    bool hasEnded() const;
    void resumeWaiter();

    QList<QPointer<QObject>> m_ends;
    std::coroutine_handle<> m_waiter;
};
