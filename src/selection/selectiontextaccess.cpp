/*
 * Implements the improve roads' text access by forwarding to the accessibility manager, the
 * workspace and the clipboard, converting between TextSource and the platform's window
 * description. It also implements the status toast on top of the overlay controller, with an
 * optional filter on success messages.
 */
#include "selection/selectiontextaccess.h"

#include "platform/clipboard.h"
#include "platform/permissions.h"
#include "platform/workspace.h"
#include "selection/accessibilitymanager.h"
#include "selection/overlaywindowcontroller.h"

SelectionTextAccess::SelectionTextAccess(
    AccessibilityManager &reader, Workspace &workspace, Clipboard &clipboard, Permissions *permissions)
    : m_reader(reader)
    , m_workspace(workspace)
    , m_clipboard(clipboard)
    , m_permissions(permissions)
{
}

bool SelectionTextAccess::isTrusted()
{
    return !m_permissions || m_permissions->selectionAccessAvailable();
}

QCoro::Task<bool> SelectionTextAccess::checkPermission()
{
    // With the desktop's accessibility support off the roads still read what was last
    // selected or copied; the check only tells the user (once) what switching it on gives.
    co_await m_reader.checkAccessibilityPermission();
    // The reader's check runs for its effect; the answer is the permission state read afterwards.
    co_return isTrusted();
}

bool SelectionTextAccess::accessibilityOn()
{
    return !m_permissions || m_permissions->accessibilityTrusted();
}

QCoro::Task<> SelectionTextAccess::switchOnAccessibility()
{
    return m_reader.switchOnWithConsent();
}

QCoro::Task<std::optional<QString>> SelectionTextAccess::selectedText()
{
    return m_reader.getSelectedText();
}

QCoro::Task<std::optional<QString>> SelectionTextAccess::selectedTextViaCopy()
{
    return m_reader.getSelectedTextViaCopy();
}

std::optional<TextSource> SelectionTextAccess::activeSource()
{
    const std::optional<AppFocusContext> context = m_reader.currentFocusContext();
    // An invalid window gives no source, so callers have no window to write back into.
    if (!context || !context->window.isValid())
        return std::nullopt;
    const WindowInfo &w = context->window;
    // span and selection stay unset here; the road fills them in after reading.
    return TextSource { w.id, w.pid, w.appId, w.instance };
}

std::optional<SelectedSpan> SelectionTextAccess::lastReadSpan(quint64 windowId)
{
    return m_reader.lastReadSpan(windowId);
}

QCoro::Task<bool> SelectionTextAccess::activate(TextSource source)
{
    // Only the four identifying fields are passed; span and selection play no part in activation.
    return m_workspace.activate(WindowInfo { source.windowId, source.pid, source.appId, source.instance });
}

QCoro::Task<bool> SelectionTextAccess::replaceSelectedText(QString text)
{
    // The caller has activated and verified the target already.
    return m_reader.replaceSelectedText(std::move(text));
}

QCoro::Task<PasteOutcome> SelectionTextAccess::writeSelectedText(
    QString text, TextSource source, bool mayOverwriteClipboard)
{
    // The caller has activated and verified the target already.
    return m_reader.writeSelectedText(
        std::move(text), std::nullopt, source.span, mayOverwriteClipboard, source.selection);
}

void SelectionTextAccess::copyToClipboard(QString text)
{
    m_clipboard.setText(text);
}

OverlayStatusToast::OverlayStatusToast(OverlayWindowController &overlay, std::function<bool()> successWanted)
    : m_overlay(overlay)
    , m_successWanted(std::move(successWanted))
{
}

void OverlayStatusToast::showProcessing(const QString &message)
{
    m_overlay.showProcessing(message);
}

void OverlayStatusToast::showSuccess(const QString &message)
{
    // An empty filter counts as wanting every success.
    if (m_successWanted && !m_successWanted()) {
        // The "processing" toast must not stay up.
        m_overlay.hide();
        return;
    }
    m_overlay.showSuccess(message);
}

void OverlayStatusToast::showError(const QString &message)
{
    m_overlay.showError(message);
}
