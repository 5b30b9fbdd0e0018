#pragma once

#include "platform/servicescaller.h"

#include <QDBusConnection>

// Calls ImprovePrompt of the instance that holds com.tamberlow.Corvelle on the session bus.
class DBusServicesCaller : public ServicesCaller
{
public:
    static constexpr int CallTimeoutMs = 10000;

    explicit DBusServicesCaller(QDBusConnection bus = QDBusConnection::sessionBus());
    QCoro::Task<Reply> improvePrompt(QString text) override;

private:
    QDBusConnection m_bus;
};
