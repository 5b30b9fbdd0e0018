#pragma once

#include "platform/servicescaller.h"

#include <QDBusConnection>

#include <chrono>

class QDBusMessage;

// Calls the instance that holds com.tamberlow.Corvelle on the session bus.
class DBusServicesCaller : public ServicesCaller
{
public:
    static constexpr int CallTimeoutMs = 10000;
    // How long a start waits for an instance that is quitting to let go of the bus name.
    static constexpr std::chrono::milliseconds EndingWait { 5000 };

    explicit DBusServicesCaller(QDBusConnection bus = QDBusConnection::sessionBus());
    QCoro::Task<Reply> improvePrompt(QString text) override;
    QCoro::Task<Reply> improveSelection() override;
    // org.freedesktop.Application; the platform data carries this process's startup id, so
    // the running instance may raise a window on our behalf.
    QCoro::Task<Reply> activate() override;
    QCoro::Task<Reply> open(QStringList uris) override;

private:
    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    QCoro::Task<bool> instanceEnds();

    QDBusConnection m_bus;
};
