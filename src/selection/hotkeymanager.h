#pragma once

#include "platform/globalshortcuts.h"

#include <QCoroTask>
#include <QHash>
#include <QKeyCombination>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class AlertPresenter;
class AppState;
class Clock;
class IslandPresenter;
class TextAccess;
class SettingsStore;

// The two global shortcuts: "improveText" improves the selected text through the island,
// "voiceInput" starts voice input. The user's choice for each is kept in the settings store
// under settingsKey(name) (as portable key-sequence text); a change there re-binds at once.
// Where the desktop assigns the keys (desktopAssigns()), the stored choice is only offered to
// it as the preferred one, and desktopTrigger() is what the desktop made of it. Main thread only.
class HotKeyManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString ImproveText = QStringLiteral("improveText");
    static inline const QString VoiceInput = QStringLiteral("voiceInput");
    static constexpr std::chrono::milliseconds ImproveDelay { 100 };
    static constexpr std::chrono::milliseconds EmptyIslandDuration { 3000 };

    static QKeyCombination defaultShortcut(const QString &name);
    static QString settingsKey(const QString &name);
    // The stored text of a name the user cleared.
    static QString noShortcut();
    // Linux notation, e.g. "Super+Shift+I".
    static QString displayText(QKeyCombination keys);
    // What the shortcut does, as the Shortcuts tab and the desktop's settings name it.
    static QString title(const QString &name);
    // Whether `keys` may be grabbed: a real key (not a modifier alone) with at least one of
    // Super, Ctrl or Alt. Without one the grab would swallow that key in every application.
    static bool isGrabbable(QKeyCombination keys);
    // A modifier key pressed on its own (a recorder waits for the key that goes with it).
    static bool isModifierKey(Qt::Key key);
    // The modifiers a shortcut keeps: Shift, Ctrl, Alt, Super, and whether the key is the keypad's.
    static constexpr Qt::KeyboardModifiers shortcutModifiers
        = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;
    // The combination stored for `name`, the default when none was recorded, empty when the
    // user cleared it. A stored text that names no grabbable combination, or (for voiceInput)
    // the improveText one, counts as none recorded. `settings` may be null (the default).
    static QKeyCombination storedShortcut(const SettingsStore *settings, const QString &name);

    struct Collaborators
    {
        GlobalShortcuts *shortcuts = nullptr;
        SettingsStore *settings = nullptr;
        Clock *clock = nullptr;
        TextAccess *reader = nullptr;
        IslandPresenter *island = nullptr;
        AlertPresenter *alerts = nullptr;
    };

    HotKeyManager(const Collaborators &collaborators, AppState *appState, QObject *parent = nullptr);

    // Run when the voice shortcut is pressed by a signed-in user.
    std::function<void()> onVoiceHotkeyPressed;
    // Run when the user chooses "Sign In" in the authentication alert.
    std::function<void()> onSignInRequested;

    // Binds both names to their stored or default keys. Once is enough; again is harmless.
    void setupHotKeys();

    // A shortcut as the user must press it, for every text that names it.
    struct KeysToPress
    {
        // Where the desktop assigns the keys its trigger ("Meta+Shift+I"), or "Not assigned";
        // else the stored keys ("Super+Shift+I"), empty where the user cleared them.
        QString text;
        bool assigned = false; // text names keys
        // Where the keys fire in XWayland windows only: how to bind the command that reaches
        // every window instead, in this desktop's words (bindCommandHint()). Empty elsewhere.
        QString bindCommand;
        bool operator==(const KeysToPress &) const = default;
    };
    static inline const QString NotAssigned = QStringLiteral("Not assigned");
    // `shortcuts` and `settings` may be null (no desktop assignment; the default keys).
    // `desktop` is XDG_CURRENT_DESKTOP's value; by default the environment's.
    static KeysToPress keysToPress(const GlobalShortcuts *shortcuts, const SettingsStore *settings,
        const QString &name, const std::optional<QString> &desktop = std::nullopt);
    // Where to bind `corvelle --improve-selection` on `desktop` (XDG_CURRENT_DESKTOP: "sway",
    // "ubuntu:GNOME", ...), one short line.
    static QString bindCommandHint(const QString &desktop);
    // Runs `changed` (with `context` alive) whenever keysToPress() may answer otherwise.
    static void followKeysToPress(const GlobalShortcuts *shortcuts, const SettingsStore *settings,
        QObject *context, const std::function<void()> &changed);
    KeysToPress keysToPress(const QString &name) const
    {
        return keysToPress(m_c.shortcuts, m_c.settings, name);
    }

    QKeyCombination shortcut(const QString &name) const;
    QString shortcutText(const QString &name) const { return displayText(shortcut(name)); }
    // Stores the user's choice; the binding follows through the store's change. An empty
    // combination stores "no shortcut" (shortcut() then reads empty and nothing is bound).
    ShortcutStatus setShortcut(const QString &name, QKeyCombination keys);
    ShortcutStatus status(const QString &name) const
    {
        return m_status.value(name, ShortcutStatus::Unsupported);
    }
    bool desktopAssigns() const { return m_c.shortcuts && m_c.shortcuts->desktopAssigns(); }
    // The desktop's own trigger text; empty when it assigned none.
    QString desktopTrigger(const QString &name) const
    {
        return m_c.shortcuts ? m_c.shortcuts->desktopTrigger(name) : QString();
    }
    // What the platform binds for a typed combination; nothing when it could never fire.
    std::optional<QKeyCombination> resolve(QKeyCombination typed) const;

    void handleImproveTextHotkey();
    // The improve shortcut's road at another program's request (`corvelle --improve-selection`):
    // "" once a selection was read and its improvement started, else why not (without a
    // signed-in user the sign-in alert shows too; NothingRead where the window gave nothing).
    QCoro::Task<QString> improveOnRequest();
    static constexpr const char *NothingRead = "Nothing could be read in this window";
    void handleVoiceHotkey();
    void showAuthRequiredAlert();

signals:
    // desktopAssigns() or a desktopTrigger() changed.
    void assignmentChanged();

private:
    void bind(const QString &name);
    void dispatch(const QString &name);
    void onAssignmentChanged();
    // True when a selection was read (and its improvement started).
    QCoro::Task<bool> improveSelection();
    QCoro::Task<> runAuthAlert();

    Collaborators m_c;
    QPointer<AppState> m_appState;
    QHash<QString, ShortcutStatus> m_status;
    bool m_setUp = false;
    // A press while the selection is being read is dropped: two reads would race for the clipboard.
    bool m_reading = false;
    QString m_assignmentLine; // the last one written
};
