#pragma once

// Shared Xlib plumbing for the X11 ports. Each port opens its own Display, so that our
// requests never interleave with Qt's xcb connection or with another port's events.

#include "platform/workspace.h"

#include <X11/Xlib.h>

#include <optional>

namespace x11 {

// XOpenDisplay with our error handler installed (Xlib's default one exits the process on
// any protocol error, e.g. BadAccess from a key someone else grabbed). Null without X.
Display *openDisplay();

// Collects the protocol errors of the requests made while it lives.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display *display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
    // Waits for the server to process everything sent so far; the first error code, or 0.
    int sync();

private:
    Display *m_display;
};

Atom atom(Display *display, const char *name);
// The window that _NET_ACTIVE_WINDOW names, else (unless `propertyOnly`) the client that has
// the input focus.
Window activeWindow(Display *display, bool propertyOnly = false);
// The client window (the one with WM_STATE) at or below `window`; `window` when none.
Window clientWindow(Display *display, Window window);
// The top-level client that `window` (e.g. the focus window) belongs to.
Window clientAncestor(Display *display, Window window);
std::optional<WindowInfo> describe(Display *display, Window window);
// Whether two windows were made by the same client (X connection): the server hands each
// client a range of resource ids, and every window it makes takes its id from that range.
bool sameClient(Display *display, Window a, Window b);
// The process id of the client that made `window`, as the server knows it (X-Resource); 0
// where it cannot tell (a remote client, no such extension).
qint64 clientPid(Display *display, Window window);
// Whether `owner` was made by the application of top-level window `window`: the same client,
// or another connection of the same process (an application may own its selections from a
// connection of their own).
bool sameApplication(Display *display, Window owner, Window window);
// Whether the window's _NET_WM_STATE holds `state` (e.g. "_NET_WM_STATE_FULLSCREEN").
bool hasState(Display *display, Window window, const char *state);
// The keycode whose first-group, first-level symbol is `keysym`; 0 when none.
KeyCode keycodeFor(Display *display, KeySym keysym);
// Mask bits of NumLock, so grabs can ignore it.
unsigned int numLockMask(Display *display);

} // namespace x11
