/*
 * Reports whether a system tray is available, checking two sources: an owner of the
 * org.kde.StatusNotifierWatcher name on the session bus, or an owner of the default screen's
 * _NET_SYSTEM_TRAY selection, seen through a private X display connection. An owner change of that
 * bus name, and (when XFixes is present) a selection event on the X connection, each raise
 * availabilityChanged; isAvailable then asks both sources again.
 */
#include "platform/linux/dbustrayhost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSocketNotifier>

// After Qt's headers: Xlib's macros (None, Bool) clash with them.
#include "platform/linux/x11support.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <string>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

bool statusNotifierWatcherRuns()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(WatcherService).value();
}

} // namespace

DBusTrayHost::DBusTrayHost(QObject *parent)
    : TrayHost(parent)
    , m_watcher(new QDBusServiceWatcher(
          WatcherService, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange, this))
    , m_display(x11::openDisplay())
{
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayHost::availabilityChanged);
    if (!m_display)
        return;
    // The selection name carries the default screen number: screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(m_display));
    m_traySelection = x11::atom(m_display, name.c_str());
    int error = 0;
    if (XFixesQueryExtension(m_display, &m_xfixesEvent, &error)) {
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), m_traySelection,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
        XFlush(m_display);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &DBusTrayHost::drainX);
    }
}

DBusTrayHost::~DBusTrayHost()
{
    // The notifier goes first, so it no longer watches the socket of a connection about to be
    // closed.
    m_notifier.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

bool DBusTrayHost::xembedTrayRuns()
{
    // Without a display connection, no XEmbed tray is reported.
    return m_display && XGetSelectionOwner(m_display, m_traySelection) != None;
}

void DBusTrayHost::drainX()
{
    bool changed = false;
    // Reads every queued event so the socket is emptied; several selection events in one batch
    // raise a single signal.
    while (XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        changed = changed || ev.type == m_xfixesEvent + XFixesSelectionNotify;
    }
    if (changed)
        emit availabilityChanged();
}

bool DBusTrayHost::isAvailable()
{
    return statusNotifierWatcherRuns() || xembedTrayRuns();
}
