#include "platform/clock.h"

#include <QCoroSignal>

#include <coroutine>

void Clock::singleShot(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn)
{
    auto timer = createTimer().release();
    timer->setSingleShot(true);
    // The timer dies with the context, which also cancels the call.
    timer->setParent(context);
    QObject::connect(timer, &Timer::timeout, context, [timer, fn = std::move(fn)] {
        fn();
        timer->deleteLater();
    });
    timer->start(delay);
}

namespace {
// Waits for the timer, or for the context's end. The context's end resumes directly: a queued
// call would be dropped and the coroutine never resumed.
struct TimeoutOrEnd
{
    Timer *timer;
    QObject *context;
    QMetaObject::Connection fired;
    QMetaObject::Connection ended;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        fired = QObject::connect(
            timer, &Timer::timeout, timer, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        if (context)
            ended = QObject::connect(context, &QObject::destroyed, [waiter] { waiter.resume(); });
    }
    void await_resume()
    {
        QObject::disconnect(fired);
        QObject::disconnect(ended);
    }
};
} // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay, QObject *context)
{
    std::unique_ptr<Timer> timer = createTimer();
    timer->setSingleShot(true);
    timer->start(delay);
    if (!context) {
        co_await qCoro(timer.get(), &Timer::timeout);
        co_return;
    }
    co_await TimeoutOrEnd { timer.get(), context, {}, {} };
}
