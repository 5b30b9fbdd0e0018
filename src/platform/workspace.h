#pragma once

#include <QCoroTask>
#include <QRect>
#include <QString>
#include <QUrl>
#include <Qt>

#include <optional>

class QWindow;

// A top-level window of some application.
struct WindowInfo
{
    quint64 id = 0;
    qint64 pid = 0; // 0 when the window does not say
    QString appId; // WM_CLASS class name, the application identifier
    QString instance; // WM_CLASS instance name
    bool isValid() const { return id != 0; }
    bool operator==(const WindowInfo &) const = default;
};

struct WindowHit
{
    WindowInfo window;
    bool onDecoration = false; // the point is on the window manager's frame, not the client
};

// Windows and the desktop around us.
class Workspace
{
public:
    virtual ~Workspace() = default;

    virtual std::optional<WindowInfo> activeWindow() = 0;
    // The window that has the keyboard, asked of whoever knows: the active window where the
    // window manager knows every window (X11); in a Wayland session also the native windows,
    // through their applications. A read of the user's selection names its window by this.
    virtual QCoro::Task<std::optional<WindowInfo>> focusedWindow() { co_return activeWindow(); }
    virtual std::optional<WindowHit> windowAt(QPoint screenPos) = 0;
    virtual bool windowExists(quint64 id) = 0;
    // Asks the window manager to activate `window` and waits until it is the active window.
    // False when it is gone (or its id now belongs to another application's window) or it
    // did not become active in time.
    virtual QCoro::Task<bool> activate(WindowInfo window) = 0;
    // Opens an http(s) or mailto URL in the user's default handler. Other schemes are refused.
    virtual bool openUrl(const QUrl &url) = 0;
    // The primary screen's area free of panels, top-left origin.
    virtual QRect availableGeometry() = 0;
    // The active window's id when it is in full-screen state; none otherwise.
    virtual std::optional<quint64> fullScreenActiveWindow() { return std::nullopt; }
    // A compositing manager runs: windows may be translucent. Without one, what a window leaves
    // transparent shows black.
    virtual bool hasCompositor() { return true; }
    // The window of the application with process id `pid` where windows cannot be listed (a
    // native Wayland application); none where they can.
    virtual std::optional<WindowInfo> applicationWindow(qint64 pid)
    {
        Q_UNUSED(pid);
        return std::nullopt;
    }
    // Our floating windows (the island, the toast, the popover) as the desktop must treat them:
    // `flags` with whatever keeps such a window where placed without taking the focus, and the
    // window kept out of the taskbar and the pager. Where the desktop needs neither: as they are.
    virtual Qt::WindowFlags panelFlags(Qt::WindowFlags flags) { return flags; }
    virtual void keepOutOfTaskbar(QWindow *window) { Q_UNUSED(window); }
    // The display we draw on sees the pointer wherever it is. Under XWayland it does not: over
    // a native window the X pointer stays where it last left our windows.
    virtual bool seesPointerEverywhere() { return true; }

    static bool isOpenableUrl(const QUrl &url);
};
