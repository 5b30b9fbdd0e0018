#pragma once

class QWindow;

namespace x11 {

// Keeps one of our floating windows (the island, the popover, the toast) out of the taskbar and
// the pager: _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER go on the window before each showing,
// while it is unmapped, where Qt's own states (above, and so on) join them. The window manager
// drops the states when the window is hidden, hence every time. Nothing on other platforms.
void keepOutOfTaskbar(QWindow *window);

} // namespace x11
