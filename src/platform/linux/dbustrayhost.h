#pragma once

#include "platform/trayhost.h"

#include <memory>

class QDBusServiceWatcher;
class QSocketNotifier;
typedef struct _XDisplay Display;

// The org.kde.StatusNotifierWatcher name on the session bus (watched for its owner), or the
// X screen's _NET_SYSTEM_TRAY selection owner (an XEmbed tray: tint2, trayer, lxpanel...),
// watched on a display connection of its own, so a panel of either kind that starts or quits
// after us is noticed.
class DBusTrayHost : public TrayHost
{
    Q_OBJECT
public:
    explicit DBusTrayHost(QObject *parent = nullptr);
    ~DBusTrayHost() override;
    bool isAvailable() override;

private:
    bool xembedTrayRuns();
    void drainX();

    QDBusServiceWatcher *m_watcher;
    Display *m_display = nullptr;
    unsigned long m_traySelection = 0;
    int m_xfixesEvent = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
