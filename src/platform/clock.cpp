#include "platform/clock.h"

#include <QCoroSignal>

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

QCoro::Task<> Clock::sleep(std::chrono::milliseconds delay)
{
    std::unique_ptr<Timer> timer = createTimer();
    timer->setSingleShot(true);
    timer->start(delay);
    co_await qCoro(timer.get(), &Timer::timeout);
}
