#include "selection/accessibilitytextaccess.h"

#include "platform/clipboard.h"
#include "platform/permissions.h"
#include "platform/workspace.h"
#include "selection/accessibilitymanager.h"

AccessibilityTextAccess::AccessibilityTextAccess(AccessibilityManager &manager, Permissions &permissions,
                                                 Workspace &workspace, Clipboard &clipboard)
    : m_manager(manager), m_permissions(permissions), m_workspace(workspace), m_clipboard(clipboard)
{
}

bool AccessibilityTextAccess::isTrusted()
{
    return m_permissions.accessibilityTrusted();
}

void AccessibilityTextAccess::requestPermission()
{
    // Shows the alert that says what to enable and where (once, never stacked).
    m_manager.checkAccessibilityPermission();
}

QCoro::Task<std::optional<QString>> AccessibilityTextAccess::selectedText()
{
    return m_manager.getSelectedText();
}

QCoro::Task<std::optional<QString>> AccessibilityTextAccess::selectedTextViaCopy()
{
    return m_manager.getSelectedTextViaCopy();
}

std::optional<TextSource> AccessibilityTextAccess::activeSource()
{
    const std::optional<WindowInfo> window = m_workspace.activeWindow();
    if (!window)
        return std::nullopt;
    return TextSource{window->id, window->pid, window->appId};
}

QCoro::Task<bool> AccessibilityTextAccess::activate(TextSource source)
{
    return m_workspace.activate(WindowInfo{source.windowId, source.pid, source.appId, {}});
}

QCoro::Task<bool> AccessibilityTextAccess::replaceSelectedText(QString text)
{
    return m_manager.replaceSelectedText(std::move(text));
}

void AccessibilityTextAccess::copyToClipboard(QString text)
{
    m_clipboard.setText(text);
}
