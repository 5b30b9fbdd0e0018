/*
 * Lets the Shortcuts tab show and record the two hotkeys through HotKeyManager, and reports
 * refusals as a message tied to one shortcut's name. record() sorts one key press into an Outcome.
 * Modifier-only presses keep recording, a bare Escape cancels and a bare Backspace or Delete
 * clears the shortcut. Any other combination must be grabbable, resolvable, different from the
 * other shortcut and accepted by the manager. Without a manager the default shortcuts are shown
 * and every change is refused.
 */
#include "settings/shortcutsettingsmodel.h"

#include "platform/settingspanes.h"
#include "selection/hotkeymanager.h"

ShortcutSettingsModel::ShortcutSettingsModel(HotKeyManager *manager, SettingsPanes *panes, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_panes(panes)
{
    if (m_manager)
        connect(m_manager, &HotKeyManager::assignmentChanged, this, &ShortcutSettingsModel::shortcutsChanged);
}

QString ShortcutSettingsModel::shortcutText(const QString &name) const
{
    // With no manager, the text of the default binding is shown.
    if (!m_manager)
        return HotKeyManager::displayText(HotKeyManager::defaultShortcut(name));
    return m_manager->keysToPress(name).text;
}

QString ShortcutSettingsModel::improveTextShortcut() const
{
    return shortcutText(HotKeyManager::ImproveText);
}

QString ShortcutSettingsModel::voiceInputShortcut() const
{
    return shortcutText(HotKeyManager::VoiceInput);
}

void ShortcutSettingsModel::clearMessage()
{
    // Emits only when there is something to clear, since this runs on each recorded key.
    if (m_message.isEmpty() && m_messageName.isEmpty())
        return;
    m_message.clear();
    m_messageName.clear();
    emit messageChanged();
}

bool ShortcutSettingsModel::holdKeyboard(QWindow *window, bool hold)
{
    // Returns false for a null window or when the grab could not be changed.
    return window && window->setKeyboardGrabEnabled(hold);
}

void ShortcutSettingsModel::openDesktopSettings(const QString &name)
{
    clearMessage();
    // Both a null panes and a failed open show the refusal under the shortcut's name.
    if (!m_panes || !m_panes->open(SettingsPane::Keyboard))
        refuse(name,
            QStringLiteral(
                "No keyboard settings program was found. Change the shortcut in your desktop's settings."));
}

QString ShortcutSettingsModel::cannotBeUsed(QKeyCombination keys)
{
    return HotKeyManager::displayText(keys)
        + QStringLiteral(" cannot be used as a shortcut here. Try another combination.");
}

void ShortcutSettingsModel::refuse(const QString &name, const QString &text)
{
    m_message = text;
    m_messageName = name;
    emit messageChanged();
}

ShortcutSettingsModel::Outcome ShortcutSettingsModel::record(const QString &name, int key, int modifiers)
{
    // Modifiers outside shortcutModifiers are dropped before any check.
    const auto mods = Qt::KeyboardModifiers(modifiers) & HotKeyManager::shortcutModifiers;
    // Modifier-only and unknown keys leave recording running, so pressing Ctrl before the letter
    // doesn't end it, and the previous message stays.
    if (key == 0 || key == Qt::Key_unknown || HotKeyManager::isModifierKey(Qt::Key(key)))
        return KeepRecording;
    clearMessage();
    // Escape only cancels when no modifier is held; with a modifier it is tried as a shortcut.
    if (key == Qt::Key_Escape && !mods)
        return Cancelled;
    if (!m_manager) {
        refuse(name, QStringLiteral("Shortcuts cannot be changed right now."));
        return Refused;
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !mods) {
        // An empty combination removes the binding.
        m_manager->setShortcut(name, QKeyCombination());
        emit shortcutsChanged();
        return Cleared;
    }
    const QKeyCombination typed(mods, Qt::Key(key));
    // Combinations the manager cannot grab are refused with the hint to add Super, Ctrl or Alt.
    if (!HotKeyManager::isGrabbable(typed)) {
        refuse(name, QStringLiteral("Use at least one of Super, Ctrl or Alt."));
        return Refused;
    }
    const std::optional<QKeyCombination> resolved = m_manager->resolve(typed);
    if (!resolved) {
        refuse(name, cannotBeUsed(typed));
        return Refused;
    }
    // From here on the resolved combination, not the typed one, is compared and saved.
    const QKeyCombination keys = *resolved;
    // Any name other than ImproveText is compared against ImproveText.
    const QString other
        = name == HotKeyManager::ImproveText ? HotKeyManager::VoiceInput : HotKeyManager::ImproveText;
    // Checked before setShortcut, so a conflict leaves both bindings unchanged.
    if (m_manager->shortcut(other) == keys) {
        refuse(name,
            HotKeyManager::displayText(keys) + QStringLiteral(" is already used by the other shortcut."));
        return Refused;
    }
    // Kept so a rejected binding can be rolled back.
    const QKeyCombination old = m_manager->shortcut(name);
    const ShortcutStatus status = m_manager->setShortcut(name, keys);
    if (status == ShortcutStatus::Taken || status == ShortcutStatus::Unsupported) {
        // Put the old one back so the user keeps a working shortcut.
        m_manager->setShortcut(name, old);
        // Emitted before refuse so the row shows the restored shortcut next to the message.
        emit shortcutsChanged();
        refuse(name,
            status == ShortcutStatus::Taken ? HotKeyManager::displayText(keys)
                    + QStringLiteral(" is taken by another application. Try another combination.")
                                            : cannotBeUsed(keys));
        return Refused;
    }
    emit shortcutsChanged();
    return Saved;
}
