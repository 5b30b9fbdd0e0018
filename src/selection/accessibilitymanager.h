#pragma once

#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/workspace.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QCoroTask>

#include <chrono>
#include <optional>

class Clock;
class KeySynth;
class SettingsPanes;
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
        std::optional<QString> role;
        bool supportsTextSelection = false;
        bool operator==(const ElementInfo &) const = default;
    };

    static constexpr std::chrono::milliseconds AlertDelay{500};
    static constexpr std::chrono::milliseconds CopyWait{300};
    static constexpr std::chrono::milliseconds CopyRestoreDelay{500};
    static constexpr std::chrono::milliseconds PasteFetchWait{1000};

    static AccessibilityManager &shared();
    explicit AccessibilityManager(const Platform &platform, QObject *parent = nullptr);
    ~AccessibilityManager() override;

    // True when the accessibility bus is reachable and switched on (also when switching it on
    // from here just worked). Otherwise shows the permission alert 0.5 s later; never two.
    QCoro::Task<bool> checkAccessibilityPermission();
    // The focused element's selected text, untrimmed; absent when untrusted, when nothing (or
    // only white space) is selected, or in a password field.
    QCoro::Task<std::optional<QString>> getSelectedText();
    // The selection by a synthetic Ctrl+C; the clipboard gets its earlier content back
    // 0.5 s later unless something newer was copied meanwhile. Never in terminals.
    QCoro::Task<std::optional<QString>> getSelectedTextViaCopy();
    // Pastes `text` over the selection. With a target, that window is activated and verified
    // first, and nothing is pasted if that fails; nothing is pasted into a terminal either.
    // True only when the target fetched the text; the clipboard gets its earlier content back
    // in every case.
    QCoro::Task<bool> replaceSelectedText(QString text, std::optional<AppFocusContext> target = std::nullopt);
    QCoro::Task<std::optional<TextRange>> getSelectedTextRange();
    QCoro::Task<std::optional<QString>> getFocusedElementRole();
    QCoro::Task<bool> supportsTextSelection(AccessibleRef element);
    // What lies under a screen point (top-left origin); a window manager's frame counts as a
    // title bar.
    QCoro::Task<std::optional<ElementInfo>> elementInfo(QPoint point);
    // The element with keyboard focus in the active window.
    QCoro::Task<std::optional<AccessibleRef>> focusedElement();
    std::optional<AppFocusContext> currentFocusContext();

    // The answer of the last trust probe, for callers that cannot wait for a new one.
    bool lastKnownTrusted() const { return m_trusted; }

    // The alert, if one is open (tests).
    QMessageBox *permissionAlert() const { return m_alert; }

private:
    void showPermissionAlert();
    // The clipboard as the user last had it: a restore still pending means the current
    // content is ours, and the snapshot it holds is the user's.
    ClipboardSnapshot userClipboard();
    void restoreLater(ClipboardSnapshot snapshot, quint64 serial, std::chrono::milliseconds delay);
    void restoreNow(const ClipboardSnapshot &snapshot, quint64 serial);
    QCoro::Task<bool> trusted();

    Clock &m_clock;
    Clipboard &m_clipboard;
    KeySynth &m_keys;
    Accessibility &m_accessibility;
    Workspace &m_workspace;
    SettingsPanes *m_settingsPanes;
    QPointer<QMessageBox> m_alert;
    bool m_alertPending = false;
    bool m_trusted = false;
    std::optional<ClipboardSnapshot> m_pendingSnapshot;
    quint64 m_restoreGeneration = 0;
};
