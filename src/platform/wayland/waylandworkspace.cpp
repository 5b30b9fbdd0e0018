#include "platform/wayland/waylandworkspace.h"

#include "log/console.h"
#include "platform/accessibility.h"
#include "platform/wayland/waylandtoplevels.h"

constexpr LogTag waylandWorkspaceLog { "WaylandWorkspace", lcSelection };

namespace {
// X11 window ids have 29 bits: a native window's id carries its process id above them, and the
// compositor's serial of its toplevel above that.
constexpr quint64 NativeBit = quint64(1) << 32;
constexpr int ToplevelShift = 40;
} // namespace

WaylandWorkspace::WaylandWorkspace(
    Workspace &xwayland, Accessibility &accessibility, ToplevelFocus *toplevels)
    : m_xwayland(xwayland)
    , m_accessibility(accessibility)
    , m_toplevels(toplevels)
{
}

WindowInfo WaylandWorkspace::nativeWindow(qint64 pid, quint32 toplevel, const QString &appId)
{
    const quint64 serial = quint64(toplevel & WaylandToplevels::SerialMask) << ToplevelShift;
    return WindowInfo { NativeBit | serial | quint64(quint32(pid)), pid, appId, {} };
}

bool WaylandWorkspace::isNative(quint64 id)
{
    return id & NativeBit;
}

quint32 WaylandWorkspace::toplevelOf(quint64 id)
{
    return isNative(id) ? quint32(id >> ToplevelShift) & WaylandToplevels::SerialMask : 0;
}

WindowInfo WaylandWorkspace::nativeWindowNow(qint64 pid) const
{
    if (m_toplevels && m_toplevels->isKnown()) {
        if (const std::optional<ToplevelFocus::Toplevel> now = m_toplevels->activated())
            return nativeWindow(pid, now->serial, now->appId);
    }
    return nativeWindow(pid);
}

std::optional<WindowInfo> WaylandWorkspace::activeWindow()
{
    if (std::optional<WindowInfo> x = m_xwayland.activeWindow()) {
        m_native.reset();
        return x;
    }
    // Where the compositor tells, a native window found earlier is active only while its
    // toplevel has the keyboard.
    if (m_native && m_toplevels && m_toplevels->isKnown()) {
        const std::optional<ToplevelFocus::Toplevel> now = m_toplevels->activated();
        if (!now || now->serial != toplevelOf(m_native->id))
            m_native.reset();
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
    m_native = nativeWindowNow(*pid);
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
    // No client may raise a native window: it counts as active only while it still has the
    // keyboard, and any doubt keeps the rewrite for Copy.
    const auto refuse = [this](const QString &why) {
        waylandWorkspaceLog.debug(u"Not the source window: %1", why);
        m_native.reset();
        return false;
    };
    if (m_xwayland.activeWindow())
        co_return refuse(QStringLiteral("an XWayland window has the keyboard"));
    if (m_toplevels && m_toplevels->isKnown()) {
        const std::optional<ToplevelFocus::Toplevel> now = m_toplevels->activated();
        const quint32 source = toplevelOf(window.id);
        if (!source || !now || now->serial != source)
            co_return refuse(QStringLiteral("the compositor says another window has the keyboard"));
    }
    if (!co_await applicationHasKeyboard(window.pid))
        co_return refuse(QStringLiteral("its application's window is not the active one"));
    m_native = window;
    co_return true;
}

QCoro::Task<bool> WaylandWorkspace::applicationHasKeyboard(qint64 pid)
{
    if (const std::optional<qint64> active = co_await m_accessibility.activeApplication())
        co_return *active == pid;
    co_return (co_await m_accessibility.focusedElement(pid)).has_value();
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
    // Announced now: the window that has the keyboard now is the one it happened in.
    return nativeWindowNow(pid);
}
