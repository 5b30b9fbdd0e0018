#include "app/application.h"

#include "core/config.h"
#include "log/console.h"
#include "platform/servicesentry.h"
#include "settings/generalsettingsmodel.h"
#include "ui/kit/kitclock.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>

constexpr LogTag applicationLog { "Application", lcApp };

namespace {

SupabaseManager::Dependencies sessionDependencies(const Platform &platform, const Config &config,
    QNetworkAccessManager &network, APIClient &api, SessionSink &sink)
{
    SupabaseManager::Dependencies deps;
    deps.client.serviceUrl = config.authUrl;
    deps.client.network = &network;
    deps.client.publicKey = config.authPublicKey;
    deps.client.storage = platform.secureStorage;
    deps.client.clock = platform.clock;
    deps.api = &api;
    deps.state = &sink;
    deps.webAuth = platform.webAuth;
    return deps;
}

AppDelegate::Options withTrayHost(AppDelegate::Options options, TrayHost *host)
{
    options.trayHost = host;
    return options;
}

} // namespace

Application::Application(std::unique_ptr<LinuxPlatform> claimed, const Config &config,
    const ServiceRouter *router, AppDelegate::Options options)
    : m_platform(std::move(claimed))
    , m_installedPlatform(m_platform->ports())
    , m_network(router)
    , m_api(config.apiBaseUrl, &m_network, platform().clock)
    , m_state(platform().settings, platform().clock, &m_api)
    , m_sessionSink(&m_state)
    , m_session(sessionDependencies(platform(), config, m_network, m_api, m_sessionSink))
    , m_auth(&m_session, platform().secureStorage, &m_sessionSink, &m_api)
    , m_accessibility(platform())
    , m_textAccess(m_accessibility, *platform().workspace, *platform().clipboard, platform().permissions)
    , m_overlay(*platform().clock, platform().workspace, &m_qml)
    , m_toast(m_overlay,
          [settings = platform().settings] { return GeneralSettingsModel::notificationsWanted(settings); })
    , m_prompts(&m_api, &m_state)
    , m_history(&m_api)
    , m_onboarding(platform().settings)
    , m_recordings(platform().audioRecorder, platform().permissions, platform().settingsPanes,
          platform().clock, AudioRecordingManager::defaultDirectory())
    , m_updater(config.updateFeedUrl, UpdaterManager::buildVersion(), *platform().clock, platform().workspace,
          &m_network)
    , m_menuImprover(m_prompts, m_state, *platform().clock, m_textAccess, m_toast)
    , m_islandPanel(&m_state, platform().workspace, &m_qml)
    , m_island(&m_islandPanel, &m_state, &m_prompts, &m_textAccess, &m_onboarding, platform().clock,
          platform().inputMonitor, IslandDesktop { platform().shortcuts, platform().typingConsent })
    , m_islandPresenter(m_island)
    , m_selection({ platform().inputMonitor, platform().accessibility, platform().clipboard, platform().keys,
                      platform().workspace, platform().clock, platform().selectionEvents },
          &m_state, m_islandPresenter)
    , m_shell(platform(),
          AppDelegate::Services { m_state, m_session, m_auth, m_prompts, m_onboarding, m_updater,
              m_accessibility, m_textAccess, m_selection, m_islandPresenter, m_toast, m_menuImprover, m_qml },
          withTrayHost(options, &m_trayHost))
{
    const Platform &ports = platform();
    setKitClock(ports.clock);
    m_qml.addImportPath(QStringLiteral("qrc:/"));

    ServicesEntry *entry = ports.servicesEntry;
    QObject::connect(entry, &ServicesEntry::activationRequested, &m_shell, &AppDelegate::showPopover);
    QObject::connect(entry, &ServicesEntry::openRequested, &m_shell, &AppDelegate::openUrls);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &m_shell, &AppDelegate::quit);
    // A request told the account cannot be reached: the next one finds it if the service is back.
    QObject::connect(
        m_state.session(), &SessionState::accountWanted, &m_session, [this] { m_session.reloadAccount(); });
    // A restore another program overtook: the user learns their clipboard is not what it was.
    QObject::connect(ports.clipboard, &Clipboard::restoreRefused, &m_shell, [this] {
        m_toast.showError(QStringLiteral("Your clipboard could not be put back: another program took it"));
    });
}

Application::~Application()
{
    // The island's views read the controller's model: they go first, while everything they
    // show is still alive. The members then go in reverse order: the shell (the last one) with
    // its windows, the tray host, the selection and the services, then the QML engine, whose
    // windows are all gone by then, and the platform last. The kit meanwhile finds the same
    // clock through the platform's installation.
    m_islandPanel.releaseViews();
    setKitClock(nullptr);
}

void Application::settleClipboard()
{
    platform().clipboard->settleForExit();
}

LinuxPlatform::Session Application::platformSession(const DisplaySession &display)
{
    // We run as an XWayland client there: the X11 ports see XWayland windows only.
    return display.kind == DisplaySession::Kind::XWayland ? LinuxPlatform::Session::Wayland
                                                          : LinuxPlatform::Session::X11;
}

void Application::chooseRenderer()
{
    // Our windows are small and mostly still: drawn in software they start sooner, show their
    // first frame sooner and leave out the GPU stack's memory (measured; see the README).
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")
        || qEnvironmentVariable("CORVELLE_RENDERER") == QLatin1String("gpu"))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void Application::start(const QStringList &uris)
{
    // No QML before the tray icon is up: loading it is most of a start's time.
    QTimer::singleShot(0, &m_shell, [this, uris] {
        m_shell.start();
        m_shell.openUrls(uris);
        QTimer::singleShot(WindowsAfterTray, &m_shell, [this] { prepareWindows(0); });
    });
}

void Application::prepareWindows(int step)
{
    // One window per turn, so the tray host's and the bus's calls are answered in between.
    switch (step) {
    case 0:
        m_island.prepare();
        break;
    case 1:
        m_overlay.prepare();
        break;
    case 2:
        m_shell.prepareWindows();
        applicationLog.info(u"The windows are ready");
        return;
    }
    QTimer::singleShot(0, &m_shell, [this, step] { prepareWindows(step + 1); });
}
