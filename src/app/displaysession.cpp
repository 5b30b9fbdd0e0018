/*
 * Reads the session type from environment variables and probes the X display, so startup can force
 * xcb, refuse a Wayland-only session, or stop before Qt aborts on a dead DISPLAY.
 */
#include "app/displaysession.h"

#include <QtGlobal>

#include <X11/Xlib.h>

DisplaySession DisplaySession::fromEnvironment()
{
    const bool wayland
        = qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!wayland)
        return { Kind::X11 };
    return { qEnvironmentVariableIsEmpty("DISPLAY") ? Kind::WaylandOnly : Kind::XWayland };
}

bool DisplaySession::xDisplayAnswers()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // A QT_QPA_PLATFORM not starting with "xcb" means Qt will not open X, so no probe is made.
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

QString DisplaySession::waylandOnlyMessage()
{
    return QStringLiteral(
        "Corvelle needs X11: it watches selections, presses copy and paste keys and binds global "
        "shortcuts, which native Wayland does not allow. This Wayland session offers no XWayland "
        "(DISPLAY is not set). Enable XWayland or log in to an X11 session, then start Corvelle again.");
}
