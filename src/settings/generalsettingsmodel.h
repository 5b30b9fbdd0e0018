#pragma once

#include "core/sharedsettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppState;
class PermissionStatusChecker;
class SettingsPanes;
class SettingsStore;
class UpdaterManager;
// The updater property's type, complete where moc's code is compiled.
Q_MOC_INCLUDE("settings/updatermanager.h")

// The General tab: the local preferences, the selection-banner mute, the permission probes,
// the keyboard-settings shortcut, the update check and the version. Main thread only.
//
// Preferences live in the settings store under "launchAtLogin" (mirrors the autostart entry,
// whose presence is the truth), "showNotifications" (default true), "showSelectionPopup"
// (default true: applied to the selection monitor at once) and "defaultSkill" (default
// "auto": the skill AppState selects for each session). Nothing is written until the user
// changes a control.
class GeneralSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY settingsChanged)
    Q_PROPERTY(
        bool showNotifications READ showNotifications WRITE setShowNotifications NOTIFY settingsChanged)
    Q_PROPERTY(
        bool showSelectionPopup READ showSelectionPopup WRITE setShowSelectionPopup NOTIFY settingsChanged)
    Q_PROPERTY(QString defaultSkill READ defaultSkill WRITE setDefaultSkill NOTIFY settingsChanged)
    // [{label, value}] in menu order: Auto-detect and the user's active skills.
    Q_PROPERTY(QVariantList defaultSkillOptions READ defaultSkillOptions NOTIFY settingsChanged)
    // Index of defaultSkill among the options; -1 for a stored value that matches none.
    Q_PROPERTY(int defaultSkillIndex READ defaultSkillIndex NOTIFY settingsChanged)
    // A failure of the last change (e.g. the autostart entry could not be written); else empty.
    Q_PROPERTY(QString settingsError READ settingsError NOTIFY settingsChanged)
    // What to do by hand after "Grant" (microphone) or "Setup" found no settings program of
    // the desktop to open; else empty.
    Q_PROPERTY(QString microphoneHelp READ microphoneHelp NOTIFY settingsChanged)
    Q_PROPERTY(QString keyboardHelp READ keyboardHelp NOTIFY settingsChanged)

    Q_PROPERTY(bool isPopupMuted READ isPopupMuted NOTIFY muteChanged)
    // "Muted forever" or "Until " + the time of day; empty when not muted.
    Q_PROPERTY(QString popupMuteText READ popupMuteText NOTIFY muteChanged)

    Q_PROPERTY(PermissionStatusChecker *permissions READ permissions CONSTANT)

    // The update checker; may be null.
    Q_PROPERTY(UpdaterManager *updater READ updater WRITE setUpdater NOTIFY updaterChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString buildNumber READ buildNumber CONSTANT)
    Q_PROPERTY(QString qtVersion READ qtVersion CONSTANT)

public:
    static inline const QString launchAtLoginKey = QStringLiteral("launchAtLogin");
    static inline const QString showNotificationsKey = QStringLiteral("showNotifications");
    static inline const QString &showSelectionPopupKey = SharedSettings::showSelectionPopupKey;
    static inline const QString &defaultSkillKey = SharedSettings::defaultSkillKey;

    struct Dependencies
    {
        SettingsStore *settings = nullptr;
        AppState *appState = nullptr;
        // Makes the tab's permission checker (owned by the model) when the tab first shows it:
        // its first check probes the microphone, which loads voice input's media stack. May be
        // empty: no checker.
        std::function<PermissionStatusChecker *()> makePermissions;
        SettingsPanes *panes = nullptr; // may be null
        // Switches the selection monitor; may be empty.
        std::function<void(bool)> applySelectionPopup;
        // Asks for the accessibility permission (with its alert); may be empty.
        std::function<void()> requestAccessibility;
        QString executable; // started by the autostart entry
    };

    GeneralSettingsModel(Dependencies deps, QObject *parent = nullptr);
    ~GeneralSettingsModel() override;

    // Whether success toasts are wanted (errors always show).
    static bool notificationsWanted(const SettingsStore *settings);
    static QString version();
    // The build number a packager gave this build (1 unless set).
    static QString buildNumber();
    static QString qtVersion();

    bool launchAtLogin() const;
    void setLaunchAtLogin(bool value);
    bool showNotifications() const;
    void setShowNotifications(bool value);
    bool showSelectionPopup() const;
    void setShowSelectionPopup(bool value);
    QString defaultSkill() const;
    void setDefaultSkill(const QString &value);
    QVariantList defaultSkillOptions() const;
    int defaultSkillIndex() const;
    QString settingsError() const { return m_settingsError; }
    QString microphoneHelp() const { return m_microphoneHelp; }
    QString keyboardHelp() const { return m_keyboardHelp; }

    bool isPopupMuted() const;
    QString popupMuteText() const;
    Q_INVOKABLE void unmutePopup();

    PermissionStatusChecker *permissions() const;
    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void openKeyboardSettings();
    // Reads the autostart entry again (it may have been changed outside Corvelle).
    Q_INVOKABLE void refresh();

    UpdaterManager *updater() const;
    void setUpdater(UpdaterManager *updater);
    QString versionText() const;

signals:
    void settingsChanged();
    void muteChanged();
    void updaterChanged();

private:
    Dependencies m_deps;
    mutable PermissionStatusChecker *m_permissions = nullptr;
    QPointer<UpdaterManager> m_updater;
    QString m_settingsError;
    QString m_microphoneHelp;
    QString m_keyboardHelp;
};
