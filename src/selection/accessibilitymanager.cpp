#include "selection/accessibilitymanager.h"

#include "platform/clock.h"
#include "platform/keysynth.h"
#include "platform/platform.h"
#include "platform/settingspanes.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}
} // namespace

AccessibilityManager &AccessibilityManager::shared()
{
    static AccessibilityManager *instance = new AccessibilityManager(Platform::current());
    return *instance;
}

AccessibilityManager::AccessibilityManager(const Platform &p, QObject *parent)
    : QObject(parent), m_clock(*p.clock), m_clipboard(*p.clipboard), m_keys(*p.keys), m_accessibility(*p.accessibility),
      m_workspace(*p.workspace), m_settingsPanes(p.settingsPanes)
{
}

AccessibilityManager::~AccessibilityManager()
{
    delete m_alert;
}

QCoro::Task<bool> AccessibilityManager::checkAccessibilityPermission()
{
    QPointer<AccessibilityManager> self(this);
    if (co_await trusted())
        co_return true;
    // Asking the system: the desktop-wide switch can be turned on from here.
    const bool trustedNow = co_await m_accessibility.enable() && co_await trusted();
    if (!self || trustedNow)
        co_return trustedNow;
    if (!m_alert && !m_alertPending) {
        m_alertPending = true;
        m_clock.singleShot(AlertDelay, this, [this] {
            m_alertPending = false;
            showPermissionAlert();
        });
    }
    co_return false;
}

void AccessibilityManager::showPermissionAlert()
{
    if (m_alert) {
        m_alert->raise();
        return;
    }
    auto *alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvelle"),
                                  QStringLiteral("Accessibility Permission Required"));
    alert->setInformativeText(QStringLiteral("Corvelle needs the desktop's accessibility support to read selected text.\n"
                                             "\n"
                                             "1. Open Settings > Accessibility\n"
                                             "2. Turn on assistive technologies (screen reader support)\n"
                                             "3. Restart the applications you want to use with Corvelle"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *open = alert->addButton(QStringLiteral("Open Settings"), QMessageBox::AcceptRole);
    alert->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    alert->setDefaultButton(open);
    SettingsPanes *panes = m_settingsPanes;
    connect(alert, &QMessageBox::buttonClicked, alert, [open, panes](QAbstractButton *button) {
        if (button == open && panes)
            panes->open(SettingsPane::Accessibility);
    });
    m_alert = alert;
    alert->open();
}

QCoro::Task<bool> AccessibilityManager::trusted()
{
    QPointer<AccessibilityManager> self(this);
    const bool answer = co_await m_accessibility.isTrusted();
    if (self)
        m_trusted = answer;
    co_return answer;
}

QCoro::Task<std::optional<AccessibleRef>> AccessibilityManager::focusedElement()
{
    const auto window = m_workspace.activeWindow();
    if (!window || window->pid <= 0)
        co_return std::nullopt;
    co_return co_await m_accessibility.focusedElement(window->pid);
}

std::optional<AppFocusContext> AccessibilityManager::currentFocusContext()
{
    const auto window = m_workspace.activeWindow();
    if (!window)
        return std::nullopt;
    return AppFocusContext{*window};
}

QCoro::Task<std::optional<QString>> AccessibilityManager::getSelectedText()
{
    if (!co_await trusted())
        co_return std::nullopt;
    const auto element = co_await focusedElement();
    if (!element)
        co_return std::nullopt;
    // Password fields are not ours to read, whatever the application exposes.
    if (co_await m_accessibility.role(*element) == std::optional<QString>(QStringLiteral("AXSecureTextField")))
        co_return std::nullopt;
    const auto text = co_await m_accessibility.selectedText(*element);
    if (!text || isBlank(*text))
        co_return std::nullopt;
    co_return text;
}

ClipboardSnapshot AccessibilityManager::userClipboard()
{
    if (m_pendingSnapshot && m_pendingSnapshot->complete)
        return *m_pendingSnapshot;
    return m_clipboard.snapshot();
}

void AccessibilityManager::restoreNow(const ClipboardSnapshot &snapshot, quint64 serial)
{
    ++m_restoreGeneration;
    m_pendingSnapshot.reset();
    m_clipboard.restoreIfUnchanged(snapshot, serial);
}

void AccessibilityManager::restoreLater(ClipboardSnapshot snapshot, quint64 serial, std::chrono::milliseconds delay)
{
    // A later transient use takes over this restore (and the snapshot with it).
    const quint64 generation = ++m_restoreGeneration;
    m_pendingSnapshot = snapshot;
    m_clock.singleShot(delay, this, [this, snapshot, serial, generation] {
        if (generation != m_restoreGeneration)
            return;
        m_pendingSnapshot.reset();
        m_clipboard.restoreIfUnchanged(snapshot, serial);
    });
}

QCoro::Task<std::optional<QString>> AccessibilityManager::getSelectedTextViaCopy()
{
    QPointer<AccessibilityManager> self(this);
    const ClipboardSnapshot before = userClipboard();
    // Content we could not take a full copy of would be lost by the restore.
    if (!before.complete)
        co_return std::nullopt;
    const quint64 cleared = m_clipboard.clearTransient();
    const ChordOutcome outcome = co_await m_keys.post(EditChord::Copy);
    if (!self)
        co_return std::nullopt;
    if (outcome != ChordOutcome::Sent) {
        restoreNow(before, cleared);
        co_return std::nullopt;
    }
    const bool copied = co_await m_clipboard.waitForChange(cleared, m_clock, CopyWait);
    if (!self)
        co_return std::nullopt;
    const QString text = copied ? m_clipboard.text() : QString();
    restoreLater(before, m_clipboard.serial(), CopyRestoreDelay);
    if (isBlank(text))
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<bool> AccessibilityManager::replaceSelectedText(QString text, std::optional<AppFocusContext> target)
{
    QPointer<AccessibilityManager> self(this);
    if (target) {
        const bool active = co_await m_workspace.activate(target->window);
        if (!self || !active)
            co_return false;
    }
    const ClipboardSnapshot before = userClipboard();
    // Only the window pasted into counts as having fetched the text.
    quint64 targetWindow = 0;
    if (target)
        targetWindow = target->window.id;
    else if (const auto active = m_workspace.activeWindow())
        targetWindow = active->id;
    const quint64 ours = m_clipboard.setTransientText(text, targetWindow);
    ++m_restoreGeneration; // a pending restore would put the old content back under our paste
    m_pendingSnapshot = before;
    const ChordOutcome outcome = co_await m_keys.post(EditChord::Paste);
    if (!self)
        co_return false;
    if (outcome != ChordOutcome::Sent) {
        restoreNow(before, ours);
        co_return false;
    }
    const quint64 generation = m_restoreGeneration;
    const bool fetched = co_await m_clipboard.waitForFetch(ours, m_clock, PasteFetchWait);
    if (!self)
        co_return false;
    if (generation == m_restoreGeneration)
        restoreNow(before, ours);
    co_return fetched;
}

QCoro::Task<std::optional<TextRange>> AccessibilityManager::getSelectedTextRange()
{
    if (!co_await trusted())
        co_return std::nullopt;
    const auto element = co_await focusedElement();
    if (!element)
        co_return std::nullopt;
    co_return co_await m_accessibility.selectedRange(*element);
}

QCoro::Task<std::optional<QString>> AccessibilityManager::getFocusedElementRole()
{
    if (!co_await trusted())
        co_return std::nullopt;
    const auto element = co_await focusedElement();
    if (!element)
        co_return std::nullopt;
    co_return co_await m_accessibility.role(*element);
}

QCoro::Task<bool> AccessibilityManager::supportsTextSelection(AccessibleRef element)
{
    co_return co_await m_accessibility.supportsTextSelection(element);
}

QCoro::Task<std::optional<AccessibilityManager::ElementInfo>> AccessibilityManager::elementInfo(QPoint point)
{
    if (!co_await trusted())
        co_return std::nullopt;
    const auto hit = m_workspace.windowAt(point);
    if (!hit)
        co_return std::nullopt;
    // Title bars and borders are drawn by the window manager and are in no accessibility tree.
    if (hit->onDecoration)
        co_return ElementInfo{QStringLiteral("AXTitleBar"), false};
    const auto element = co_await m_accessibility.elementAt(hit->window.pid, point);
    if (!element)
        co_return std::nullopt;
    ElementInfo info;
    info.role = co_await m_accessibility.role(*element);
    info.supportsTextSelection = co_await m_accessibility.supportsTextSelection(*element);
    co_return info;
}
