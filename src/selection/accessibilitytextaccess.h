#pragma once

#include "core/promptservice.h"

class AccessibilityManager;
class Permissions;
class Workspace;
class Clipboard;

// What the improve roads need of the text of other applications, over the accessibility
// gateway, the permission probe, the workspace and the clipboard.
class AccessibilityTextAccess : public TextAccess
{
public:
    AccessibilityTextAccess(AccessibilityManager &manager, Permissions &permissions, Workspace &workspace,
                            Clipboard &clipboard);

    bool isTrusted() override;
    void requestPermission() override;
    QCoro::Task<std::optional<QString>> selectedText() override;
    QCoro::Task<std::optional<QString>> selectedTextViaCopy() override;
    std::optional<TextSource> activeSource() override;
    QCoro::Task<bool> activate(TextSource source) override;
    QCoro::Task<bool> replaceSelectedText(QString text) override;
    void copyToClipboard(QString text) override;

private:
    AccessibilityManager &m_manager;
    Permissions &m_permissions;
    Workspace &m_workspace;
    Clipboard &m_clipboard;
};
