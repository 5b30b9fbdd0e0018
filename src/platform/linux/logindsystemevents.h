#pragma once

#include "platform/systemevents.h"

#include <QDBusConnection>

// Wake from logind's PrepareForSleep(false) on the system bus.
class LogindSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    explicit LogindSystemEvents(
        QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    bool start() override;

private slots:
    void onPrepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_started = false;
};
