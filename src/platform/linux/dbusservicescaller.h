#pragma once

#include "platform/servicescaller.h"

#include <QDBusConnection>

class QDBusMessage;

// Calls the instance that holds com.tamberlow.Corvelle on the session bus.
class DBusServicesCaller : public ServicesCaller
{
public:
    static constexpr int CallTimeoutMs = 10000;

    explicit DBusServicesCaller(QDBusConnection bus = QDBusConnection::sessionBus());
    QCoro::Task<Reply> improvePrompt(QString text) override;
    QCoro::Task<Reply> improveSelection() override;
    // org.freedesktop.Application; the platform data carries this process's startup id, so
    // the running instance may raise a window on our behalf.
    QCoro::Task<Reply> activate() override;
    QCoro::Task<Reply> open(QStringList uris) override;

private:
    QCoro::Task<QDBusMessage> call(QDBusMessage message);

    QDBusConnection m_bus;
};
