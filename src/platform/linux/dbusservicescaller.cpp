#include "platform/linux/dbusservicescaller.h"

#include "platform/servicesentry.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QCoroDBusPendingCall>

DBusServicesCaller::DBusServicesCaller(QDBusConnection bus) : m_bus(bus) {}

QCoro::Task<ServicesCaller::Reply> DBusServicesCaller::improvePrompt(QString text)
{
    using Status = Reply::Status;
    if (!m_bus.isConnected())
        co_return Reply{Status::Failed, QStringLiteral("The session bus is not available")};
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(ServicesEntry::ServiceName), QString::fromLatin1(ServicesEntry::ObjectPath),
        QString::fromLatin1(ServicesEntry::InterfaceName), QStringLiteral("ImprovePrompt"));
    // Only a running instance may answer: the bus must not start one for us.
    call.setAutoStartService(false);
    call << text;
    const QDBusMessage answer = co_await m_bus.asyncCall(call, CallTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        const QDBusError::ErrorType error = QDBusError(answer).type();
        if (error == QDBusError::ServiceUnknown
            || QDBusError(answer).name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            co_return Reply{Status::NoInstance, {}};
        co_return Reply{Status::Failed, answer.errorMessage()};
    }
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        co_return Reply{Status::Failed, QStringLiteral("No answer from Corvelle")};
    const QString reason = answer.arguments().constFirst().toString();
    co_return reason.isEmpty() ? Reply{Status::Accepted, {}} : Reply{Status::Declined, reason};
}
