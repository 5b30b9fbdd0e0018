#pragma once

// A check that something did NOT happen looks once a marker has come: an event that must follow
// the unwanted one, had it happened (a later console line, the reply to a following request, a
// round trip to the X server or the bus, the next event the program handles in order). A fixed
// sleep instead looks too early on a slow machine, and the unwanted event comes after the look.

#include "stepceiling.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>
#include <memory>

// Waits for `marker`; false when it never came (a check after it would then prove nothing).
inline bool reachMarker(const std::function<bool()> &marker, int ceilingMs = StepCeilingMs)
{
    return QTest::qWaitFor(marker, ceilingMs);
}

// A marker for work in this thread: true once everything posted to its event loop before the
// call (queued signals, resumed coroutines) has been handled, and what that posted in turn, up
// to `hops` deep: each hop goes to the back of the queue, as events are handled in order.
inline std::function<bool()> postedEventsHandled(int hops = 8)
{
    auto left = std::make_shared<int>(hops);
    struct Hop
    {
        static void post(const std::shared_ptr<int> &left)
        {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [left] {
                    if (--*left > 0)
                        post(left);
                },
                Qt::QueuedConnection);
        }
    };
    Hop::post(left);
    return [left] { return *left <= 0; };
}
