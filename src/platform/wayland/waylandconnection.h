#pragma once

#include <QObject>

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_proxy;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
class QSocketNotifier;

// Our own client connection to the Wayland compositor, beside Qt's XWayland one: the clipboard
// and the keyboard of native Wayland windows are out of an XWayland client's reach (the
// compositor bridges the clipboard only while an XWayland window has focus). Binds the first
// seat, a data-control manager (the standard ext one where offered, else the wlroots one: sway,
// Hyprland, KDE) and the virtual-keyboard manager where the compositor offers them; GNOME
// offers neither. The foreign-toplevel list (wlroots) is noted for WaylandToplevels. Main thread only: events
// are dispatched from Qt's event loop, and every request is flushed by flush().
class WaylandConnection : public QObject
{
    Q_OBJECT
public:
    // Connects to WAYLAND_DISPLAY and waits for the globals (one round trip).
    explicit WaylandConnection(QObject *parent = nullptr);
    ~WaylandConnection() override;
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    // False once the compositor closed the connection (or it never opened).
    bool isConnected() const;
    wl_display *display() const { return m_display; }
    enum class DataControl {
        None,
        Wlroots, // zwlr_data_control_manager_v1
        Ext, // ext_data_control_manager_v1
    };

    wl_seat *seat() const { return m_seat; }
    // The data-control manager, of the kind dataControlKind() says.
    wl_proxy *dataControl() const { return m_dataControl; }
    DataControl dataControlKind() const { return m_dataControlKind; }
    zwp_virtual_keyboard_manager_v1 *virtualKeyboards() const { return m_virtualKeyboards; }
    // The registry name of the wlroots foreign-toplevel list, 0 when not offered; its user binds
    // it (with its listener in place before the first event).
    uint32_t foreignToplevelsName() const { return m_foreignToplevels.name; }
    wl_registry *registry() const { return m_registry; }

    // Sends the requests made so far.
    void flush();
    // Waits until the compositor has handled every request sent, and dispatches what it sent
    // back meanwhile. Blocks: for start-up, where the compositor answers at once.
    bool roundtrip();

private:
    void dispatch();
    static void onGlobal(
        void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void onGlobalRemove(void *data, wl_registry *registry, uint32_t name);

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    // Both offered, the standard one is taken: the managers are known after the first round trip.
    struct Offered
    {
        uint32_t name = 0;
        uint32_t version = 0;
    };
    Offered m_wlrDataControl;
    Offered m_extDataControl;
    Offered m_foreignToplevels;
    wl_proxy *m_dataControl = nullptr;
    DataControl m_dataControlKind = DataControl::None;
    zwp_virtual_keyboard_manager_v1 *m_virtualKeyboards = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
