#pragma once

// A marker on the bus (see marker.h): true once a peer has answered `call`, sent now on `bus`.
// The bus keeps a connection's messages in order and the peer takes them in turn, so by then
// it has handled all this connection sent it before. Call something the peer answers itself:
// org.freedesktop.DBus.Peer is answered by the bus library, ahead of the peer's own work.
#include "stepceiling.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <functional>

inline std::function<bool()> busAnswered(const QDBusConnection &bus, const QDBusMessage &call)
{
    const QDBusPendingCall answer = bus.asyncCall(call, StepCeilingMs);
    return [answer] { return answer.isFinished(); };
}
