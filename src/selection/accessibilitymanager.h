#pragma once

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/workspace.h"
#include "selection/textsource.h"

#include <QCoroTask>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class Clock;
class KeySynth;
class SettingsPanes;
class SettingsStore;
struct Platform;

// The application (its window) that was active when the island took a selection.
struct AppFocusContext
{
    WindowInfo window;
};

// The one gateway to the text of other applications: reads the selection of the focused
// element (over the accessibility bus, or by a synthetic copy), writes text over it (by a
// synthetic paste), and answers what lies under a point. Every clipboard use is transient:
// what the user had on the clipboard, in every format, comes back afterwards.
class AccessibilityManager : public QObject
{
    Q_OBJECT
public:
    struct ElementInfo
    {
        std::optional<AccessibleRole> role;
        bool supportsTextSelection = false;
        bool operator==(const ElementInfo &) const = default;
    };

    static constexpr std::chrono::milliseconds AlertDelay { 500 };
    // How long a target may take to ask for the pasted text before the user's clipboard comes
    // back. Generous: a busy browser that asks after the restore pastes the user's clipboard over
    // the selection (Firefox under Wayland at a load of ~17 on 8 cores took over a second).
    static constexpr std::chrono::milliseconds PasteFetchWait { 3000 };
    // A paste has ended when its target asked nothing of the clipboard for PasteQuiet. Measured
    // under Xvfb at a load of ~22 on 8 cores: Chromium asks 17 times (type lists, the text
    // twice) within 14-144 ms, gaps mostly under 12 ms and once 95 ms; GTK three times within
    // 1-16 ms. PasteCeiling bounds the wait (from the first fetch) for a target that never
    // stops asking, and the wait for the written text to show in the element.
    static constexpr std::chrono::milliseconds PasteQuiet { 300 };
    static constexpr std::chrono::milliseconds PasteCeiling { 3000 };

    // The reader the permission screens QML instantiates ask: the one registered with
    // SharedLookup (the application's own).
    static AccessibilityManager &shared();
    explicit AccessibilityManager(const Platform &platform, QObject *parent = nullptr);
    ~AccessibilityManager() override;

    // Remembers that the user was told what the switched-off accessibility support costs.
    static constexpr const char *SupportExplainedKey = "accessibilitySupportExplained";

    // True when the accessibility bus is reachable and switched on. Otherwise, the first time
    // ever, tells the user 0.5 s later what switching it on gives and asks before doing so
    // (never two alerts); nothing is switched on without that consent.
    QCoro::Task<bool> checkAccessibilityPermission();
    // The same, asked for by the user (a Grant button): the alert comes also when told before.
    QCoro::Task<bool> requestAccessibility();
    // The focused element's selected text, untrimmed; absent when untrusted, when nothing (or
    // only white space) is selected, or in a password field.
    QCoro::Task<std::optional<QString>> getSelectedText();
    // The selection of the active window by a synthetic Ctrl+C (as the selection monitor's copy:
    // see copySelectedText): the clipboard is never cleared, only that application's change
    // counts, the user's content goes back over it at once, and a copy that never comes (within
    // SyntheticCopyWait) leaves the clipboard as it was. Never in terminals.
    QCoro::Task<std::optional<QString>> getSelectedTextViaCopy();
    // Pastes `text` over the selection. With a target, that window is activated and verified
    // first, and nothing is pasted if that fails; nothing is pasted into a terminal either.
    // True only when the target fetched the text and its paste ended; the clipboard gets its
    // earlier content back once the paste ended (or timed out), and a clipboard too large to be
    // set aside is never touched.
    QCoro::Task<bool> replaceSelectedText(QString text, std::optional<AppFocusContext> target = std::nullopt);
    // Where the last read of getSelectedText() found the selection, when that read was the
    // latest (by either reader) and was made in window `windowId`.
    std::optional<SelectedSpan> lastReadSpan(quint64 windowId) const;
    // The same with the whole outcome. With a `span` whose element still holds the text read,
    // the text goes straight into the element where it takes an insert (the clipboard is not
    // touched at all), else by a paste; either way it is Pasted only once the element shows
    // it there. Without a span (or once the text moved) a fetched and ended paste is all there
    // is to go by. A clipboard too large to be set aside whole stays as it is: where the
    // element takes no insert it is ClipboardTooLarge unless `mayOverwriteClipboard`, and then
    // the pasted text stays on the clipboard. Without a span, `selection` (the text read
    // otherwise) is read again before the chord by a synthetic copy, the clipboard put back:
    // SelectionMoved, nothing pasted, unless the element with the keyboard still holds it.
    // A paste whose element could not be read to show the text is PastedUnchecked.
    QCoro::Task<PasteOutcome> writeSelectedText(QString text, std::optional<AppFocusContext> target,
        std::optional<SelectedSpan> span, bool mayOverwriteClipboard,
        std::optional<QString> selection = std::nullopt);
    QCoro::Task<std::optional<TextRange>> getSelectedTextRange();
    QCoro::Task<std::optional<AccessibleRole>> getFocusedElementRole();
    QCoro::Task<bool> supportsTextSelection(AccessibleRef element);
    // What lies under a screen point (top-left origin); a window manager's frame counts as a
    // title bar.
    QCoro::Task<std::optional<ElementInfo>> elementInfo(QPoint point);
    // The element with keyboard focus in the focused window (Workspace::focusedWindow()).
    QCoro::Task<std::optional<AccessibleRef>> focusedElement();
    // The active window as last known; focusContext() asks (a Wayland session's applications too).
    std::optional<AppFocusContext> currentFocusContext();
    QCoro::Task<std::optional<AppFocusContext>> focusContext();

    // The answer of the last trust probe, for callers that cannot wait for a new one.
    bool lastKnownTrusted() const { return m_trusted; }

    // The alert, if one is open (tests).
    QMessageBox *permissionAlert() const { return m_alert; }

    // Switches the desktop's accessibility support on, as the user asked (the alert's or the
    // island's "Switch On"); where that cannot be done, an alert says what to do instead.
    QCoro::Task<> switchOnWithConsent();

private:
    QCoro::Task<bool> checkAndTell(bool evenIfTold);
    void showPermissionAlert();
    static void openAbove(QMessageBox *alert);
    void showFollowUp(const QString &text, bool offerSwitchOn = false);
    // The clipboard as the user last had it: a restore still pending means the current
    // content is ours, and the snapshot it holds is the user's.
    QCoro::Task<ClipboardSnapshot> userClipboard();
    static constexpr int ClipboardReads = 3;
    // Puts the user's clipboard back over our transient `pasted`, guarded against a clipboard
    // manager taking `pasted` over late.
    void restoreNow(
        const ClipboardSnapshot &snapshot, quint64 serial, const QString &pasted, quint64 targetWindow);
    QCoro::Task<bool> trusted();
    // Whether the element still holds the text read at `span`.
    QCoro::Task<bool> spanIntact(SelectedSpan span);
    // Replaces the text of `span` over accessibility (checked intact first).
    QCoro::Task<bool> insertInto(SelectedSpan span, QString text);
    // Whether the element shows `text` where `span` began, followed by `after` (what followed
    // the span on its line), looking again every PasteQuiet until `within` has passed (an
    // application updates its accessible text after the edit).
    QCoro::Task<bool> showsWritten(
        SelectedSpan span, QString text, QString after, std::chrono::milliseconds within);
    // What follows `span` on its line, up to WordsAfterChars; empty where it cannot tell.
    QCoro::Task<QString> wordsAfter(SelectedSpan span);
    static constexpr int WordsAfterChars = 24;
    enum class InsertSeen { Shown, Unchanged, Other };
    // After an accepted insert: whether the element shows `text`, still holds the span's text
    // untouched (seen at once: an insert the application accepted and ignored), or, once
    // `within` has passed, neither.
    QCoro::Task<InsertSeen> insertSeen(SelectedSpan span, QString text, std::chrono::milliseconds within);
    // Whether `element`'s whole text shows `text` anywhere, looked at as showsWritten does;
    // absent where its text cannot tell (it has none).
    QCoro::Task<std::optional<bool>> holdsWritten(
        AccessibleRef element, QString text, std::chrono::milliseconds within);
    // The steps of writeSelectedText. Brings `target`'s window to the front (true without one).
    QCoro::Task<bool> activateTarget(std::optional<AppFocusContext> target);
    // Whether `window` is a terminal or its focused element one: never pasted into.
    QCoro::Task<bool> pastesIntoTerminal(std::optional<WindowInfo> window);
    // What writing into the span read did: whether its text was still there, and the outcome
    // where nothing is left to do (absent: paste).
    struct SpanWrite
    {
        bool intact = false;
        std::optional<PasteOutcome> outcome;
    };
    QCoro::Task<SpanWrite> writeIntoSpan(SelectedSpan where, QString text);
    // Whether the element with the keyboard in `window` still holds `selection`, read again by
    // a synthetic copy, the user's clipboard put back at once: that clipboard, as set aside for
    // the copy, when it does; absent when it does not or cannot be told.
    QCoro::Task<std::optional<ClipboardSnapshot>> findSelectionAgain(
        QString selection, std::optional<WindowInfo> window);
    // The paste over a transient clipboard, the user's clipboard (`saved`, else read now) put
    // back once it ended.
    QCoro::Task<PasteOutcome> pasteViaClipboard(QString text, std::optional<AppFocusContext> target,
        std::optional<WindowInfo> window, std::optional<SelectedSpan> checkable, bool mayOverwriteClipboard,
        std::optional<ClipboardSnapshot> saved = std::nullopt);
    // After an ended paste: whether the element shows `text`, then `after` where the span is
    // still there to look at; absent where nothing can tell.
    QCoro::Task<std::optional<bool>> pasteShows(
        QString text, QString after, std::optional<WindowInfo> window, std::optional<SelectedSpan> checkable);

    Clock &m_clock;
    Clipboard &m_clipboard;
    KeySynth &m_keys;
    Accessibility &m_accessibility;
    Workspace &m_workspace;
    SettingsPanes *m_settingsPanes;
    SettingsStore *m_settings;
    bool m_toldThisRun = false;
    QPointer<QMessageBox> m_alert;
    bool m_alertPending = false;
    bool m_trusted = false;
    std::optional<ClipboardSnapshot> m_pendingSnapshot;
    // The latest read's selection, if it was read over accessibility, and its window.
    std::optional<SelectedSpan> m_lastSpan;
    quint64 m_lastSpanWindow = 0;
    quint64 m_restoreGeneration = 0;
};
