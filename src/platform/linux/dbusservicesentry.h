#pragma once

#include "platform/servicesentry.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <functional>

// The services entry on the session bus, with org.freedesktop.Application beside it on the same
// object for the single-instance hand-off.
class DBusServicesEntry : public ServicesEntry
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tamberlow.Corvelle.Services")
public:
    explicit DBusServicesEntry(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DBusServicesEntry() override;
    bool start() override;

    // Answers `message` once its sender is known to run as our user: with accept()'s reply,
    // else with an access-denied error. Used by every method of the object.
    void answerOwnUser(const QDBusMessage &message, std::function<QDBusMessage()> accept);
    // The same, where the answer takes its time: `accepted` is called for our own user and
    // sends the reply itself.
    void whenOwnUser(const QDBusMessage &message, std::function<void()> accepted);

public slots:
    // The reply is sent once the caller's user has been checked.
    QString ImprovePrompt(const QString &text, const QDBusMessage &message);
    QString ImproveSelection(const QDBusMessage &message);

private:
    // Replies to ImproveSelection once the selection has been read.
    QCoro::Task<> answerSelection(QDBusMessage message);

    QDBusConnection m_bus;
    bool m_started = false;
};
