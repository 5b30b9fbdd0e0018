#include "settings/shortcutsettingsmodel.h"

#include "selection/hotkeymanager.h"

ShortcutSettingsModel::ShortcutSettingsModel(QObject *parent)
    : QObject(parent)
{
}

void ShortcutSettingsModel::setHotKeyManager(HotKeyManager *manager)
{
    m_manager = manager;
    emit shortcutsChanged();
}

QString ShortcutSettingsModel::shortcutText(const QString &name) const
{
    return HotKeyManager::displayText(
        m_manager ? m_manager->shortcut(name) : HotKeyManager::defaultShortcut(name));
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
    if (m_message.isEmpty() && m_messageName.isEmpty())
        return;
    m_message.clear();
    m_messageName.clear();
    emit messageChanged();
}

bool ShortcutSettingsModel::holdKeyboard(QWindow *window, bool hold)
{
    return window && window->setKeyboardGrabEnabled(hold);
}

void ShortcutSettingsModel::refuse(const QString &name, const QString &text)
{
    m_message = text;
    m_messageName = name;
    emit messageChanged();
}

ShortcutSettingsModel::Outcome ShortcutSettingsModel::record(const QString &name, int key, int modifiers)
{
    const auto mods = Qt::KeyboardModifiers(modifiers)
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case 0:
    case Qt::Key_unknown:
        return KeepRecording;
    default:
        break;
    }
    clearMessage();
    if (key == Qt::Key_Escape && !mods)
        return Cancelled;
    if (!m_manager) {
        refuse(name, QStringLiteral("Shortcuts cannot be changed right now."));
        return Refused;
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !mods) {
        m_manager->setShortcut(name, QKeyCombination());
        emit shortcutsChanged();
        return Cleared;
    }
    const QKeyCombination keys(mods, Qt::Key(key));
    if (!HotKeyManager::isGrabbable(keys)) {
        refuse(name, QStringLiteral("Use at least one of Super, Ctrl or Alt."));
        return Refused;
    }
    const QString other
        = name == HotKeyManager::ImproveText ? HotKeyManager::VoiceInput : HotKeyManager::ImproveText;
    if (m_manager->shortcut(other) == keys) {
        refuse(name,
            HotKeyManager::displayText(keys) + QStringLiteral(" is already used by the other shortcut."));
        return Refused;
    }
    const QKeyCombination old = m_manager->shortcut(name);
    const ShortcutStatus status = m_manager->setShortcut(name, keys);
    if (status == ShortcutStatus::Taken) {
        // Put the old one back so the user keeps a working shortcut.
        m_manager->setShortcut(name, old);
        emit shortcutsChanged();
        refuse(name,
            HotKeyManager::displayText(keys)
                + QStringLiteral(" is taken by another application. Try another combination."));
        return Refused;
    }
    emit shortcutsChanged();
    return Saved;
}
