#pragma once

#include "platform/workspace.h"

typedef struct _XDisplay Display;
class Clock;

// Windows through EWMH on a display connection of its own; URLs through xdg-open.
class X11Workspace : public Workspace
{
public:
    explicit X11Workspace(Clock &clock);
    ~X11Workspace() override;

    std::optional<WindowInfo> activeWindow() override;
    std::optional<WindowHit> windowAt(QPoint screenPos) override;
    bool windowExists(quint64 id) override;
    QCoro::Task<bool> activate(WindowInfo window) override;
    bool openUrl(const QUrl &url) override;
    QRect availableGeometry() override;
    std::optional<quint64> fullScreenActiveWindow() override;
    bool hasCompositor() override;
    Qt::WindowFlags panelFlags(Qt::WindowFlags flags) override;
    void keepOutOfTaskbar(QWindow *window) override;

    // How long the window manager may take to hand a window the focus: a busy machine can
    // schedule it late, and the paste that waits on it would otherwise be given up.
    static constexpr int ActivationWaitMs = 2000;

    // Only the window manager's _NET_ACTIVE_WINDOW names the active window, never the X input
    // focus: XWayland's focus points at a window of the compositor while a native Wayland
    // window is active.
    void setActiveFromWindowManagerOnly(bool only) { m_windowManagerOnly = only; }

private:
    bool hasWindowManager();
    Display *display();

    Clock &m_clock;
    Display *m_display = nullptr;
    bool m_opened = false;
    bool m_windowManagerOnly = false;
};
