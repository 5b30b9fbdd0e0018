/*
 * Listens on its bus for logind's Manager signals once logind is registered there. A wake from
 * sleep emits didWake, and the start of a shutdown emits shuttingDown. Once the shutdown signal is
 * subscribed, it asks logind for a "delay" shutdown inhibitor and keeps the returned descriptor in
 * m_shutdownLock for as long as the object holds it.
 */
#include "platform/linux/logindsystemevents.h"

#include "log/console.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

constexpr LogTag systemEventsLog { "SystemEvents", lcPlatform };

namespace {
const QString Service = QStringLiteral("org.freedesktop.login1");
const QString Path = QStringLiteral("/org/freedesktop/login1");
const QString Manager = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

LogindSystemEvents::LogindSystemEvents(QDBusConnection bus, QObject *parent)
    : SystemEvents(parent)
    , m_bus(bus)
{
}

// Reports success only when PrepareForSleep is subscribed. Once started, further calls return
// true. With no logind on the bus it returns false without subscribing.
bool LogindSystemEvents::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected() || !m_bus.interface()
        || !m_bus.interface()->isServiceRegistered(Service).value())
        return false;
    m_started = m_bus.connect(
        Service, Path, Manager, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (m_bus.connect(Service, Path, Manager, QStringLiteral("PrepareForShutdown"), this,
            SLOT(onPrepareForShutdown(bool))))
        takeShutdownLock();
    return m_started;
}

// logind sends true before sleeping and false after resuming; only the resume is passed on.
void LogindSystemEvents::onPrepareForSleep(bool start)
{
    if (!start)
        emit didWake();
}

void LogindSystemEvents::onPrepareForShutdown(bool start)
{
    if (start)
        emit shuttingDown();
}

void LogindSystemEvents::takeShutdownLock()
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown") << QStringLiteral("Corvelle")
         << QStringLiteral("Putting the clipboard back") << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        // Without the lock, shutdown is not delayed; the failure is only logged.
        if (reply.isError()) {
            systemEventsLog.info(u"No shutdown delay lock: %1", reply.error().message());
            return;
        }
        m_shutdownLock = reply.value();
    });
}
