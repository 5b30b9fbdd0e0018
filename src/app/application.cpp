#include "app/application.h"

#include "core/config.h"
#include "platform/servicesentry.h"
#include "settings/generalsettingsmodel.h"
#include "ui/kit/kitclock.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

SupabaseManager::Dependencies sessionDependencies(
    const Platform &platform, const Config &config, APIClient &api, SessionSink &sink)
{
    SupabaseManager::Dependencies deps;
    deps.client.serviceUrl = config.authUrl;
    deps.client.publicKey = config.authPublicKey;
    deps.client.storage = platform.secureStorage;
    deps.client.clock = platform.clock;
    deps.api = &api;
    deps.state = &sink;
    deps.webAuth = platform.webAuth;
    return deps;
}

} // namespace

Application::Application(std::unique_ptr<LinuxPlatform> claimed, const Config &config, AppDelegate::Options options)
    : m_platform(std::move(claimed))
    , m_installedPlatform(m_platform->ports())
    , m_api(config.apiBaseUrl, nullptr, platform().clock)
    , m_state(platform().settings, platform().clock, &m_api)
    , m_sessionSink(&m_state)
    , m_session(sessionDependencies(platform(), config, m_api, m_sessionSink))
    , m_auth(&m_session, platform().secureStorage, &m_sessionSink, &m_api)
    , m_prompts(&m_api, &m_state, platform().clock)
    , m_history(&m_api)
    , m_onboarding(platform().settings)
    , m_recordings(platform().audioRecorder, platform().permissions, platform().settingsPanes,
          platform().clock, AudioRecordingManager::defaultDirectory())
    , m_updater(config.updateFeedUrl, UpdaterManager::buildVersion(), platform().workspace)
    , m_accessibility(platform())
    , m_textAccess(m_accessibility, *platform().workspace, *platform().clipboard,
          platform().permissions)
    , m_overlay(*platform().clock, platform().workspace)
    , m_toast(m_overlay,
          [settings = platform().settings] { return GeneralSettingsModel::notificationsWanted(settings); })
    , m_islandPanel(&m_state)
    , m_island(&m_islandPanel, &m_state, &m_prompts, &m_textAccess, &m_onboarding, platform().clock)
    , m_selection({ platform().inputMonitor, platform().accessibility, platform().clipboard,
                      platform().keys, platform().workspace, platform().clock },
          &m_state, nullptr)
    , m_islandPresenter(m_island, &m_selection)
    , m_shell(platform(),
          AppDelegate::Services { m_state, m_session, m_auth, m_prompts, m_onboarding, m_updater, m_accessibility,
              m_selection, m_islandPresenter, m_toast },
          options)
{
    const Platform &ports = platform();
    setKitClock(ports.clock);
    // The status menu's improve road and the services entry read and write through these.
    m_prompts.setTextAccess(&m_textAccess);
    m_prompts.setStatusToast(&m_toast);
    m_islandPanel.setWorkspace(ports.workspace);
    m_island.setClickSource(ports.inputMonitor);
    m_selection.setIsland(&m_islandPresenter);

    ServicesEntry *entry = ports.servicesEntry;
    QObject::connect(entry, &ServicesEntry::activationRequested, &m_shell, &AppDelegate::showPopover);
    QObject::connect(entry, &ServicesEntry::openRequested, &m_shell, &AppDelegate::openUrls);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &m_shell, &AppDelegate::quit);
}

Application::~Application()
{
    // The island's views read the controller's model: they go first, while everything they
    // show is still alive. The shell (the last member) then takes its windows and engine.
    m_islandPanel.releaseViews();
    setKitClock(nullptr);
}

void Application::start(const QStringList &uris)
{
    m_island.prepare();
    QTimer::singleShot(0, &m_shell, [this, uris] {
        m_shell.start();
        m_shell.openUrls(uris);
    });
}
