#include "app/appdelegate.h"

#include "app/deeplinkhandler.h"
#include "app/onboardingwindow.h"
#include "app/popoverwindow.h"
#include "app/traycontroller.h"
#include "core/appnotifications.h"
#include "core/appstate.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "core/onboardingmanager.h"
#include "core/permissionstatuschecker.h"
#include "core/promptservice.h"
#include "core/sharedsettings.h"
#include "log/console.h"
#include "onboarding/onboardingwelcome.h"
#include "platform/audiorecorder.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/securestorage.h"
#include "platform/servicesentry.h"
#include "platform/settingsstore.h"
#include "platform/systemevents.h"
#include "platform/webauthenticator.h"
#include "platform/workspace.h"
#include "selection/accessibilitymanager.h"
#include "selection/clipboardmonitor.h"
#include "selection/hotkeymanager.h"
#include "selection/islandpresenter.h"
#include "selection/menuimprover.h"
#include "selection/serviceprovider.h"
#include "settings/accountflowmodel.h"
#include "settings/generalsettingsmodel.h"
#include "settings/instructionsmodel.h"
#include "settings/settingswindowcontroller.h"
#include "settings/updatermanager.h"
#include "ui/kit/kitactions.h"

#include <QApplication>
#include <QQuickItem>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr LogTag appDelegateLog { "AppDelegate", lcApp };
constexpr LogTag applicationLog { "Application", lcApp };

// The improve shortcut's road for `corvelle --improve-selection`, with the hot keys as they
// are when the request comes (they may be gone by then).
QCoro::Task<QString> improveOnRequest(QPointer<HotKeyManager> hotKeys)
{
    if (!hotKeys)
        co_return QStringLiteral("Corvelle is not ready");
    co_return co_await hotKeys->improveOnRequest();
}

// The deep-link road's session operations, on the application's session manager.
class SupabaseDeepLinkSession : public DeepLinkSession
{
public:
    explicit SupabaseDeepLinkSession(SupabaseManager &session)
        : m_session(session)
    {
    }
    QCoro::Task<> sessionFromUrl(QUrl url, bool replaceSession) override
    {
        co_await m_session.client().sessionFromUrl(url, replaceSession);
    }
    QCoro::Task<> verifyTokenHash(QString tokenHash, QString type, bool replaceSession) override
    {
        co_await m_session.verifyOTP(tokenHash, type, replaceSession);
    }

private:
    SupabaseManager &m_session;
};

QCoro::Task<> askForAccessibility(AccessibilityManager &accessibility)
{
    co_await accessibility.requestAccessibility();
}

} // namespace

AppDelegate::AppDelegate(const Platform &platform, Services services, Options options, QObject *parent)
    : QObject(parent)
    , m_platform(platform)
    , m_services(services)
    , m_options(options)
    , m_engine(services.qml)
    , m_account { &services.state, &services.session, &services.auth, &services.prompts, platform.clock,
        options.localCodePlace }
{
    AppState *state = &m_services.state;

    // The settings tabs' models (the onboarding welcome's is QML's, on the same services).
    m_accountModel = std::make_unique<AccountFlowModel>(m_account);
    m_instructionsModel = std::make_unique<InstructionsModel>(state, &m_services.prompts);
    ClipboardMonitor *monitor = &m_services.selection;
    AccessibilityManager *accessibility = &m_services.accessibility;
    m_generalModel = std::make_unique<GeneralSettingsModel>(GeneralSettingsModel::Dependencies {
        platform.settings, state,
        [ports = platform.permissions, clock = platform.clock] {
            return new PermissionStatusChecker(ports, clock);
        },
        platform.settingsPanes, [monitor](bool enabled) { monitor->setIsEnabled(enabled); },
        [accessibility] { askForAccessibility(*accessibility); }, QCoreApplication::applicationFilePath() });
    // The shortcuts are made here, bound at start(): the Shortcuts tab records through them.
    m_hotKeys = std::make_unique<HotKeyManager>(
        HotKeyManager::Collaborators { platform.shortcuts, platform.settings, platform.clock,
            &m_services.textAccess, &m_services.island, &m_alerts },
        state);
    m_settings
        = std::make_unique<SettingsWindowController>(&m_engine, m_hotKeys.get(), platform.settingsPanes,
            SettingsWindowController::Models { state, m_accountModel.get(), m_instructionsModel.get(),
                m_generalModel.get(), &m_services.updater });

    m_deepLinkSession = std::make_unique<SupabaseDeepLinkSession>(m_services.session);
    m_deepLinks = std::make_unique<DeepLinkHandler>(*m_deepLinkSession, state, &m_alerts);
    connect(m_deepLinks.get(), &DeepLinkHandler::openSettingsRequested, this, &AppDelegate::openSettings);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::start()
{
    setupTray();
    connectScreenRequests();
    setupHotKeys();
    setupServicesEntry();
    // No dock here: the popover, island and toast are tool windows; settings and onboarding are
    // normal windows with a taskbar entry.
    setupSessionListener();
    setupLifecycleObservers();
    setupSelectionPopupObserver();
    gatherStartNotices();
    // Without onboarding to come, at once; else over the onboarding window once it is up.
    if (m_services.onboarding.isOnboardingComplete())
        tellNotices(nullptr);
    appDelegateLog.info(QStringLiteral("Launched; the selection monitor is ")
        + (m_services.selection.isEnabled() ? QStringLiteral("on") : QStringLiteral("off")));
    emit launched();
    finishLaunching();
}

void AppDelegate::setupTray()
{
    // The tray icon, its menu and the popover.
    m_tray = std::make_unique<TrayController>(&m_engine, m_platform.inputMonitor, m_options.trayHost);
    connect(m_tray.get(), &TrayController::popoverAboutToShow, AppNotifications::instance(),
        &AppNotifications::postPopoverWillShow);
    // Voice input is on the popover: what its first recording needs is readied in the background
    // when the popover first shows, not when the microphone is pressed.
    if (AudioRecorder *audio = m_platform.audioRecorder)
        connect(m_tray.get(), &TrayController::popoverAboutToShow, this, [audio] { audio->prepare(); });
    connect(m_tray.get(), &TrayController::improveSelectedTextRequested, this, &AppDelegate::improveFromMenu);
    connect(m_tray.get(), &TrayController::checkForUpdatesRequested, &m_services.updater,
        &UpdaterManager::checkForUpdates);
    connect(m_tray.get(), &TrayController::openSettingsRequested, this, [this] { m_settings->show(); });
    connect(
        m_tray.get(), &TrayController::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // Without a tray icon there is no menu to quit from: the popover offers Quit instead.
    AppNotifications *shellNotices = AppNotifications::instance();
    shellNotices->setOffersQuit(!m_tray->hasTrayIcon());
    connect(m_tray.get(), &TrayController::trayIconChanged, this,
        [this, shellNotices] { shellNotices->setOffersQuit(!m_tray->hasTrayIcon()); });
    connect(shellNotices, &AppNotifications::quit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void AppDelegate::connectScreenRequests()
{
    // Screens ask for the popover, the settings window or a closed popover.
    AppNotifications *notifications = AppNotifications::instance();
    connect(notifications, &AppNotifications::reopenPopover, this, &AppDelegate::showPopover);
    connect(notifications, &AppNotifications::openSettings, this, &AppDelegate::openSettings);
    connect(notifications, &AppNotifications::closePopover, m_tray.get(), &TrayController::closePopover);
    connect(KitActions::instance(), &KitActions::openSettingsRequested, this, &AppDelegate::openSettings);
}

std::function<void()> AppDelegate::signInRequest()
{
    QPointer<AppDelegate> self(this);
    return [self] {
        if (!self)
            return;
        self->m_services.state.setPendingSettingsTab(0);
        self->openSettings();
    };
}

void AppDelegate::setupHotKeys()
{
    QPointer<AppDelegate> self(this);
    m_hotKeys->onVoiceHotkeyPressed = [self] {
        if (self)
            self->handleVoiceHotkey();
    };
    m_hotKeys->onSignInRequested = signInRequest();
    m_hotKeys->setupHotKeys();
}

void AppDelegate::setupServicesEntry()
{
    // Already holding the bus name when main() could take it.
    m_serviceProvider = std::make_unique<ServiceProvider>(ServiceProvider::Collaborators {
        m_platform.servicesEntry, &m_services.accessibility, m_platform.accessibility, m_platform.clipboard,
        m_platform.workspace, m_platform.clock, &m_services.prompts, &m_services.state, &m_services.toast });
    m_serviceProvider->onSignInRequested = signInRequest();
    QPointer<HotKeyManager> hotKeys(m_hotKeys.get());
    m_platform.servicesEntry->setSelectionHandler([hotKeys] { return improveOnRequest(hotKeys); });
    m_serviceProvider->start();
}

void AppDelegate::setupSessionListener()
{
    // A session that the service no longer accepts ends without the user asking: the Account
    // tab says so where they sign in again (onboarding, not done yet, has its own sign-in). The
    // note goes with the next sign-in.
    connect(&m_services.session, &SupabaseManager::sessionRefused, this, [this] {
        if (!m_services.onboarding.isOnboardingComplete())
            return;
        m_services.state.flows()->setAuthLinkError(SessionRefusedMessage);
        m_services.state.setPendingSettingsTab(0);
        openSettings();
    });
    connect(&m_services.session, &SupabaseManager::isAuthenticatedChanged, this, [this] {
        if (m_services.session.isAuthenticated())
            m_services.state.flows()->setAuthLinkError({});
    });
    // The stored session's read finds whether there is a keychain at all. Without one every
    // start is signed out, so each start says why, as soon as it is known.
    if (SecureStorage *storage = m_platform.secureStorage)
        connect(storage, &SecureStorage::hasKeychainChanged, this, [this, storage] {
            if (storage->hasKeychain() || std::exchange(m_toldNoKeychain, true))
                return;
            appDelegateLog.info(u"No keychain on this desktop: the sign-in is kept only while Corvelle runs");
            if (!m_services.onboarding.isOnboardingComplete() && !m_onboardingWindow)
                m_notices.append({ NoKeychainTitle, AuthService::NoKeychainNotice });
            else
                tell(NoKeychainTitle, AuthService::NoKeychainNotice, m_onboardingWindow.get());
        });
    m_services.session.startAuthListener();
}

void AppDelegate::gatherStartNotices()
{
    // Each said once per installation, never as a second alert beside another: a start must
    // not put windows in front of the user's work every time.
    SettingsStore *settings = m_platform.settings;
    const auto firstTime = [settings](const QString &key) {
        if (!settings)
            return true;
        const bool first = !settings->boolValue(key);
        settings->setValue(key, true);
        return first;
    };
    if (!m_tray->hasTrayIcon())
        appDelegateLog.info(u"No system tray: the popover opens when Corvelle is started again");
    if (!m_tray->hasTrayIcon() && firstTime(NoTrayExplainedKey)) {
        QString text = QStringLiteral(
            "Your desktop shows no tray icons, so Corvelle has no icon to click. Start Corvelle "
            "again (from the applications menu or by running corvelle) to open its window, "
            "where you can also quit it. Selecting text still brings up the improve banner, "
            "and %1 improves the selected text.")
                           .arg(m_hotKeys->shortcutText(HotKeyManager::ImproveText));
        if (m_tray->followsTrays())
            text += QStringLiteral(" If a panel with a tray starts later, the icon appears there.");
        m_notices.append({ QStringLiteral("Corvelle is running"), text });
    }
    if (m_options.waylandNotice && !(settings && settings->boolValue(WaylandNoticeShownKey))) {
        // A line in the popover, counted as said once the popover has shown it. (Where the
        // global shortcuts miss native windows, the popover's footer says how to bind the command.)
        AppNotifications *notifications = AppNotifications::instance();
        notifications->setNotice(WaylandNotice);
        connect(notifications, &AppNotifications::popoverWillShow, this, [notifications, settings] {
            if (settings && notifications->notice() == WaylandNotice)
                settings->setValue(WaylandNoticeShownKey, true);
        });
    }
}

void AppDelegate::prepareWindows()
{
    if (m_tray)
        m_tray->preparePopover();
}

QCoro::Task<> AppDelegate::tell(QString title, QString text, QWindow *over)
{
    const QStringList buttons { QStringLiteral("OK") };
    co_await m_alerts.present(title, text, buttons, over);
}

QCoro::Task<> AppDelegate::finishLaunching()
{
    QPointer<AppDelegate> self(this);
    co_await m_services.auth.migrateLegacyTokensIfNeeded();
    if (!self)
        co_return;
    if (m_services.onboarding.isOnboardingComplete()) {
        co_await m_services.accessibility.checkAccessibilityPermission();
    } else {
        showOnboardingWindow();
        // Above the onboarding window, which would otherwise open over them.
        tellNotices(m_onboardingWindow.get());
    }
}

void AppDelegate::tellNotices(QWindow *over)
{
    const QList<std::pair<QString, QString>> notices = std::exchange(m_notices, {});
    for (const auto &[title, text] : notices)
        tell(title, text, over);
}

void AppDelegate::setupLifecycleObservers()
{
    SupabaseManager *session = &m_services.session;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [session](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            session->handleAppDidBecomeActive();
        else if (state == Qt::ApplicationInactive)
            session->handleAppWillResignActive();
    });
    if (SystemEvents *events = m_platform.systemEvents) {
        connect(events, &SystemEvents::didWake, this, [session] { session->handleWakeFromSleep(); });
        // The machine's end ends us as Quit does: the user's clipboard goes back and is kept.
        connect(
            events, &SystemEvents::shuttingDown, qApp,
            [] {
                applicationLog.info(u"Ending: the machine is shutting down");
                QCoreApplication::quit();
            },
            Qt::QueuedConnection);
        if (!events->start())
            appDelegateLog.info(u"Wake events are not available (no system bus or logind)");
    }
    appDelegateLog.info(u"Lifecycle observers registered");
}

void AppDelegate::setupSelectionPopupObserver()
{
    SettingsStore *settings = m_platform.settings;
    ClipboardMonitor *monitor = &m_services.selection;
    monitor->setIsEnabled(SharedSettings::showSelectionPopup(*settings));
    connect(settings, &SettingsStore::changed, this, [settings, monitor](const QString &key) {
        if (key != SharedSettings::showSelectionPopupKey)
            return;
        const bool enabled = SharedSettings::showSelectionPopup(*settings);
        if (enabled != monitor->isEnabled())
            monitor->setIsEnabled(enabled);
    });
}

void AppDelegate::showOnboardingWindow()
{
    if (!m_onboardingWindow) {
        m_onboardingWindow = std::make_unique<OnboardingWindow>(&m_engine);
        connect(m_onboardingWindow.get(), &OnboardingWindow::closeRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
        connect(m_onboardingWindow.get(), &OnboardingWindow::completed, this,
            &AppDelegate::handleOnboardingComplete);
    }
    m_isClosingOnboarding = false;
    m_onboardingWindow->show();
    m_onboardingWindow->raise();
    m_onboardingWindow->requestActivate();
}

void AppDelegate::handleOnboardingComplete()
{
    if (m_isClosingOnboarding)
        return;
    m_isClosingOnboarding = true;
    closeOnboardingWindow();
}

void AppDelegate::closeOnboardingWindow()
{
    if (!m_onboardingWindow || !m_onboardingWindow->isVisible())
        return;
    // Hidden, not closed: its close button would quit the application.
    m_onboardingWindow->hide();
    m_services.accessibility.checkAccessibilityPermission();
    m_platform.clock->singleShot(PopoverAfterOnboarding, this, [this] { showPopover(); });
}

void AppDelegate::quit()
{
    m_services.selection.stopMonitoring();
    m_services.session.stopAuthListener();
}

void AppDelegate::showPopover()
{
    if (m_tray)
        m_tray->showPopover();
}

void AppDelegate::handleVoiceHotkey()
{
    showPopover();
    m_platform.clock->singleShot(VoiceAfterPopover, AppNotifications::instance(),
        [] { AppNotifications::instance()->postStartVoiceRecording(); });
}

void AppDelegate::openUrls(const QStringList &uris)
{
    if (uris.isEmpty())
        return;
    // The browser's return to a sign-in this client started.
    if (m_platform.webAuth && m_platform.webAuth->deliverCallback(QUrl(uris.constFirst()))) {
        appDelegateLog.info(QStringLiteral("Received URL: ") + DeepLinkHandler::describe(uris.constFirst())
            + QStringLiteral(" (sign-in callback)"));
        return;
    }
    m_deepLinks->openUrls(uris);
}

void AppDelegate::openSettings()
{
    appDelegateLog.debug(u"openSettings called");
    if (m_tray)
        m_tray->closePopover();
    m_settings->show();
}

QCoro::Task<> AppDelegate::improveFromMenu()
{
    // The menu is gone; wait until the window the text is in has the focus again.
    QPointer<AppDelegate> self(this);
    Workspace *workspace = m_platform.workspace;
    const qint64 ownPid = qint64(::getpid());
    for (int i = 0; i < 50; ++i) {
        const std::optional<WindowInfo> active = workspace ? workspace->activeWindow() : std::nullopt;
        if (active && active->pid != ownPid)
            break;
        co_await m_platform.clock->sleep(20ms);
        if (!self)
            co_return;
    }
    co_await m_services.menuImprover.improveSelectedText();
}
