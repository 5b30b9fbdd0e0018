#pragma once

#include "platform/servicesentry.h"

#include <QDBusConnection>
#include <QDBusMessage>

// The services entry on the session bus.
class DBusServicesEntry : public ServicesEntry
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.tamberlow.Corvelle.Services")
public:
    explicit DBusServicesEntry(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DBusServicesEntry() override;
    bool start() override;

public slots:
    // The reply is sent once the caller's user has been checked.
    QString ImprovePrompt(const QString &text, const QDBusMessage &message);

private:
    QDBusConnection m_bus;
    bool m_started = false;
};
