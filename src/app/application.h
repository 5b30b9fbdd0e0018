#pragma once

#include "app/appdelegate.h"
#include "app/displaysession.h"
#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/audiorecordingmanager.h"
#include "core/auth/appstatesink.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "core/historyservice.h"
#include "core/onboardingmanager.h"
#include "core/promptservice.h"
#include "core/serviceroute.h"
#include "core/sharedlookup.h"
#include "island/controllerislandpresenter.h"
#include "island/floatingislandwindowcontroller.h"
#include "island/quickislandpanel.h"
#include "platform/linux/dbustrayhost.h"
#include "platform/linux/linuxplatform.h"
#include "selection/accessibilitymanager.h"
#include "selection/clipboardmonitor.h"
#include "selection/menuimprover.h"
#include "selection/overlaywindowcontroller.h"
#include "selection/selectiontextaccess.h"
#include "settings/updatermanager.h"

#include <QQmlEngine>
#include <QStringList>

#include <chrono>

#include <memory>

struct Config;

// The application's objects, owned in one place. Declaration order is construction order: each
// member takes its collaborators, as constructor arguments, from the members above it. They go
// in reverse order, so the shell's windows go first and the QML engine and platform last; the
// island's views go before all of them (they read the island controller's model).
//
// One per process, made by main() once this process holds the single-instance bus name, after
// the QApplication and destroyed before it. Main thread only.
class Application
{
public:
    // `claimed` holds the bus name already (main() hands a second start over instead). `router`
    // (it must outlive us; null: none) says where each request that stands for the local
    // service goes.
    Application(std::unique_ptr<LinuxPlatform> claimed, const Config &config, const ServiceRouter *router,
        AppDelegate::Options options);
    ~Application();
    Application(const Application &) = delete;
    // At the end, before anything goes: the user's content displaced by a road still under
    // way goes back on the clipboard, and what we hold there is kept past our end.
    void settleClipboard();
    Application &operator=(const Application &) = delete;

    const Platform &platform() const { return m_platform->ports(); }
    AppDelegate &shell() { return m_shell; }

    // The platform road for the session: native Wayland windows need the Wayland ports.
    static LinuxPlatform::Session platformSession(const DisplaySession &display);

    // Picks Qt Quick's renderer: the software one unless CORVELLE_RENDERER=gpu (Qt's default
    // hardware path) or Qt's own QT_QUICK_BACKEND says otherwise. Before the QApplication.
    static void chooseRenderer();

    // The windows' QML is built this long after the tray icon is up.
    static constexpr std::chrono::milliseconds WindowsAfterTray { 50 };

    // Launches the shell (the tray icon, the shortcuts, the session) on the next turn of the
    // event loop and hands it `uris`; then builds the island (rendered once off screen, so its
    // first showing paints at once), the toast and the popover. Call once.
    void start(const QStringList &uris);

private:
    // Builds the next window, each on its own turn of the event loop.
    void prepareWindows(int step);

    // Every port: X11, AT-SPI, D-Bus, the keychain, settings, the clock. Installed as
    // Platform::current() for what QML instantiates.
    const std::unique_ptr<LinuxPlatform> m_platform;
    Platform::Installation m_installedPlatform;

    // The one QML engine of every window. It goes after all of them.
    QQmlEngine m_qml;

    // The backend and the signed-in state, reached through one network access that checks
    // the local service before each request (the update check uses it too).
    RoutedNetworkAccess m_network;
    APIClient m_api;
    AppState m_state;
    AppStateSessionSink m_sessionSink;
    SupabaseManager m_session;
    AuthService m_auth;

    // Reading and writing the user's selection, and the toast that reports on it.
    AccessibilityManager m_accessibility;
    SelectionTextAccess m_textAccess;
    OverlayWindowController m_overlay;
    OverlayStatusToast m_toast;

    // What the screens ask the backend and the desktop for.
    PromptService m_prompts;
    HistoryService m_history;
    OnboardingManager m_onboarding;
    AudioRecordingManager m_recordings;
    UpdaterManager m_updater;

    // The tray menu's "Improve Selected Text".
    MenuImprover m_menuImprover;

    // The island, and the selection monitor that brings it up.
    QuickIslandPanel m_islandPanel;
    FloatingIslandWindowController m_island;
    ControllerIslandPresenter m_islandPresenter;
    ClipboardMonitor m_selection;

    // What QML reaches without constructor arguments: the QML singletons and the services of
    // the view models that QML instantiates (see SharedLookup).
    SharedLookup<AppState> m_stateLookup { m_state };
    SharedLookup<OnboardingManager> m_onboardingLookup { m_onboarding };
    SharedLookup<AudioRecordingManager> m_recordingsLookup { m_recordings };
    SharedLookup<UpdaterManager> m_updaterLookup { m_updater };
    SharedLookup<PromptService> m_promptsLookup { m_prompts };
    SharedLookup<HistoryService> m_historyLookup { m_history };
    SharedLookup<AccessibilityManager> m_accessibilityLookup { m_accessibility };

    // Whether the desktop has a tray, followed while we run (a panel may start after us).
    DBusTrayHost m_trayHost;

    // The shell: tray, popover, settings and onboarding windows, shortcuts, services entry.
    AppDelegate m_shell;
};
