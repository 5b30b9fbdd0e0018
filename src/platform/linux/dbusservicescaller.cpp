#include "platform/linux/dbusservicescaller.h"

#include "platform/servicesentry.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace {

using Reply = ServicesCaller::Reply;
using Status = Reply::Status;

const QString kApplicationInterface = QStringLiteral("org.freedesktop.Application");

QVariantMap platformData()
{
    QVariantMap data;
    const QByteArray startupId = qgetenv("DESKTOP_STARTUP_ID");
    if (!startupId.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startupId));
    return data;
}

QDBusMessage methodCall(const QString &interface, const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(ServicesEntry::ServiceName),
        QString::fromLatin1(ServicesEntry::ObjectPath), interface, method);
    // Only a running instance may answer: the bus must not start one for us.
    call.setAutoStartService(false);
    return call;
}

// An error answer as a Reply; nullopt for a normal reply.
std::optional<Reply> failure(const QDBusMessage &answer)
{
    if (answer.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(answer);
        if (error.type() == QDBusError::ServiceUnknown
            || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return Reply { Status::NoInstance, {} };
        return Reply { Status::Failed, answer.errorMessage() };
    }
    if (answer.type() != QDBusMessage::ReplyMessage)
        return Reply { Status::Failed, QStringLiteral("No answer from Corvelle") };
    return std::nullopt;
}

// An answer that is empty when the instance took the request on, else its reason.
Reply reasonReply(const QDBusMessage &answer)
{
    if (const auto failed = failure(answer))
        return *failed;
    if (answer.arguments().isEmpty())
        return Reply { Status::Failed, QStringLiteral("No answer from Corvelle") };
    const QString reason = answer.arguments().constFirst().toString();
    return reason.isEmpty() ? Reply { Status::Accepted, {} } : Reply { Status::Declined, reason };
}

} // namespace

DBusServicesCaller::DBusServicesCaller(QDBusConnection bus)
    : m_bus(bus)
{
}

QCoro::Task<QDBusMessage> DBusServicesCaller::call(QDBusMessage message)
{
    if (!m_bus.isConnected())
        co_return QDBusMessage::createError(
            QDBusError::Disconnected, QStringLiteral("The session bus is not available"));
    const QDBusMessage answer = co_await m_bus.asyncCall(message, CallTimeoutMs);
    // An instance that is quitting has taken its object off the bus but may hold the name a
    // moment longer: a start that meets it waits for the name to go and becomes the instance.
    const QDBusError error(answer);
    const bool maybeEnding = answer.type() == QDBusMessage::ErrorMessage
        && (error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownInterface
            || error.type() == QDBusError::UnknownMethod || error.type() == QDBusError::NoReply);
    if (maybeEnding && co_await instanceEnds())
        co_return QDBusMessage::createError(QDBusError::ServiceUnknown, QStringLiteral("Corvelle has quit"));
    co_return answer;
}

QCoro::Task<bool> DBusServicesCaller::instanceEnds()
{
    const QString name = QString::fromLatin1(ServicesEntry::ServiceName);
    QDBusServiceWatcher watcher(name, m_bus, QDBusServiceWatcher::WatchForUnregistration);
    // Asked after the watch is set up, so a name let go in between is not missed.
    if (!m_bus.interface()->isServiceRegistered(name))
        co_return true;
    const auto gone = co_await qCoro(&watcher, &QDBusServiceWatcher::serviceUnregistered, EndingWait);
    co_return gone.has_value();
}

QCoro::Task<ServicesCaller::Reply> DBusServicesCaller::improvePrompt(QString text)
{
    QDBusMessage message
        = methodCall(QString::fromLatin1(ServicesEntry::InterfaceName), QStringLiteral("ImprovePrompt"));
    message << text;
    co_return reasonReply(co_await call(message));
}

QCoro::Task<ServicesCaller::Reply> DBusServicesCaller::improveSelection()
{
    QDBusMessage message
        = methodCall(QString::fromLatin1(ServicesEntry::InterfaceName), QStringLiteral("ImproveSelection"));
    co_return reasonReply(co_await call(message));
}

QCoro::Task<ServicesCaller::Reply> DBusServicesCaller::activate()
{
    QDBusMessage message = methodCall(kApplicationInterface, QStringLiteral("Activate"));
    message << platformData();
    const QDBusMessage answer = co_await call(message);
    co_return failure(answer).value_or(Reply { Status::Accepted, {} });
}

QCoro::Task<ServicesCaller::Reply> DBusServicesCaller::open(QStringList uris)
{
    QDBusMessage message = methodCall(kApplicationInterface, QStringLiteral("Open"));
    message << uris << platformData();
    const QDBusMessage answer = co_await call(message);
    co_return failure(answer).value_or(Reply { Status::Accepted, {} });
}
