/*
 * Backs the General settings tab. Preferences are read from and written to the injected
 * SettingsStore, and side effects go through the Dependencies callbacks and panes. Store changes
 * to the tab's four keys and resets of the skill list become settingsChanged, and mute end-date
 * changes become muteChanged, so each bound property re-reads on one signal. Launch-at-login is
 * read from the autostart entry itself, and its stored key is written only after the entry was
 * changed. Help and error texts are kept as members and are cleared the next time the same action
 * succeeds.
 */
#include "settings/generalsettingsmodel.h"

#include "core/appstate.h"
#include "core/muteduration.h"
#include "core/permissionstatuschecker.h"
#include "platform/settingspanes.h"
#include "platform/settingsstore.h"
#include "settings/updatermanager.h"
#include "settings/xdgautostart.h"

#include "corvelleversion.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

namespace {

// Builds one menu entry in the {label, value} shape that defaultSkillIndex reads back through its
// "value" key.
QVariantMap skillOption(const QString &label, const QString &value)
{
    return { { QStringLiteral("label"), label }, { QStringLiteral("value"), value } };
}

} // namespace

GeneralSettingsModel::GeneralSettingsModel(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Filters the store's notifications to this tab's keys, so edits to unrelated settings don't
    // make the QML re-read every property.
    connect(m_deps.settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == showNotificationsKey || key == showSelectionPopupKey || key == defaultSkillKey
            || key == launchAtLoginKey)
            emit settingsChanged();
    });
    // Mute properties have their own signal, so starting or ending a mute re-reads only
    // isPopupMuted and popupMuteText.
    connect(m_deps.appState->mute(), &MuteState::popupMuteEndDateChanged, this,
        &GeneralSettingsModel::muteChanged);
    // The default-skill options are the user's skills, so they follow the skill list.
    connect(m_deps.appState->skills(), &QAbstractItemModel::modelReset, this,
        &GeneralSettingsModel::settingsChanged);
}

GeneralSettingsModel::~GeneralSettingsModel() = default;

PermissionStatusChecker *GeneralSettingsModel::permissions() const
{
    // The checker is made on the first read rather than in the constructor, because making it
    // probes the microphone; with no factory it stays null and the property is null.
    if (!m_permissions && m_deps.makePermissions) {
        m_permissions = m_deps.makePermissions();
        // Parenting makes the model own the checker; the const_cast is needed because the getter
        // is const, and m_permissions is mutable for the same reason.
        m_permissions->setParent(const_cast<GeneralSettingsModel *>(this));
    }
    return m_permissions;
}

QString GeneralSettingsModel::version()
{
    return QStringLiteral(CORVELLE_VERSION);
}

QString GeneralSettingsModel::buildNumber()
{
    return QStringLiteral(CORVELLE_BUILD_NUMBER);
}

QString GeneralSettingsModel::qtVersion()
{
    return QString::fromLatin1(qVersion());
}

QString GeneralSettingsModel::versionText() const
{
    // For a version 1.2.0 and a build number 7 this gives "Version 1.2.0 (7)".
    return QStringLiteral("Version %1 (%2)").arg(version(), buildNumber());
}

bool GeneralSettingsModel::notificationsWanted(const SettingsStore *settings)
{
    // Static so code without a model checks the same key with the same default; an unset key
    // counts as wanted.
    return settings->boolValue(showNotificationsKey, true);
}

bool GeneralSettingsModel::launchAtLogin() const
{
    // Reads the entry, not the stored key, so an entry added or removed outside the app shows
    // correctly after refresh().
    return XdgAutostart::isEnabled();
}

void GeneralSettingsModel::setLaunchAtLogin(bool value)
{
    // The store is written only when the entry was created or removed; on failure the stored value
    // keeps its old state and the error names the entry's path.
    if (XdgAutostart::setEnabled(value, m_deps.executable)) {
        m_settingsError.clear();
        m_deps.settings->setValue(launchAtLoginKey, value);
    } else {
        m_settingsError = value
            ? QStringLiteral("Could not create the autostart entry in ") + XdgAutostart::entryPath()
            : QStringLiteral("Could not remove ") + XdgAutostart::entryPath();
    }
    // Emitted in both branches so the switch snaps back to the entry's real state and
    // settingsError is shown or cleared.
    emit settingsChanged();
}

bool GeneralSettingsModel::showNotifications() const
{
    return notificationsWanted(m_deps.settings);
}

void GeneralSettingsModel::setShowNotifications(bool value)
{
    m_deps.settings->setValue(showNotificationsKey, value);
}

bool GeneralSettingsModel::showSelectionPopup() const
{
    return SharedSettings::showSelectionPopup(*m_deps.settings);
}

void GeneralSettingsModel::setShowSelectionPopup(bool value)
{
    m_deps.settings->setValue(showSelectionPopupKey, value);
    // The store is written first, then the selection monitor is switched through the optional
    // callback; with no callback only the stored value changes.
    if (m_deps.applySelectionPopup)
        m_deps.applySelectionPopup(value);
}

QString GeneralSettingsModel::defaultSkill() const
{
    return SharedSettings::defaultSkill(*m_deps.settings);
}

void GeneralSettingsModel::setDefaultSkill(const QString &value)
{
    m_deps.settings->setValue(defaultSkillKey, value);
}

QVariantList GeneralSettingsModel::defaultSkillOptions() const
{
    // Auto-detect, then the active skills the backend lists for this user (a fixed list named
    // skills a backend may not have, and choosing one of those did nothing). A stored skill
    // that is not listed (signed out, or since removed) stays an option under its slug.
    const QString current = defaultSkill();
    // Auto-detect is always first, so index 0 stands for "auto".
    QVariantList out { skillOption(QStringLiteral("Auto-detect"), QStringLiteral("auto")) };
    // Tracks whether the current value already has an entry; "auto" is covered by the first
    // option.
    bool listed = current == QLatin1String("auto");
    for (const SkillSummary &skill : m_deps.appState->cachedSkills()) {
        // Inactive skills are skipped unless one is the current default, which keeps the stored
        // choice selectable.
        if (!skill.isActive && skill.slug != current)
            continue;
        // A skill with an empty name is labelled by its slug.
        out << skillOption(skill.name.isEmpty() ? skill.slug : skill.name, skill.slug);
        listed = listed || skill.slug == current;
    }
    // For a stored "abc" that no cached skill has, {label "abc", value "abc"} is appended last, so
    // the menu can still show the current choice.
    if (!listed)
        out << skillOption(current, current);
    return out;
}

int GeneralSettingsModel::defaultSkillIndex() const
{
    const QString current = defaultSkill();
    // The options are rebuilt on each read, so the index matches the list the QML reads on the
    // same settingsChanged.
    const QVariantList options = defaultSkillOptions();
    for (int i = 0; i < options.size(); ++i)
        if (options.at(i).toMap().value(QStringLiteral("value")).toString() == current)
            return i;
    return -1;
}

bool GeneralSettingsModel::isPopupMuted() const
{
    return m_deps.appState->mute()->isPopupMuted();
}

QString GeneralSettingsModel::popupMuteText() const
{
    const QDateTime end = m_deps.appState->mute()->popupMuteEndDate();
    // An invalid end date means no mute, so the text is empty.
    if (!end.isValid())
        return {};
    // End dates at or beyond MuteDuration::distantFuture() read as an unending mute.
    if (end >= MuteDuration::distantFuture())
        return QStringLiteral("Muted forever");
    // The locale's short time without its seconds (some locales' short format has them).
    static const QRegularExpression seconds(QStringLiteral("[.:]?s{1,2}(\\.z{1,3})?"));
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    // Converted to local time first so the hour shown is the user's.
    return QStringLiteral("Until ") + QLocale().toString(end.toLocalTime().time(), format);
}

void GeneralSettingsModel::unmutePopup()
{
    // Reset before saving, so the saved state no longer has an end date.
    m_deps.appState->mute()->resetPopupMuteEndDate();
    m_deps.appState->mute()->saveMuteState();
}

void GeneralSettingsModel::requestAccessibility()
{
    if (m_deps.requestAccessibility)
        m_deps.requestAccessibility();
}

void GeneralSettingsModel::openMicrophoneSettings()
{
    // A null panes or a failed open both give the help text; a successful open clears it.
    const bool opened = m_deps.panes && m_deps.panes->open(SettingsPane::Microphone);
    m_microphoneHelp = opened ? QString()
                              : QStringLiteral("No sound settings program was found. Allow the microphone in "
                                               "your desktop's sound settings (Input), or with pavucontrol.");
    emit settingsChanged();
}

void GeneralSettingsModel::openKeyboardSettings()
{
    const bool opened = m_deps.panes && m_deps.panes->open(SettingsPane::Keyboard);
    m_keyboardHelp = opened ? QString()
                            : QStringLiteral("No keyboard settings program was found. Add a custom shortcut "
                                             "in your desktop's keyboard settings as described below.");
    emit settingsChanged();
}

void GeneralSettingsModel::refresh()
{
    // Re-emitting makes launchAtLogin read the autostart entry again and the other properties
    // re-read the store.
    emit settingsChanged();
}

UpdaterManager *GeneralSettingsModel::updater() const
{
    return m_updater;
}

void GeneralSettingsModel::setUpdater(UpdaterManager *updater)
{
    // An unchanged pointer emits nothing; m_updater is a QPointer, so it reads as null once the
    // updater is deleted.
    if (m_updater == updater)
        return;
    m_updater = updater;
    emit updaterChanged();
}
