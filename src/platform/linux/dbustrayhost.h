#pragma once

#include "platform/trayhost.h"

class QDBusServiceWatcher;

// The org.kde.StatusNotifierWatcher name on the session bus (watched for its owner), or the
// X screen's _NET_SYSTEM_TRAY selection owner (looked at when asked).
class DBusTrayHost : public TrayHost
{
    Q_OBJECT
public:
    explicit DBusTrayHost(QObject *parent = nullptr);
    ~DBusTrayHost() override;
    bool isAvailable() override;

private:
    QDBusServiceWatcher *m_watcher;
};
