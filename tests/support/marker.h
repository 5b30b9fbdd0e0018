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

// A marker for answers from another thread or process (an HTTP reply, a bus call): true once
// `owner` has no child of type `Reply` left, and what their handling posted has been handled.
// Such a reply is freed only after its answer was handled, a late one's too; so when none is
// left, none is still to come, and a request that was never made left none either.
template <typename Reply> std::function<bool()> repliesHandled(const QObject &owner)
{
    const QObject *watched = &owner;
    std::function<bool()> after;
    return [watched, after]() mutable {
        // Looked at on every poll: a request that work still posted makes starts its wait again.
        if (!watched->findChildren<Reply *>().isEmpty()) {
            after = nullptr;
            return false;
        }
        if (!after)
            after = postedEventsHandled();
        return after();
    };
}

// A marker for a Qt Quick window: true once it has drawn `frames` more frames, asked for now.
// What a frame brings about before it is drawn (the hover of an item that came under a pointer
// that stayed, layouts polished) has come by then.
template <typename QuickWindow> std::function<bool()> framesDrawn(QuickWindow *window, int frames = 2)
{
    auto drawn = std::make_shared<int>(0);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QuickWindow::frameSwapped, window,
        [window, drawn] {
            ++*drawn;
            window->update();
        },
        Qt::QueuedConnection);
    window->update();
    return [drawn, frames, connection] {
        if (*drawn < frames)
            return false;
        QObject::disconnect(*connection);
        return true;
    };
}
