#pragma once

#include "platform/workspace.h"

#include <QHash>
#include <QList>
#include <QStringList>

// Scripted windows. activate() makes a known, existing window active unless it is listed
// in `refuseActivation`.
class FakeWorkspace : public Workspace
{
public:
    std::optional<WindowInfo> activeWindow() override
    {
        if (!active.isValid())
            return std::nullopt;
        return active;
    }
    QCoro::Task<std::optional<WindowInfo>> focusedWindow() override
    {
        const std::optional<WindowInfo> window = focused ? focused : activeWindow();
        co_return window;
    }
    std::optional<WindowHit> windowAt(QPoint) override { return hit; }
    bool windowExists(quint64 id) override
    {
        for (const WindowInfo &w : windows) {
            if (w.id == id)
                return true;
        }
        return false;
    }
    QCoro::Task<bool> activate(WindowInfo window) override
    {
        calls << QStringLiteral("activate %1").arg(window.id);
        for (const WindowInfo &w : windows) {
            // An id that now names another application's window does not count.
            if (w.id != window.id || (window.pid && w.pid != window.pid) || refuseActivation.contains(w.id))
                continue;
            active = w;
            co_return true;
        }
        co_return false;
    }
    bool openUrl(const QUrl &url) override
    {
        calls << QStringLiteral("openUrl %1").arg(url.toString());
        if (!isOpenableUrl(url))
            return false;
        openedUrls << url;
        return true;
    }
    QRect availableGeometry() override { return geometry; }
    bool hasCompositor() override { return compositor; }
    bool seesPointerEverywhere() override { return seesPointer; }
    std::optional<WindowInfo> applicationWindow(qint64 pid) override
    {
        if (!applications.contains(pid))
            return std::nullopt;
        return applications.value(pid);
    }

    WindowInfo active;
    // The window with the keyboard as its application says (a native Wayland one, which is never
    // the active window); the active window when unset.
    std::optional<WindowInfo> focused;
    QList<WindowInfo> windows;
    QList<quint64> refuseActivation;
    QHash<qint64, WindowInfo> applications; // pid -> window, where windows cannot be listed
    std::optional<WindowHit> hit;
    QRect geometry { 0, 0, 1280, 800 };
    bool compositor = true;
    bool seesPointer = true; // false: as XWayland, which sees the pointer only over its windows
    QList<QUrl> openedUrls;
    QStringList calls;
};
