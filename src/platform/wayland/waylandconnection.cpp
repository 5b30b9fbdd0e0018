#include "platform/wayland/waylandconnection.h"

#include "log/console.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <ext-data-control-v1-client-protocol.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cstring>

constexpr LogTag waylandConnectionLog { "WaylandConnection", lcPlatform };

WaylandConnection::WaylandConnection(QObject *parent)
    : QObject(parent)
    , m_display(wl_display_connect(nullptr))
{
    if (!m_display) {
        waylandConnectionLog.warning(u"No Wayland compositor to connect to");
        return;
    }
    static const wl_registry_listener listener { &WaylandConnection::onGlobal,
        &WaylandConnection::onGlobalRemove };
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    roundtrip();
    if (m_extDataControl.name) {
        m_dataControl = static_cast<wl_proxy *>(
            wl_registry_bind(m_registry, m_extDataControl.name, &ext_data_control_manager_v1_interface, 1));
        m_dataControlKind = DataControl::Ext;
    } else if (m_wlrDataControl.name) {
        // Version 2 adds the primary selection.
        m_dataControl = static_cast<wl_proxy *>(wl_registry_bind(m_registry, m_wlrDataControl.name,
            &zwlr_data_control_manager_v1_interface, std::min(m_wlrDataControl.version, 2u)));
        m_dataControlKind = DataControl::Wlroots;
    }
    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &WaylandConnection::dispatch);
    // Requests made by event handlers and coroutines go out before the loop sleeps.
    if (QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance())
        connect(loop, &QAbstractEventDispatcher::aboutToBlock, this, &WaylandConnection::flush);
}

WaylandConnection::~WaylandConnection()
{
    m_notifier.reset();
    if (m_virtualKeyboards)
        zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboards);
    if (m_dataControlKind == DataControl::Ext)
        ext_data_control_manager_v1_destroy(reinterpret_cast<ext_data_control_manager_v1 *>(m_dataControl));
    else if (m_dataControlKind == DataControl::Wlroots)
        zwlr_data_control_manager_v1_destroy(reinterpret_cast<zwlr_data_control_manager_v1 *>(m_dataControl));
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

bool WaylandConnection::isConnected() const
{
    return m_display && wl_display_get_error(m_display) == 0;
}

void WaylandConnection::onGlobal(
    void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *self = static_cast<WaylandConnection *>(data);
    // The first seat: the one the user's keyboard and pointer belong to on a desktop.
    if (!self->m_seat && std::strcmp(interface, wl_seat_interface.name) == 0) {
        self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (!self->m_extDataControl.name
        && std::strcmp(interface, ext_data_control_manager_v1_interface.name) == 0) {
        self->m_extDataControl = { name, version };
    } else if (!self->m_wlrDataControl.name
        && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        self->m_wlrDataControl = { name, version };
    } else if (!self->m_foreignToplevels.name
        && std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        self->m_foreignToplevels = { name, version };
    } else if (!self->m_virtualKeyboards
        && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->m_virtualKeyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void WaylandConnection::onGlobalRemove(void *, wl_registry *, uint32_t)
{
    // A seat or manager going away mid-session is not followed: requests on it are ignored.
}

void WaylandConnection::flush()
{
    if (isConnected())
        wl_display_flush(m_display);
}

bool WaylandConnection::roundtrip()
{
    return isConnected() && wl_display_roundtrip(m_display) >= 0;
}

void WaylandConnection::dispatch()
{
    // Never blocks: a round trip made meanwhile may have read what woke us already.
    bool ok = isConnected();
    while (ok && wl_display_prepare_read(m_display) != 0)
        ok = wl_display_dispatch_pending(m_display) >= 0;
    ok = ok && wl_display_read_events(m_display) >= 0 && wl_display_dispatch_pending(m_display) >= 0;
    if (!ok) {
        m_notifier->setEnabled(false);
        waylandConnectionLog.warning(u"The compositor closed the connection");
        return;
    }
    flush();
}
