#pragma once

// Real input and real callers for the x11 road suites: xdotool for the pointer and keys, and
// the services interface called from a connection of its own, as another program would.

#include "fixturefield.h"
#include "platform/servicesentry.h"
#include "xdotool.h"

#include <QCoroTask>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QPoint>
#include <QProcess>
#include <QTest>
#include <QTimer>

inline QString num(int v)
{
    return QString::number(v);
}

// A left drag along a row, in small steps as a hand would move.
inline bool drag(QPoint from, QPoint to, int steps = 8)
{
    if (!xdotool({ "mousemove", num(from.x()), num(from.y()), "mousedown", "1" }))
        return false;
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / steps;
        if (!xdotool({ "mousemove", num(p.x()), num(p.y()) }))
            return false;
    }
    return xdotool({ "mouseup", "1" });
}

// ImprovePrompt from a connection of its own, as another program of the user would call it.
inline QDBusMessage callImprovePrompt(const QString &text)
{
    QDBusConnection client
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("e2e-client"));
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(ServicesEntry::ServiceName),
        QString::fromLatin1(ServicesEntry::ObjectPath), QString::fromLatin1(ServicesEntry::InterfaceName),
        QStringLiteral("ImprovePrompt"));
    call << text;
    // The answer comes once the rewrite is back: a whole round trip on a busy machine.
    QDBusPendingCallWatcher watcher(client.asyncCall(call, 60000));
    (void)QTest::qWaitFor([&] { return watcher.isFinished(); }, 65000);
    return watcher.reply();
}
