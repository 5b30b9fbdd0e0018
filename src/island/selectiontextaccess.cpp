/*
 * Wraps the accessibility reader, workspace and clipboard as the prompt service's text-access
 * object, and the overlay as its status toast. `installSelectionRoads` builds both once, as
 * statics, and registers them. SelectionTextAccess passes reads and replacement to the reader and
 * activation to the workspace, converting between a window's info and a TextSource.
 * OverlayStatusToast forwards processing, success and error messages to the overlay, but hides the
 * overlay instead of showing success when the caller's predicate declines it.
 */
#include "island/selectiontextaccess.h"

#include "island/floatingislandwindowcontroller.h"
#include "platform/clipboard.h"
#include "platform/permissions.h"
#include "platform/platform.h"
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
    // Permissions may be null; with none given the access reports itself trusted, otherwise it
    // reports the platform's accessibility grant.
    return !m_permissions || m_permissions->accessibilityTrusted();
}

QCoro::Task<bool> SelectionTextAccess::checkPermission()
{
    return m_reader.checkAccessibilityPermission();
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
    // No focus context, or one whose window is invalid, yields no source, so no caller gets a
    // window it cannot name.
    if (!context || !context->window.isValid())
        return std::nullopt;
    const WindowInfo &w = context->window;
    // The four fields copied here are the four `activate` passes back into a WindowInfo, so a
    // source from here describes the window it came from.
    return TextSource { w.id, w.pid, w.appId, w.instance };
}

QCoro::Task<bool> SelectionTextAccess::activate(TextSource source)
{
    return m_workspace.activate(WindowInfo { source.windowId, source.pid, source.appId, source.instance });
}

QCoro::Task<bool> SelectionTextAccess::replaceSelectedText(QString text)
{
    // The caller has activated and verified the target already.
    return m_reader.replaceSelectedText(std::move(text));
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
    // An empty predicate counts as wanting success; only a predicate that returns false suppresses
    // the message.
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

void installSelectionRoads(const Platform &platform)
{
    // Live until the process ends, like the shared objects that hold them.
    static SelectionTextAccess access(
        AccessibilityManager::shared(), *platform.workspace, *platform.clipboard, platform.permissions);
    // Function-local statics are built on the first call only; a later call reuses them, and its
    // `platform` then affects only the click source below.
    static OverlayStatusToast toast(OverlayWindowController::shared());
    PromptService::shared()->setTextAccess(&access);
    PromptService::shared()->setStatusToast(&toast);
    // Taken from each call's platform, unlike the static access object.
    FloatingIslandWindowController::shared()->setClickSource(platform.inputMonitor);
}
