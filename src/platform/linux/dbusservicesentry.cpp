#include "platform/linux/dbusservicesentry.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <unistd.h>

DBusServicesEntry::DBusServicesEntry(QDBusConnection bus, QObject *parent) : ServicesEntry(parent), m_bus(bus) {}

DBusServicesEntry::~DBusServicesEntry()
{
    if (m_started)
        m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
}

bool DBusServicesEntry::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected())
        return false;
    if (!m_bus.registerObject(QString::fromLatin1(ObjectPath), QString::fromLatin1(InterfaceName), this,
                              QDBusConnection::ExportAllSlots))
        return false;
    // The name may already be ours (the single-instance hand-off uses it too).
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(QString::fromLatin1(ServiceName), QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
        return false;
    }
    m_started = true;
    return true;
}

QString DBusServicesEntry::ImprovePrompt(const QString &text, const QDBusMessage &message)
{
    message.setDelayedReply(true);
    // Only programs of our own user may hand us text (and through us, write into their windows).
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixUser"));
    QDBusMessage query = ask;
    query << message.service();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(query, 5000), this);
    QPointer<DBusServicesEntry> self(this);
    const QDBusConnection bus = m_bus;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, bus, message, text, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> uid = *watcher;
        QDBusMessage answer;
        if (uid.isError() || uid.value() != uint(::getuid())) {
            answer = message.createErrorReply(QDBusError::AccessDenied,
                                              QStringLiteral("Only the user running Corvelle may use it"));
        } else {
            answer = message.createReply(self ? self->dispatch(text) : QStringLiteral("Corvelle is not ready"));
        }
        QDBusConnection(bus).send(answer);
    });
    return {};
}
