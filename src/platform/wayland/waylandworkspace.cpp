#include "platform/wayland/waylandworkspace.h"

#include "platform/accessibility.h"

namespace {
// X11 window ids have 29 bits: a native window's id carries its process id above them.
constexpr quint64 NativeBit = quint64(1) << 32;
} // namespace

WaylandWorkspace::WaylandWorkspace(Workspace &xwayland, Accessibility &accessibility)
    : m_xwayland(xwayland)
    , m_accessibility(accessibility)
{
}

WindowInfo WaylandWorkspace::nativeWindow(qint64 pid)
{
    return WindowInfo { NativeBit | quint64(quint32(pid)), pid, {}, {} };
}

bool WaylandWorkspace::isNative(quint64 id)
{
    return id & NativeBit;
}

std::optional<WindowInfo> WaylandWorkspace::activeWindow()
{
    if (std::optional<WindowInfo> x = m_xwayland.activeWindow()) {
        m_native.reset();
        return x;
    }
    return m_native;
}

QCoro::Task<std::optional<WindowInfo>> WaylandWorkspace::focusedWindow()
{
    // The applications say whose window is active; the window manager knows only whether
    // that is an XWayland window (and which of the application's), and keeps none otherwise.
    const std::optional<qint64> pid = co_await m_accessibility.activeApplication();
    const std::optional<WindowInfo> x = m_xwayland.activeWindow();
    m_native.reset();
    if (!pid || (x && x->pid == *pid))
        co_return x;
    m_native = nativeWindow(*pid);
    co_return m_native;
}

std::optional<WindowHit> WaylandWorkspace::windowAt(QPoint screenPos)
{
    return m_xwayland.windowAt(screenPos);
}

bool WaylandWorkspace::windowExists(quint64 id)
{
    // A native application's window is as alive as its process: activate() asks it.
    return isNative(id) || m_xwayland.windowExists(id);
}

QCoro::Task<bool> WaylandWorkspace::activate(WindowInfo window)
{
    if (!isNative(window.id))
        co_return co_await m_xwayland.activate(window);
    // No client may raise a native window; it counts as active while its application still
    // has a focused element (its window has the keyboard focus).
    const std::optional<AccessibleRef> focused = co_await m_accessibility.focusedElement(window.pid);
    if (!focused || m_xwayland.activeWindow()) {
        m_native.reset();
        co_return false;
    }
    m_native = window;
    co_return true;
}

bool WaylandWorkspace::openUrl(const QUrl &url)
{
    return m_xwayland.openUrl(url);
}

QRect WaylandWorkspace::availableGeometry()
{
    return m_xwayland.availableGeometry();
}

std::optional<quint64> WaylandWorkspace::fullScreenActiveWindow()
{
    return m_xwayland.fullScreenActiveWindow();
}

bool WaylandWorkspace::hasCompositor()
{
    return m_xwayland.hasCompositor();
}

std::optional<WindowInfo> WaylandWorkspace::applicationWindow(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    return nativeWindow(pid);
}
