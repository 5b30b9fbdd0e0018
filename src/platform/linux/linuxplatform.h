#pragma once

#include "platform/platform.h"

#include <memory>

// The Linux implementations of every platform port, owned together. The composition root
// builds one at start-up and installs ports() before any shared object is used; tests install
// doubles instead. Needs a QGuiApplication on X11 (xcb): in a Wayland session that is XWayland,
// and the ports that must reach native Wayland windows get their Wayland implementations.
class LinuxPlatform
{
public:
    enum class Session {
        X11,
        Wayland, // a Wayland session, this process an XWayland client
    };

    struct Options
    {
        // Off: chords for native windows never use the compositor's virtual keyboard, as on a
        // compositor that offers none (GNOME, KDE Plasma). For tests of that road on sway.
        bool virtualKeyboard = true;
    };

    explicit LinuxPlatform(Session session = Session::X11);
    LinuxPlatform(Session session, Options options);
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform &) = delete;
    LinuxPlatform &operator=(const LinuxPlatform &) = delete;

    const Platform &ports() const { return m_ports; }

private:
    struct Parts;
    struct WaylandParts;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<WaylandParts> m_wayland;
    Platform m_ports;
};
