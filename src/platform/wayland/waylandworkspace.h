#pragma once

#include "platform/workspace.h"

class Accessibility;

// The workspace of a Wayland session, seen from an XWayland client: XWayland windows as the
// X11 workspace sees them, and native Wayland windows, which no client may list, raise or ask
// about, as the application behind them (one per process id, from the accessibility bus).
// Such a window is "active" while its application holds the keyboard focus over
// accessibility; it cannot be raised, only found still focused (our windows never take it).
// Which window has the keyboard is asked of the applications (focusedWindow()): the window
// manager's active window names XWayland windows only.
class WaylandWorkspace : public Workspace
{
public:
    WaylandWorkspace(Workspace &xwayland, Accessibility &accessibility);

    // The window of a native application: ids above any X11 window id.
    static WindowInfo nativeWindow(qint64 pid);
    static bool isNative(quint64 id);

    std::optional<WindowInfo> activeWindow() override;
    QCoro::Task<std::optional<WindowInfo>> focusedWindow() override;
    std::optional<WindowHit> windowAt(QPoint screenPos) override;
    bool windowExists(quint64 id) override;
    QCoro::Task<bool> activate(WindowInfo window) override;
    bool openUrl(const QUrl &url) override;
    QRect availableGeometry() override;
    std::optional<quint64> fullScreenActiveWindow() override;
    bool hasCompositor() override;
    std::optional<WindowInfo> applicationWindow(qint64 pid) override;

private:
    Workspace &m_xwayland;
    Accessibility &m_accessibility;
    // The native application last found focused (by focusedWindow() or activate()), while no
    // XWayland window is active.
    std::optional<WindowInfo> m_native;
};
