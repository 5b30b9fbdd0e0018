#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include "selection/hotkeymanager.h"

class SettingsPanes;

// The Shortcuts tab: what the two global shortcuts are, and the recorder's decisions. The
// recorder hands every key press to record(); this model stores the combination through the
// HotKeyManager, and a combination another client holds is refused (the old one is put back).
// Where the desktop assigns the keys (desktopAssigns) the tab shows the desktop's triggers and
// sends the user to the desktop's settings instead of recording. Main thread only. Without a
// HotKeyManager it shows the defaults and records nothing.
class ShortcutSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by SettingsWindowController")
    Q_PROPERTY(QString improveTextShortcut READ improveTextShortcut NOTIFY shortcutsChanged)
    Q_PROPERTY(QString voiceInputShortcut READ voiceInputShortcut NOTIFY shortcutsChanged)
    // The last refusal, for the row named by messageName; empty when none.
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString messageName READ messageName NOTIFY messageChanged)
    Q_PROPERTY(bool available READ available NOTIFY shortcutsChanged)
    Q_PROPERTY(bool desktopAssigns READ desktopAssigns NOTIFY shortcutsChanged)

public:
    // What a key press did to a recording.
    enum Outcome {
        KeepRecording, // a modifier alone: wait for the key
        Cancelled, // Escape: nothing changes
        Cleared, // Backspace or Delete: the name has no shortcut now
        Saved,
        Refused // see message; the old shortcut stays
    };
    Q_ENUM(Outcome)

    // `manager` (the shell's) and `panes` (the desktop's settings, where it assigns the keys)
    // may be null; they must outlive the model.
    ShortcutSettingsModel(HotKeyManager *manager, SettingsPanes *panes, QObject *parent = nullptr);

    HotKeyManager *hotKeyManager() const { return m_manager; }

    QString improveTextShortcut() const;
    QString voiceInputShortcut() const;
    QString message() const { return m_message; }
    QString messageName() const { return m_messageName; }
    bool available() const { return m_manager != nullptr; }
    bool desktopAssigns() const { return m_manager && m_manager->desktopAssigns(); }

    // Linux notation ("Super+Shift+I"), or the desktop's own text where it assigns the keys;
    // empty when the name has no shortcut.
    Q_INVOKABLE QString shortcutText(const QString &name) const;
    // `key` and `modifiers` as a key event gives them (Qt::Key, Qt::KeyboardModifiers).
    Q_INVOKABLE Outcome record(const QString &name, int key, int modifiers);
    Q_INVOKABLE void clearMessage();
    // While a recorder listens its window holds the keyboard, so that every combination comes
    // to it: one another client (or our own global shortcut) has grabbed would otherwise never
    // reach the recorder, and could not be refused. False when the grab is not to be had.
    Q_INVOKABLE bool holdKeyboard(QWindow *window, bool hold);
    // Opens the desktop's keyboard settings, where it assigns the keys; says so on `name`'s
    // row when no settings program was found.
    Q_INVOKABLE void openDesktopSettings(const QString &name);

signals:
    void shortcutsChanged();
    void messageChanged();

private:
    void refuse(const QString &name, const QString &text);
    static QString cannotBeUsed(QKeyCombination keys);

    QPointer<HotKeyManager> m_manager;
    SettingsPanes *m_panes;
    QString m_message;
    QString m_messageName;
};
