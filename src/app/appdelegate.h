#pragma once

#include "core/sharedlookup.h"
#include "selection/alertpresenter.h"
#include "settings/accountflowmodel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

#include <functional>
#include <memory>

class AccessibilityManager;
class AccountFlowModel;
class AppState;
class AuthService;
class ClipboardMonitor;
class DeepLinkHandler;
class DeepLinkSession;
class GeneralSettingsModel;
class HotKeyManager;
class InstructionsModel;
class IslandPresenter;
class MenuImprover;
class OnboardingManager;
class OnboardingWindow;
class PromptService;
class ServiceProvider;
class SettingsWindowController;
class TrayController;
class TrayHost;
class StatusToast;
class SupabaseManager;
class TextAccess;
class UpdaterManager;
struct Platform;

// The application shell: builds the tray, the shortcuts, the services entry and the session
// observers at launch, answers re-opening, deep links, the voice shortcut and the end of
// onboarding, and stops the selection monitor and the session listener at shut-down. Owns the
// windows of the tray, settings and onboarding and the settings models. Main
// thread only; one per process, the last member of Application.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds PopoverAfterOnboarding { 500 };
    static constexpr std::chrono::milliseconds VoiceAfterPopover { 300 };
    // Set once the user was told that there is no tray icon, and once the popover showed the
    // Wayland notice: neither is said again.
    static inline const QString NoTrayExplainedKey = QStringLiteral("noTrayExplained");
    static inline const QString WaylandNoticeShownKey = QStringLiteral("waylandNoticeShown");
    static inline const QString WaylandNotice = QStringLiteral(
        "Wayland session: where an app does not let Corvelle type, the rewrite waits for Copy.");
    static inline const QString NoKeychainTitle = QStringLiteral("No keychain");
    static inline const QString SessionRefusedMessage
        = QStringLiteral("You were signed out: the service no longer accepts your session. Sign in again "
                         "to go on improving text.");

    struct Options
    {
        // The session is Wayland and we run through XWayland: say what that means, once per
        // installation, in the popover.
        bool waylandNotice = false;
        // Whether and when the desktop has a tray; null: Qt's own probe, once at start.
        TrayHost *trayHost = nullptr;
        // Where the e-mailed codes are when the service sends none; empty: e-mailed.
        QString localCodePlace;
    };

    // The application's objects the shell works with; none is owned, all outlive the shell.
    struct Services
    {
        AppState &state;
        SupabaseManager &session;
        AuthService &auth;
        PromptService &prompts;
        OnboardingManager &onboarding;
        UpdaterManager &updater;
        AccessibilityManager &accessibility;
        // The selection as the improve roads read and write it.
        TextAccess &textAccess;
        ClipboardMonitor &selection;
        IslandPresenter &island;
        StatusToast &toast;
        // The tray menu's "Improve Selected Text".
        MenuImprover &menuImprover;
        // The QML engine of every window.
        QQmlEngine &qml;
    };

    AppDelegate(const Platform &platform, Services services, Options options, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence, in its order. Call once, with the event loop running or about to.
    // It loads no QML: the tray icon comes up first.
    void start();
    // Builds the popover ahead of its first showing. After start().
    void prepareWindows();
    // The application is quitting: stops the selection monitor and the session listener.
    void quit();
    // Links handed to us (the first is handled; OAuth callbacks go to the running sign-in).
    void openUrls(const QStringList &uris);
    void handleVoiceHotkey();
    // Opens the settings window (after a deep link, or from the tray and the kit's buttons).
    void openSettings();
    // Also what another start of the application without arguments does.
    void showPopover();

    TrayController *tray() const { return m_tray.get(); }
    HotKeyManager *hotKeyManager() const { return m_hotKeys.get(); }
    SettingsWindowController *settingsWindow() const { return m_settings.get(); }
    OnboardingWindow *onboardingWindow() const { return m_onboardingWindow.get(); }
    QQmlEngine *engine() { return &m_engine; }

signals:
    // The tray icon (or its absence) and the selection monitor are set up.
    void launched();

private:
    // start()'s steps, in order.
    void setupTray();
    void connectScreenRequests();
    void setupHotKeys();
    void setupServicesEntry();
    void setupSessionListener();
    void gatherStartNotices();
    // What a request to sign in does: the settings window on the Account tab.
    std::function<void()> signInRequest();
    void setupLifecycleObservers();
    void setupSelectionPopupObserver();
    void showOnboardingWindow();
    void handleOnboardingComplete();
    void closeOnboardingWindow();
    QCoro::Task<> finishLaunching();
    QCoro::Task<> improveFromMenu();
    QCoro::Task<> tell(QString title, QString text, QWindow *over);
    // The notices about the desktop gathered at start, told once the first window is up.
    void tellNotices(QWindow *over);

    const Platform &m_platform;
    Services m_services;
    Options m_options;
    QQmlEngine &m_engine;
    // The account services of the Account tab and of the onboarding welcome, which QML makes
    // and which finds them through the lookup.
    AccountFlowModel::Dependencies m_account;
    SharedLookup<AccountFlowModel::Dependencies> m_accountLookup { m_account };
    MessageBoxAlerts m_alerts;
    QList<std::pair<QString, QString>> m_notices;
    std::unique_ptr<AccountFlowModel> m_accountModel;
    std::unique_ptr<InstructionsModel> m_instructionsModel;
    std::unique_ptr<GeneralSettingsModel> m_generalModel;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<HotKeyManager> m_hotKeys;
    std::unique_ptr<ServiceProvider> m_serviceProvider;
    std::unique_ptr<OnboardingWindow> m_onboardingWindow;
    std::unique_ptr<SettingsWindowController> m_settings;
    std::unique_ptr<DeepLinkSession> m_deepLinkSession;
    std::unique_ptr<DeepLinkHandler> m_deepLinks;
    bool m_isClosingOnboarding = false;
    bool m_toldNoKeychain = false;
};
