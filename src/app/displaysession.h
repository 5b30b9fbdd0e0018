#pragma once

#include <QString>

// Which display the application can use, decided from the environment before the GUI starts:
// the road needs X11, so a Wayland session runs through XWayland when it offers one.
struct DisplaySession
{
    enum class Kind {
        X11, // an X11 session (or no hint: Qt decides)
        XWayland, // a Wayland session with XWayland: force the xcb platform
        WaylandOnly, // a Wayland session without XWayland: the application cannot run
    };
    Kind kind = Kind::X11;

    // From XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY.
    static DisplaySession fromEnvironment();
    // Whether the X display Qt is about to use answers (true when Qt is told to use another
    // platform). Qt aborts when it does not: DISPLAY left from an ended session, as in a stale
    // SSH shell.
    static bool xDisplayAnswers();
    // What to print when the application cannot run.
    static QString waylandOnlyMessage();
};
