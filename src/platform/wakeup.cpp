#include "platform/wakeup.h"

#include <algorithm>
#include <utility>

Wakeup::Wakeup(std::initializer_list<QObject *> ends)
{
    connect(this, &Wakeup::fire, this, &Wakeup::resumeWaiter, Qt::QueuedConnection);
    for (QObject *end : ends) {
        if (!end)
            continue;
        m_ends.append(end);
        connect(end, &QObject::destroyed, this, &Wakeup::resumeWaiter);
    }
}

bool Wakeup::hasEnded() const
{
    return std::any_of(
        m_ends.cbegin(), m_ends.cend(), [](const QPointer<QObject> &end) { return end.isNull(); });
}

void Wakeup::resumeWaiter()
{
    // Once only, whichever comes first; the waiter may go on to wait here again.
    if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}
