#include "settings/generalsettingsmodel.h"

#include "app/updatermanager.h"
#include "core/appstate.h"
#include "core/muteduration.h"
#include "core/permissionstatuschecker.h"
#include "platform/settingspanes.h"
#include "platform/settingsstore.h"
#include "settings/xdgautostart.h"

#include <QCoreApplication>
#include <QLocale>

#ifndef CORVELLE_VERSION
#define CORVELLE_VERSION "0.0.0"
#endif

namespace {

struct SkillOption
{
    const char *label;
    const char *value;
};
constexpr SkillOption kSkillOptions[] = {
    { "Auto-detect", "auto" },
    { "Text Improvement", "text-improvement" },
    { "Video Prompt", "video-prompt" },
    { "Image Prompt", "image-prompt" },
};

} // namespace

GeneralSettingsModel::GeneralSettingsModel(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_permissions(m_deps.permissions)
{
    if (m_permissions)
        m_permissions->setParent(this);
    connect(m_deps.settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == showNotificationsKey || key == showSelectionPopupKey || key == defaultSkillKey
            || key == launchAtLoginKey)
            emit settingsChanged();
    });
    connect(m_deps.appState->mute(), &MuteState::popupMuteEndDateChanged, this,
        &GeneralSettingsModel::muteChanged);
}

GeneralSettingsModel::~GeneralSettingsModel() = default;

QString GeneralSettingsModel::version()
{
    return QStringLiteral(CORVELLE_VERSION);
}

QString GeneralSettingsModel::qtVersion()
{
    return QString::fromLatin1(qVersion());
}

QString GeneralSettingsModel::versionText() const
{
    return QStringLiteral("Version ") + version();
}

QString GeneralSettingsModel::storedDefaultSkill(const SettingsStore *settings)
{
    return settings->value(defaultSkillKey, QStringLiteral("auto")).toString();
}

bool GeneralSettingsModel::notificationsWanted(const SettingsStore *settings)
{
    return settings->boolValue(showNotificationsKey, true);
}

bool GeneralSettingsModel::launchAtLogin() const
{
    return XdgAutostart::isEnabled();
}

void GeneralSettingsModel::setLaunchAtLogin(bool value)
{
    if (XdgAutostart::setEnabled(value, m_deps.executable)) {
        m_settingsError.clear();
        m_deps.settings->setValue(launchAtLoginKey, value);
    } else {
        m_settingsError = value
            ? QStringLiteral("Could not create the autostart entry in ") + XdgAutostart::entryPath()
            : QStringLiteral("Could not remove ") + XdgAutostart::entryPath();
    }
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
    return m_deps.settings->boolValue(showSelectionPopupKey, true);
}

void GeneralSettingsModel::setShowSelectionPopup(bool value)
{
    m_deps.settings->setValue(showSelectionPopupKey, value);
    if (m_deps.applySelectionPopup)
        m_deps.applySelectionPopup(value);
}

QString GeneralSettingsModel::defaultSkill() const
{
    return storedDefaultSkill(m_deps.settings);
}

void GeneralSettingsModel::setDefaultSkill(const QString &value)
{
    m_deps.settings->setValue(defaultSkillKey, value);
}

QVariantList GeneralSettingsModel::defaultSkillOptions() const
{
    QVariantList out;
    for (const SkillOption &o : kSkillOptions)
        out << QVariantMap { { QStringLiteral("label"), QString::fromLatin1(o.label) },
            { QStringLiteral("value"), QString::fromLatin1(o.value) } };
    return out;
}

int GeneralSettingsModel::defaultSkillIndex() const
{
    const QString current = defaultSkill();
    for (int i = 0; i < int(std::size(kSkillOptions)); ++i)
        if (current == QLatin1String(kSkillOptions[i].value))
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
    if (!end.isValid())
        return {};
    if (end >= MuteDuration::distantFuture())
        return QStringLiteral("Muted forever");
    return QStringLiteral("Until ") + QLocale().toString(end.toLocalTime().time(), QLocale::ShortFormat);
}

void GeneralSettingsModel::unmutePopup()
{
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
    if (m_deps.panes)
        m_deps.panes->open(SettingsPane::Microphone);
}

void GeneralSettingsModel::openKeyboardSettings()
{
    if (m_deps.panes)
        m_deps.panes->open(SettingsPane::Keyboard);
}

UpdaterManager *GeneralSettingsModel::updater() const
{
    return m_updater;
}

void GeneralSettingsModel::setUpdater(UpdaterManager *updater)
{
    if (m_updater == updater)
        return;
    m_updater = updater;
    emit updaterChanged();
}
