#include "platform/linux/dbustrayhost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

// After Qt's headers: Xlib's macros (None, Bool) clash with them.
#include "platform/linux/x11support.h"

#include <X11/Xlib.h>

#include <string>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

bool statusNotifierWatcherRuns()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(WatcherService).value();
}

bool xembedTrayRuns()
{
    Display *display = x11::openDisplay();
    if (!display)
        return false;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

} // namespace

DBusTrayHost::DBusTrayHost(QObject *parent)
    : TrayHost(parent)
    , m_watcher(new QDBusServiceWatcher(
          WatcherService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHost::availabilityChanged);
}

DBusTrayHost::~DBusTrayHost() = default;

bool DBusTrayHost::isAvailable()
{
    return statusNotifierWatcherRuns() || xembedTrayRuns();
}
