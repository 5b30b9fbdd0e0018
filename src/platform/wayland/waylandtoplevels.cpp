/*
 * Tracks which toplevel window the compositor reports as activated, through the wlr
 * foreign-toplevel protocol. The constructor binds the manager and does a roundtrip, so the
 * toplevels already open are announced before the first question. Each announced toplevel becomes
 * a Handle that the handle's listener callbacks keep up to date: the app id, and an activated flag
 * that takes effect only at "done". activated() picks the first handle with that flag set. A
 * handle frees itself when its toplevel closes. If the compositor finishes the manager, isKnown()
 * turns false for good.
 */
#include "platform/wayland/waylandtoplevels.h"

#include "platform/wayland/waylandconnection.h"

#include <wayland-client.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

#include <algorithm>
#include <utility>

// One toplevel as last announced. Its address is the listener's user data, so each static callback
// works on its own Handle. It is owned by the m_handles list of `owner`.
struct WaylandToplevels::Handle
{
    WaylandToplevels *owner = nullptr;
    zwlr_foreign_toplevel_handle_v1 *proxy = nullptr;
    // Stays fixed while the toplevel is open. It is 1..SerialMask and never 0.
    quint32 serial = 0;
    QString appId;
    // As of the last "done": the state events of one change come before it.
    bool activated = false;
    // Collects the state array of a change. It is copied into `activated` at "done", so a reader
    // never sees a half-applied change.
    bool pendingActivated = false;

    static void onTitle(void *, zwlr_foreign_toplevel_handle_v1 *, const char *) { }
    static void onAppId(void *data, zwlr_foreign_toplevel_handle_v1 *, const char *appId)
    {
        static_cast<Handle *>(data)->appId = QString::fromUtf8(appId);
    }
    static void onOutput(void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) { }
    // Each state event carries the full state list, so the flag starts over as false. It becomes
    // true when any entry is "activated". For example, 8 bytes of states hold 2 entries, and
    // [maximized, activated] gives true.
    static void onState(void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states)
    {
        auto *self = static_cast<Handle *>(data);
        self->pendingActivated = false;
        const auto *state = static_cast<const uint32_t *>(states->data);
        for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            self->pendingActivated
                = self->pendingActivated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    static void onDone(void *data, zwlr_foreign_toplevel_handle_v1 *)
    {
        auto *self = static_cast<Handle *>(data);
        self->activated = self->pendingActivated;
    }
    // Unlinks the handle, then frees the proxy and the handle. Nothing may use `self` after the
    // delete, and no event can follow once the proxy is destroyed.
    static void onClosed(void *data, zwlr_foreign_toplevel_handle_v1 *)
    {
        auto *self = static_cast<Handle *>(data);
        self->owner->m_handles.removeOne(self);
        zwlr_foreign_toplevel_handle_v1_destroy(self->proxy);
        delete self;
    }
    static void onGeometry(void *, zwlr_foreign_toplevel_handle_v1 *, int32_t, int32_t, uint32_t, uint32_t) {
    }
};

WaylandToplevels::WaylandToplevels(WaylandConnection &connection)
    : m_connection(connection)
{
    if (!connection.isConnected() || !connection.foreignToplevelsName())
        return;
    static const zwlr_foreign_toplevel_manager_v1_listener listener { &WaylandToplevels::onToplevel,
        &WaylandToplevels::onFinished };
    m_manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(wl_registry_bind(connection.registry(),
        connection.foreignToplevelsName(), &zwlr_foreign_toplevel_manager_v1_interface, 1));
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &listener, this);
    // The toplevels open now, with their states, before the first question.
    connection.roundtrip();
}

WaylandToplevels::~WaylandToplevels()
{
    // Handles still open at teardown are freed here, because onClosed never runs for them.
    for (Handle *handle : std::as_const(m_handles)) {
        zwlr_foreign_toplevel_handle_v1_destroy(handle->proxy);
        delete handle;
    }
    if (m_manager)
        zwlr_foreign_toplevel_manager_v1_destroy(m_manager);
    // Sends the destroy requests now rather than at some later dispatch.
    m_connection.flush();
}

bool WaylandToplevels::isKnown() const
{
    return m_manager && m_connection.isConnected();
}

std::optional<ToplevelFocus::Toplevel> WaylandToplevels::activated() const
{
    if (!isKnown())
        return std::nullopt;
    // List order decides if several report "activated" at once: the one announced first wins.
    const auto it = std::find_if(
        m_handles.cbegin(), m_handles.cend(), [](const Handle *handle) { return handle->activated; });
    if (it == m_handles.cend())
        return std::nullopt;
    return Toplevel { (*it)->serial, (*it)->appId };
}

void WaylandToplevels::onToplevel(
    void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *proxy)
{
    // onOutput serves both output-enter and output-leave. Version 1 is bound, so no later events
    // need slots.
    static const zwlr_foreign_toplevel_handle_v1_listener listener { &Handle::onTitle, &Handle::onAppId,
        &Handle::onOutput, &Handle::onOutput, &Handle::onState, &Handle::onDone, &Handle::onClosed };
    auto *self = static_cast<WaylandToplevels *>(data);
    auto *handle = new Handle;
    handle->owner = self;
    handle->proxy = proxy;
    handle->serial = self->m_nextSerial;
    // Serials cycle 1, 2, … SerialMask, then 1 again, and so skip 0. For example, after 0xffffff
    // the next serial is 1.
    self->m_nextSerial = self->m_nextSerial >= SerialMask ? 1 : self->m_nextSerial + 1;
    self->m_handles << handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &listener, handle);
}

void WaylandToplevels::onFinished(void *data, zwlr_foreign_toplevel_manager_v1 *)
{
    // The compositor stopped telling: no longer a word to go by.
    auto *self = static_cast<WaylandToplevels *>(data);
    // With m_manager null, isKnown() answers false from here on. Existing handles live until they
    // close or this object is destroyed.
    zwlr_foreign_toplevel_manager_v1_destroy(self->m_manager);
    self->m_manager = nullptr;
}
