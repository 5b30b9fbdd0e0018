#pragma once

#include "platform/systemevents.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

// Wake from logind's PrepareForSleep(false), and its PrepareForShutdown(true), on the system bus.
// A delay lock on shutdown is held while we run: logind waits for it (up to its
// InhibitDelayMaxSec) before it goes on, and it ends with the process.
class LogindSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    explicit LogindSystemEvents(
        QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    bool start() override;

private slots:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    void takeShutdownLock();

    QDBusConnection m_bus;
    bool m_started = false;
    QDBusUnixFileDescriptor m_shutdownLock;
};
