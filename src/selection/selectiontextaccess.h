#pragma once

#include "selection/statustoast.h"
#include "selection/textaccess.h"

#include <functional>

class AccessibilityManager;
class Clipboard;
class OverlayWindowController;
class Permissions;
class Workspace;

// The improve roads' view of the accessibility reader and writer, the workspace and the
// clipboard.
class SelectionTextAccess : public TextAccess
{
public:
    // `permissions` may be null: then access counts as granted and the reader decides.
    SelectionTextAccess(
        AccessibilityManager &reader, Workspace &workspace, Clipboard &clipboard, Permissions *permissions);

    bool isTrusted() override;
    QCoro::Task<bool> checkPermission() override;
    bool accessibilityOn() override;
    QCoro::Task<> switchOnAccessibility() override;
    QCoro::Task<std::optional<QString>> selectedText() override;
    QCoro::Task<std::optional<QString>> selectedTextViaCopy() override;
    std::optional<TextSource> activeSource() override;
    std::optional<SelectedSpan> lastReadSpan(quint64 windowId) override;
    QCoro::Task<bool> activate(TextSource source) override;
    QCoro::Task<bool> replaceSelectedText(QString text) override;
    QCoro::Task<PasteOutcome> writeSelectedText(
        QString text, TextSource source, bool mayOverwriteClipboard) override;
    void copyToClipboard(QString text) override;

private:
    AccessibilityManager &m_reader;
    Workspace &m_workspace;
    Clipboard &m_clipboard;
    Permissions *m_permissions;
};

// The status toast over the overlay window.
class OverlayStatusToast : public StatusToast
{
public:
    // `successWanted` (optional) is asked before each success message; errors always show.
    explicit OverlayStatusToast(OverlayWindowController &overlay, std::function<bool()> successWanted = {});
    void showProcessing(const QString &message) override;
    void showSuccess(const QString &message) override;
    void showError(const QString &message) override;

private:
    OverlayWindowController &m_overlay;
    std::function<bool()> m_successWanted;
};
