#include "selection/accessibilitymanager.h"
#include "core/sharedlookup.h"

#include "log/console.h"
#include "platform/clock.h"
#include "platform/keysynth.h"
#include "platform/platform.h"
#include "platform/settingspanes.h"
#include "platform/settingsstore.h"
#include "selection/syntheticcopy.h"

#include <QMessageBox>
#include <QPushButton>

constexpr LogTag pasteLog { "Paste", lcSelection };
constexpr LogTag accessibilityManagerLog { "AccessibilityManager", lcSelection };

namespace {
bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

// A text holding an object character (U+FFFC) stands for words that were not read: never sent.
bool isUnreadable(const QString &text)
{
    return isBlank(text) || text.contains(QChar(0xFFFC));
}

// The first line with words of `text`, white space made single spaces: how a written text is
// recognised in an element that may turn line breaks into blocks (an object character in its
// accessible text) and spaces into no-break spaces.
QString firstLine(QString text)
{
    text.replace(QChar(0xFFFC), QLatin1Char('\n'));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!isBlank(line))
            return line.simplified();
    }
    return {};
}

// What the element showed of a paste, for the log.
QString seenAs(std::optional<bool> shown)
{
    if (!shown)
        return QStringLiteral("nothing could show it");
    return *shown ? QStringLiteral("shown") : QStringLiteral("not shown");
}
} // namespace

AccessibilityManager &AccessibilityManager::shared()
{
    return SharedLookup<AccessibilityManager>::get();
}

AccessibilityManager::AccessibilityManager(const Platform &p, QObject *parent)
    : QObject(parent)
    , m_clock(*p.clock)
    , m_clipboard(*p.clipboard)
    , m_keys(*p.keys)
    , m_accessibility(*p.accessibility)
    , m_workspace(*p.workspace)
    , m_settingsPanes(p.settingsPanes)
    , m_settings(p.settings)
{
}

AccessibilityManager::~AccessibilityManager()
{
    delete m_alert;
}

QCoro::Task<bool> AccessibilityManager::checkAccessibilityPermission()
{
    return checkAndTell(false);
}

QCoro::Task<bool> AccessibilityManager::requestAccessibility()
{
    return checkAndTell(true);
}

QCoro::Task<bool> AccessibilityManager::checkAndTell(bool evenIfTold)
{
    QPointer<AccessibilityManager> self(this);
    if (co_await trusted())
        co_return true;
    if (!self)
        co_return false;
    // Switching the desktop-wide support on changes every application the user starts: it is
    // theirs to decide, so it is explained and asked, once unless they ask again.
    const bool told
        = m_toldThisRun || (m_settings && m_settings->boolValue(QLatin1String(SupportExplainedKey)));
    if ((evenIfTold || !told) && !m_alert && !m_alertPending) {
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
    m_toldThisRun = true;
    if (m_settings)
        m_settings->setValue(QLatin1String(SupportExplainedKey), true);
    auto *alert = new QMessageBox(QMessageBox::Information, QStringLiteral("Corvelle"),
        QStringLiteral("Switch On Accessibility Support?"));
    alert->setInformativeText(
        QStringLiteral("Corvelle reads the text you select through the desktop's accessibility support, "
                       "which is switched off. While it is off, GTK applications and Firefox do not share "
                       "their selected text, and Corvelle can only use what you last selected or copied.\n"
                       "\n"
                       "Switching it on lets applications share their text with assistive tools such as "
                       "Corvelle and screen readers. Applications that are already open need a restart."));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *switchOn = alert->addButton(QStringLiteral("Switch On"), QMessageBox::AcceptRole);
    QPushButton *open = alert->addButton(QStringLiteral("Open Settings"), QMessageBox::ActionRole);
    alert->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    alert->setDefaultButton(switchOn);
    QPointer<AccessibilityManager> self(this);
    connect(alert, &QMessageBox::buttonClicked, this, [self, switchOn, open](QAbstractButton *button) {
        if (!self)
            return;
        if (button == switchOn) {
            self->switchOnWithConsent();
        } else if (button == open) {
            if (!self->m_settingsPanes || !self->m_settingsPanes->open(SettingsPane::Accessibility))
                self->showFollowUp(
                    QStringLiteral(
                        "No settings program was found. Open your desktop's accessibility settings and turn "
                        "on assistive technologies (screen reader support), or let Corvelle switch it on "
                        "now."),
                    true);
        }
    });
    m_alert = alert;
    openAbove(alert);
}

QCoro::Task<> AccessibilityManager::switchOnWithConsent()
{
    QPointer<AccessibilityManager> self(this);
    const bool switched = co_await m_accessibility.enable() && self && co_await trusted();
    if (!self || switched)
        co_return;
    showFollowUp(
        QStringLiteral("Accessibility support could not be switched on from here. Open your desktop's "
                       "accessibility settings and turn on assistive technologies (screen reader "
                       "support)."));
}

void AccessibilityManager::showFollowUp(const QString &text, bool offerSwitchOn)
{
    // The first alert is closing (it closes on any button): this one takes its place, with the
    // way it names among its own buttons.
    auto *alert = new QMessageBox(
        QMessageBox::Information, QStringLiteral("Corvelle"), QStringLiteral("Accessibility Support"));
    alert->setInformativeText(text);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    if (offerSwitchOn) {
        QPushButton *switchOn = alert->addButton(QStringLiteral("Switch On"), QMessageBox::AcceptRole);
        alert->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
        alert->setDefaultButton(switchOn);
        QPointer<AccessibilityManager> self(this);
        connect(alert, &QMessageBox::buttonClicked, this, [self, switchOn](QAbstractButton *button) {
            if (self && button == switchOn)
                self->switchOnWithConsent();
        });
    } else {
        alert->addButton(QMessageBox::Ok);
    }
    m_alert = alert;
    openAbove(alert);
}

void AccessibilityManager::openAbove(QMessageBox *alert)
{
    // It comes up while the user works in another application: a window manager's focus-stealing
    // prevention would leave it behind that window, unseen.
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    alert->open();
    alert->raise();
    alert->activateWindow();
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
    QPointer<AccessibilityManager> self(this);
    const std::optional<WindowInfo> window = co_await m_workspace.focusedWindow();
    if (!self || !window || window->pid <= 0)
        co_return std::nullopt;
    co_return co_await m_accessibility.focusedElement(window->pid);
}

QCoro::Task<std::optional<AppFocusContext>> AccessibilityManager::focusContext()
{
    const std::optional<WindowInfo> window = co_await m_workspace.focusedWindow();
    if (!window)
        co_return std::nullopt;
    co_return AppFocusContext { *window };
}

std::optional<AppFocusContext> AccessibilityManager::currentFocusContext()
{
    const auto window = m_workspace.activeWindow();
    if (!window)
        return std::nullopt;
    return AppFocusContext { *window };
}

QCoro::Task<std::optional<QString>> AccessibilityManager::getSelectedText()
{
    QPointer<AccessibilityManager> self(this);
    m_lastSpan.reset();
    if (!co_await trusted() || !self)
        co_return std::nullopt;
    // The text's window is the one whose element is read, not the one the window manager
    // last made active (in a Wayland session it knows XWayland windows only).
    const std::optional<WindowInfo> window = co_await m_workspace.focusedWindow();
    if (!self || !window || window->pid <= 0)
        co_return std::nullopt;
    const auto element = co_await m_accessibility.focusedElement(window->pid);
    if (!element || !self)
        co_return std::nullopt;
    // Password fields are not ours to read, whatever the application exposes (the read leaves
    // their text out).
    const AccessibleRef focused = *element;
    const SelectionRead read = co_await m_accessibility.readSelection(focused);
    if (!self || read.role == AccessibleRole::PasswordText)
        co_return std::nullopt;
    if (!read.text || isUnreadable(*read.text))
        co_return std::nullopt;
    if (read.composedFrom) {
        const SelectionRead::Origin &origin = *read.composedFrom;
        m_lastSpan = SelectedSpan { origin.element, origin.range, origin.text, true };
        m_lastSpanWindow = window->id;
    } else if (read.range) {
        m_lastSpan = SelectedSpan { focused, *read.range, *read.text };
        m_lastSpanWindow = window->id;
    }
    co_return read.text;
}

QCoro::Task<ClipboardSnapshot> AccessibilityManager::userClipboard()
{
    if (m_pendingSnapshot && m_pendingSnapshot->complete)
        co_return *m_pendingSnapshot;
    QPointer<AccessibilityManager> self(this);
    // A read the clipboard changed under (a clipboard manager taking our last restore over late,
    // as on a busy machine) is incomplete without being too large: the newer content is read
    // again, a few times at most.
    for (int read = 1;; ++read) {
        const quint64 serial = m_clipboard.serial();
        ClipboardSnapshot snapshot = co_await m_clipboard.snapshot();
        if (!self || snapshot.complete || m_clipboard.serial() == serial || read == ClipboardReads)
            co_return snapshot;
    }
}

void AccessibilityManager::restoreNow(
    const ClipboardSnapshot &snapshot, quint64 serial, const QString &pasted, quint64 targetWindow)
{
    ++m_restoreGeneration;
    m_pendingSnapshot.reset();
    m_clipboard.restoreGuarded(snapshot, serial, pasted, targetWindow, m_clock);
}

std::optional<SelectedSpan> AccessibilityManager::lastReadSpan(quint64 windowId) const
{
    if (m_lastSpanWindow != windowId)
        return std::nullopt;
    return m_lastSpan;
}

QCoro::Task<std::optional<QString>> AccessibilityManager::getSelectedTextViaCopy()
{
    QPointer<AccessibilityManager> self(this);
    m_lastSpan.reset();
    const std::optional<WindowInfo> window = co_await m_workspace.focusedWindow();
    if (!self || !window)
        co_return std::nullopt;
    const WindowInfo focused = *window;
    const ClipboardSnapshot before = co_await userClipboard();
    if (!self)
        co_return std::nullopt;
    const quint64 serial = m_clipboard.serial();
    std::optional<QString> text
        = co_await copySelectedText(m_clipboard, m_keys, m_workspace, m_clock, focused, before, this);
    if (!self)
        co_return std::nullopt;
    // The copy (put back already) or someone else's change replaced our pending content: its
    // restore has nothing left to do.
    if (m_clipboard.serial() != serial) {
        ++m_restoreGeneration;
        m_pendingSnapshot.reset();
    }
    if (text && text->contains(QChar(0xFFFC)))
        co_return std::nullopt;
    co_return text;
}

QCoro::Task<bool> AccessibilityManager::replaceSelectedText(
    QString text, std::optional<AppFocusContext> target)
{
    const PasteOutcome outcome = co_await writeSelectedText(text, target, std::nullopt, false);
    co_return outcome == PasteOutcome::Pasted || outcome == PasteOutcome::PastedUnchecked;
}

QCoro::Task<bool> AccessibilityManager::spanIntact(SelectedSpan span)
{
    const std::optional<QString> there = co_await m_accessibility.text(span.element, span.range);
    co_return there == std::optional<QString>(span.text);
}

QCoro::Task<bool> AccessibilityManager::insertInto(SelectedSpan span, QString text)
{
    QPointer<AccessibilityManager> self(this);
    // The range is checked before the user's caret is moved, and only the text read is replaced.
    if (!co_await spanIntact(span) || !self)
        co_return false;
    // Where the user's selection is still the span, it is not set again: GTK 4.8 refuses
    // SetSelection, never answers AddSelection, and then holds no selection at all, while its
    // edits by offset over the selection it keeps are exact.
    std::optional<TextRange> selected = co_await m_accessibility.selectedRange(span.element);
    if (!self)
        co_return false;
    if (selected != span.range) {
        if (!co_await m_accessibility.setSelectedRange(span.element, span.range) || !self)
            co_return false;
        // An element that answers yes and keeps no selection would take the edit at its caret,
        // beside the words it should replace.
        selected = co_await m_accessibility.selectedRange(span.element);
        if (!self || !selected || selected->length == 0)
            co_return false;
    }
    co_return co_await m_accessibility.replaceSelectedText(span.element, text);
}

QCoro::Task<bool> AccessibilityManager::showsWritten(
    SelectedSpan span, QString text, QString after, std::chrono::milliseconds within)
{
    QPointer<AccessibilityManager> self(this);
    const QString expected = firstLine(text);
    // The words after the selection have to follow the text: a paste that went in beside the
    // selection, or twice (a target repeating a chord whose key-up came late), shows the text
    // where the selection began and something else after it.
    const QString followed = (text + after).simplified();
    // As many units as the text and those words have: never fewer than the application's
    // characters, and a toolkit ends a longer read at the end of its text. A rich editor's
    // paragraph may end sooner (the paste split it): there the rest of it is read.
    const TextRange written { span.range.location, span.pasteOnly ? -1 : int(text.size() + after.size()) };
    for (auto waited = std::chrono::milliseconds(0);; waited += PasteQuiet) {
        const std::optional<QString> there = co_await m_accessibility.text(span.element, written);
        if (!self)
            co_return false;
        // A rich editor may replace the paragraph the selection began in (a select-all pasted
        // over): with it gone, the ended paste is all there is to go by.
        if (!there && span.pasteOnly)
            co_return true;
        // A rich editor makes the text's further lines objects of their own: there the first
        // line is all there is to go by.
        if (there && firstLine(*there).startsWith(expected)
            && (after.isEmpty() || there->contains(QChar(0xFFFC))
                || there->simplified().startsWith(followed)))
            co_return true;
        if (waited >= within)
            co_return false;
        co_await m_clock.sleep(PasteQuiet, this);
        if (!self)
            co_return false;
    }
}

QCoro::Task<AccessibilityManager::InsertSeen> AccessibilityManager::insertSeen(
    SelectedSpan span, QString text, std::chrono::milliseconds within)
{
    QPointer<AccessibilityManager> self(this);
    const QString expected = firstLine(text);
    const TextRange written { span.range.location, int(text.size()) };
    for (auto waited = std::chrono::milliseconds(0);; waited += PasteQuiet) {
        const std::optional<QString> there = co_await m_accessibility.text(span.element, written);
        if (!self)
            co_return InsertSeen::Other;
        if (there && firstLine(*there).startsWith(expected))
            co_return InsertSeen::Shown;
        // The toolkits that take the insert have applied it when they answer the call: text
        // still all there as read means the insert went nowhere.
        const bool intact = co_await spanIntact(span);
        if (!self)
            co_return InsertSeen::Other;
        if (intact)
            co_return InsertSeen::Unchanged;
        if (waited >= within)
            co_return InsertSeen::Other;
        co_await m_clock.sleep(PasteQuiet, this);
        if (!self)
            co_return InsertSeen::Other;
    }
}

QCoro::Task<std::optional<bool>> AccessibilityManager::holdsWritten(
    AccessibleRef element, QString text, std::chrono::milliseconds within)
{
    QPointer<AccessibilityManager> self(this);
    const QString expected = firstLine(text);
    const TextRange whole { 0, -1 };
    for (auto waited = std::chrono::milliseconds(0);; waited += PasteQuiet) {
        std::optional<QString> there = co_await m_accessibility.text(element, whole);
        if (!self)
            co_return false;
        // Nothing to go by: no text interface.
        if (!there)
            co_return std::nullopt;
        // A rich editor's text holds object characters for its paragraphs: the words are
        // theirs, and all of the text has to be there (a paste splits paragraphs).
        const bool rich = there->contains(QChar(0xFFFC));
        if (rich) {
            there = co_await m_accessibility.composedText(element);
            if (!self)
                co_return false;
        }
        if (there && there->simplified().contains(rich ? text.simplified() : expected))
            co_return true;
        if (waited >= within)
            co_return false;
        co_await m_clock.sleep(PasteQuiet, this);
        if (!self)
            co_return false;
    }
}

QCoro::Task<PasteOutcome> AccessibilityManager::writeSelectedText(QString text,
    std::optional<AppFocusContext> target, std::optional<SelectedSpan> span, bool mayOverwriteClipboard,
    std::optional<QString> selection)
{
    QPointer<AccessibilityManager> self(this);
    const bool activated = co_await activateTarget(target);
    if (!self || !activated)
        co_return PasteOutcome::NotPasted;
    std::optional<WindowInfo> window;
    if (target)
        window = target->window;
    else
        window = m_workspace.activeWindow();
    const bool terminal = co_await pastesIntoTerminal(window);
    if (!self || terminal)
        co_return PasteOutcome::NotPasted;
    // Where the selection was read over accessibility and is still where it was, the element
    // itself says whether the text went in; and an insert there needs no clipboard at all, so
    // no clipboard history ever sees the text.
    std::optional<SelectedSpan> checkable;
    if (span) {
        const SelectedSpan where = *span;
        const SpanWrite written = co_await writeIntoSpan(where, text);
        if (!self)
            co_return PasteOutcome::NotPasted;
        if (written.outcome)
            co_return *written.outcome;
        if (written.intact)
            checkable = where;
    } else if (selection) {
        // Read without accessibility: the window says nothing of which of its elements has the
        // keyboard (a page's focus moves by Tab or by the page itself), and the chord goes to
        // that one. It has to hold the selection read still, as a copy of it shows.
        const std::optional<ClipboardSnapshot> saved = co_await findSelectionAgain(*selection, window);
        if (!self)
            co_return PasteOutcome::NotPasted;
        if (!saved)
            co_return PasteOutcome::SelectionMoved;
        co_return co_await pasteViaClipboard(text, target, window, checkable, mayOverwriteClipboard, saved);
    }
    co_return co_await pasteViaClipboard(text, target, window, checkable, mayOverwriteClipboard);
}

QCoro::Task<std::optional<ClipboardSnapshot>> AccessibilityManager::findSelectionAgain(
    QString selection, std::optional<WindowInfo> window)
{
    QPointer<AccessibilityManager> self(this);
    if (!window)
        co_return std::nullopt;
    const ClipboardSnapshot saved = co_await userClipboard();
    if (!self)
        co_return std::nullopt;
    if (!saved.complete) {
        pasteLog.info(
            u"Not pasted: the selection could not be read again (the clipboard could not be set aside)");
        co_return std::nullopt;
    }
    const WindowInfo copyWindow = *window;
    const quint64 serial = m_clipboard.serial();
    const std::optional<QString> copied
        = co_await copySelectedText(m_clipboard, m_keys, m_workspace, m_clock, copyWindow, saved, this);
    if (!self)
        co_return std::nullopt;
    // The copy (put back already) replaced a paste's pending content: nothing left to restore.
    if (m_clipboard.serial() != serial) {
        ++m_restoreGeneration;
        m_pendingSnapshot.reset();
    }
    if (!copied) {
        pasteLog.info(u"Not pasted: the element with the keyboard holds no selection");
        co_return std::nullopt;
    }
    // A browser copies paragraphs with other white space than its selection had.
    if (copied->simplified() != selection.simplified()) {
        pasteLog.info(u"Not pasted: the element with the keyboard holds another selection");
        co_return std::nullopt;
    }
    co_return saved;
}

QCoro::Task<bool> AccessibilityManager::activateTarget(std::optional<AppFocusContext> target)
{
    if (!target)
        co_return true;
    QPointer<AccessibilityManager> self(this);
    const bool active = co_await m_workspace.activate(target->window);
    if (self && !active)
        pasteLog.debug(u"Not pasted: the window could not be activated");
    co_return active;
}

QCoro::Task<bool> AccessibilityManager::pastesIntoTerminal(std::optional<WindowInfo> window)
{
    QPointer<AccessibilityManager> self(this);
    // A terminal's selection is output: a paste would go to the program's input, not over it.
    // Nothing is pasted and the clipboard is not touched.
    bool terminal = false;
    if (window) {
        const WindowInfo pasteWindow = *window;
        terminal = co_await KeySynth::typesIntoTerminal(&m_accessibility, pasteWindow);
        if (!self)
            co_return true;
    }
    if (terminal)
        accessibilityManagerLog.info(u"Not pasting into a terminal");
    co_return terminal;
}

QCoro::Task<AccessibilityManager::SpanWrite> AccessibilityManager::writeIntoSpan(
    SelectedSpan where, QString text)
{
    QPointer<AccessibilityManager> self(this);
    const SpanWrite gone { false, PasteOutcome::NotPasted };
    const bool intact = co_await spanIntact(where);
    if (!self)
        co_return gone;
    if (!intact && where.pasteOnly) {
        // What was read there is gone: the selection may be another one now.
        pasteLog.debug(u"Not pasted: the selection changed");
        co_return gone;
    }
    if (!intact || where.pasteOnly)
        co_return SpanWrite { intact, std::nullopt };
    const bool inserted = co_await insertInto(where, text);
    if (!self)
        co_return gone;
    if (inserted) {
        const InsertSeen seen = co_await insertSeen(where, text, PasteCeiling);
        if (!self)
            co_return gone;
        if (seen == InsertSeen::Shown)
            co_return SpanWrite { true, PasteOutcome::Pasted };
        // An insert that reported success and changed nothing (Firefox): paste instead,
        // at once. One that changed something else is not made worse by a paste on top.
        if (seen == InsertSeen::Other) {
            pasteLog.debug(u"Not pasted: after the insert the element shows neither text");
            co_return gone;
        }
    }
    // A paste replaces the selection only while it is there: where the element lost it
    // (GTK 4.8 after a refused edit) the text would land beside the words it replaces.
    const std::optional<TextRange> selected = co_await m_accessibility.selectedRange(where.element);
    if (!self)
        co_return gone;
    if (!selected || selected->length == 0) {
        pasteLog.debug(u"Not pasted: the selection is gone");
        co_return gone;
    }
    co_return SpanWrite { true, std::nullopt };
}

QCoro::Task<PasteOutcome> AccessibilityManager::pasteViaClipboard(QString text,
    std::optional<AppFocusContext> target, std::optional<WindowInfo> window,
    std::optional<SelectedSpan> checkable, bool mayOverwriteClipboard, std::optional<ClipboardSnapshot> saved)
{
    QPointer<AccessibilityManager> self(this);
    // Only the window pasted into counts as having fetched the text.
    const quint64 targetWindow = window ? window->id : 0;
    // Set aside before a copy that read the selection again: read now, the clipboard could be
    // a clipboard manager's late take-over of that copy.
    if (!saved) {
        saved = co_await userClipboard();
        if (!self)
            co_return PasteOutcome::NotPasted;
    }
    const ClipboardSnapshot before = *saved;
    // The owner may have taken its time: the paste goes only where it was meant to.
    const auto activeNow = m_workspace.activeWindow();
    if (target && activeNow && activeNow->id != target->window.id) {
        pasteLog.debug(u"Not pasted: another window is active");
        co_return PasteOutcome::NotPasted;
    }
    // Pasting would cost the user what they copied: it could not be set aside whole.
    if (!before.complete && !mayOverwriteClipboard)
        co_return PasteOutcome::ClipboardTooLarge;
    QString after;
    if (checkable) {
        const SelectedSpan where = *checkable;
        after = co_await wordsAfter(where);
        if (!self)
            co_return PasteOutcome::NotPasted;
    }
    const quint64 ours = m_clipboard.setTransientText(text, targetWindow);
    if (before.complete)
        m_clipboard.oweAfterWrite(before, ours);
    ++m_restoreGeneration; // a pending restore would put the old content back under our paste
    m_pendingSnapshot = before;
    const ChordOutcome outcome = co_await m_keys.post(EditChord::Paste);
    if (!self)
        co_return PasteOutcome::NotPasted;
    // What could be set aside only in part is not put back: the user agreed to replace it.
    const auto settle = [this, &before, ours, &text, targetWindow] {
        if (before.complete) {
            restoreNow(before, ours, text, targetWindow);
        } else {
            ++m_restoreGeneration;
            m_pendingSnapshot.reset();
        }
    };
    if (outcome != ChordOutcome::Sent) {
        pasteLog.debug(u"Not pasted: the chord was not sent");
        settle();
        co_return PasteOutcome::NotPasted;
    }
    const quint64 generation = m_restoreGeneration;
    const QDateTime sent = m_clock.now();
    // The user's clipboard comes back only once the target has stopped asking: a target that
    // asks again after an early restore pastes the user's clipboard instead.
    const bool fetched
        = co_await m_clipboard.waitForPasteEnd(ours, m_clock, PasteFetchWait, PasteQuiet, PasteCeiling, this);
    if (!self)
        co_return PasteOutcome::NotPasted;
    std::optional<bool> shown = fetched;
    if (fetched) {
        const qint64 ended = sent.msecsTo(m_clock.now());
        shown = co_await pasteShows(text, after, window, checkable);
        if (!self)
            co_return PasteOutcome::NotPasted;
        pasteLog.debug(u"The paste ended %1 ms after the chord; %2 %3 ms after it", ended, seenAs(shown),
            sent.msecsTo(m_clock.now()));
    }
    if (generation == m_restoreGeneration)
        settle();
    if (!fetched)
        pasteLog.debug(u"Not pasted: the application did not ask for the text");
    else if (shown == false)
        pasteLog.debug(u"Not pasted: the application asked for the text and does not show it");
    if (!shown)
        co_return PasteOutcome::PastedUnchecked;
    co_return *shown ? PasteOutcome::Pasted : PasteOutcome::NotPasted;
}

QCoro::Task<QString> AccessibilityManager::wordsAfter(SelectedSpan span)
{
    if (span.pasteOnly)
        co_return QString();
    const TextRange rest { span.range.location + span.range.length, -1 };
    const std::optional<QString> there = co_await m_accessibility.text(span.element, rest);
    // A rich editor's objects say nothing of where a paste went.
    if (!there || there->contains(QChar(0xFFFC)))
        co_return QString();
    co_return there->section(QLatin1Char('\n'), 0, 0).left(WordsAfterChars);
}

QCoro::Task<std::optional<bool>> AccessibilityManager::pasteShows(
    QString text, QString after, std::optional<WindowInfo> window, std::optional<SelectedSpan> checkable)
{
    if (checkable && !checkable->pasteOnly) {
        const SelectedSpan where = *checkable;
        co_return co_await showsWritten(where, text, after, PasteCeiling);
    }
    if (!window || window->pid <= 0)
        co_return std::nullopt;
    // No span to look at (the text moved, or was read another way), but a fetch alone is
    // no proof: a target can fetch and drop the text. Where the focused element's text can
    // be read, it has to show the text. A rich editor's paste splits the paragraph the
    // selection began in, and which part keeps that paragraph's object is the editor's
    // choice (Chromium: the last): there too the field as a whole is what shows it.
    QPointer<AccessibilityManager> self(this);
    const qint64 pid = window->pid;
    const std::optional<AccessibleRef> focused = co_await m_accessibility.focusedElement(pid);
    if (!self)
        co_return false;
    if (focused) {
        const AccessibleRef element = *focused;
        co_return co_await holdsWritten(element, text, PasteCeiling);
    }
    if (checkable) {
        const SelectedSpan where = *checkable;
        co_return co_await showsWritten(where, text, after, PasteCeiling);
    }
    co_return std::nullopt;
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

QCoro::Task<std::optional<AccessibleRole>> AccessibilityManager::getFocusedElementRole()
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
        co_return ElementInfo { AccessibleRole::TitleBar, false };
    const auto element = co_await m_accessibility.elementAt(hit->window.pid, point);
    if (!element)
        co_return std::nullopt;
    ElementInfo info;
    info.role = co_await m_accessibility.role(*element);
    info.supportsTextSelection = co_await m_accessibility.supportsTextSelection(*element);
    co_return info;
}
