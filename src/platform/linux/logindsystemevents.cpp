#include "platform/linux/logindsystemevents.h"

#include <QDBusConnectionInterface>

LogindSystemEvents::LogindSystemEvents(QDBusConnection bus, QObject *parent)
    : SystemEvents(parent)
    , m_bus(bus)
{
}

bool LogindSystemEvents::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected() || !m_bus.interface()
        || !m_bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value())
        return false;
    m_started = m_bus.connect(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    return m_started;
}

void LogindSystemEvents::onPrepareForSleep(bool start)
{
    if (!start)
        emit didWake();
}
