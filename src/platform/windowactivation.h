#pragma once

class QWindow;

// Shows `window` in front and asks for focus in a way the window manager accepts when nothing
// of ours received user input lately (opened from a link, the tray, or another process): on X11
// the window's user time and the application's time are brought up to the server's current
// time first, so focus-stealing prevention does not refuse it. Elsewhere a plain raise.
void raiseAndActivate(QWindow *window);
