#pragma once

#include <Qt>

class QWindow;

namespace x11 {

// Keeps one of our floating windows (the island, the popover, the toast) out of the taskbar and
// the pager: _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER go on the window before each showing,
// while it is unmapped, where Qt's own states (above, and so on) join them. The window manager
// drops the states when the window is hidden, hence every time; a showing that follows a hide
// waits (briefly, bounded) until the manager has completed that withdrawal, or it would drop the
// new states too. Nothing on other platforms.
void keepOutOfTaskbar(QWindow *window);

// In a Wayland session our windows are XWayland clients, and a compositor centres a managed
// window and hands it the keyboard focus (the target loses its selection): there they bypass
// the window manager (override-redirect), which keeps them where placed, above full-screen
// windows, without ever taking the focus. Set once by the platform for the process.
void setUnmanagedPanels(bool unmanaged);
// `flags` for one of those windows, with the bypass where it applies.
Qt::WindowFlags panelFlags(Qt::WindowFlags flags);

} // namespace x11
