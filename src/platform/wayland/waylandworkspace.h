#pragma once

#include "platform/workspace.h"

class Accessibility;
class ToplevelFocus;

// The workspace of a Wayland session, seen from an XWayland client: XWayland windows as the
// X11 workspace sees them, and native Wayland windows, which no client may list, raise or ask
// about, as the application behind them (one per process id, from the accessibility bus).
// Where the compositor lists its toplevels (wlroots), a native window is also the toplevel
// that had the keyboard when it was named, and it is active only while that toplevel still
// has it. Elsewhere it is active while its application says its window is (the window's
// active state, not a child's focused state: Firefox keeps its field focused after its window
// lost the keyboard). It cannot be raised, only found still active (our windows never take
// the keyboard). Which window has the keyboard is asked of the applications (focusedWindow()):
// the window manager's active window names XWayland windows only.
class WaylandWorkspace : public Workspace
{
public:
    // `toplevels` may be null: the compositor says nothing then.
    WaylandWorkspace(Workspace &xwayland, Accessibility &accessibility, ToplevelFocus *toplevels = nullptr);

    // The window of a native application: ids above any X11 window id. `toplevel` is the
    // compositor's serial of its toplevel, 0 when unknown.
    static WindowInfo nativeWindow(qint64 pid, quint32 toplevel = 0, const QString &appId = {});
    static bool isNative(quint64 id);
    static quint32 toplevelOf(quint64 id);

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
    // Our windows are XWayland clients: the X11 workspace places them.
    Qt::WindowFlags panelFlags(Qt::WindowFlags flags) override { return m_xwayland.panelFlags(flags); }
    void keepOutOfTaskbar(QWindow *window) override { m_xwayland.keepOutOfTaskbar(window); }
    bool seesPointerEverywhere() override { return false; }

private:
    // The native window of `pid`, as the toplevel that has the keyboard now where the
    // compositor tells.
    WindowInfo nativeWindowNow(qint64 pid) const;
    // Whether application `pid` has the keyboard as the applications say: its window is the
    // active one, or (where no application marks a window active) it has a focused element.
    QCoro::Task<bool> applicationHasKeyboard(qint64 pid);

    Workspace &m_xwayland;
    Accessibility &m_accessibility;
    ToplevelFocus *m_toplevels;
    // The native application last found focused (by focusedWindow() or activate()), while no
    // XWayland window is active.
    std::optional<WindowInfo> m_native;
};
