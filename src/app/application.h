#pragma once

#include "app/appdelegate.h"
#include "app/updatermanager.h"
#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/audiorecordingmanager.h"
#include "core/auth/appstatesink.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "core/historyservice.h"
#include "core/onboardingmanager.h"
#include "core/promptservice.h"
#include "core/sharedlookup.h"
#include "island/floatingislandwindowcontroller.h"
#include "island/quickislandpanel.h"
#include "island/selectiontextaccess.h"
#include "platform/linux/linuxplatform.h"
#include "selection/accessibilitymanager.h"
#include "selection/clipboardmonitor.h"
#include "selection/islandpresenter.h"
#include "selection/overlaywindowcontroller.h"

#include <QStringList>

#include <memory>

struct Config;

// The application's objects, owned in one place. Declaration order is construction order: each
// member takes its collaborators, as constructor arguments, from the members above it. They go
// in reverse order, so the shell's windows and QML engine go first and the platform last; the
// island's views go before all of them (they read the island controller's model).
//
// One per process, made by main() once this process holds the single-instance bus name, after
// the QApplication and destroyed before it. Main thread only.
class Application
{
public:
    // `claimed` holds the bus name already (main() hands a second start over instead).
    Application(std::unique_ptr<LinuxPlatform> claimed, const Config &config, AppDelegate::Options options);
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    const Platform &platform() const { return m_platform->ports(); }
    AppDelegate &shell() { return m_shell; }

    // Makes the island's window ahead of time (so its first showing is quick), then launches the
    // shell on the next turn of the event loop and hands it `uris`. Call once.
    void start(const QStringList &uris);

private:
    // Every port: X11, AT-SPI, D-Bus, the keychain, settings, the clock. Installed as
    // Platform::current() for what QML instantiates.
    const std::unique_ptr<LinuxPlatform> m_platform;
    Platform::Installation m_installedPlatform;

    // The backend and the signed-in state.
    APIClient m_api;
    AppState m_state;
    AppStateSessionSink m_sessionSink;
    SupabaseManager m_session;
    AuthService m_auth;

    // What the screens ask the backend and the desktop for.
    PromptService m_prompts;
    HistoryService m_history;
    OnboardingManager m_onboarding;
    AudioRecordingManager m_recordings;
    UpdaterManager m_updater;

    // Reading and writing the user's selection, and the toast that reports on it.
    AccessibilityManager m_accessibility;
    SelectionTextAccess m_textAccess;
    OverlayWindowController m_overlay;
    OverlayStatusToast m_toast;

    // The island, and the selection monitor that brings it up.
    QuickIslandPanel m_islandPanel;
    FloatingIslandWindowController m_island;
    ClipboardMonitor m_selection;
    ControllerIslandPresenter m_islandPresenter;

    // What QML reaches without constructor arguments: the QML singletons and the services of
    // the view models that QML instantiates (see SharedLookup).
    SharedLookup<AppState> m_stateLookup { m_state };
    SharedLookup<OnboardingManager> m_onboardingLookup { m_onboarding };
    SharedLookup<AudioRecordingManager> m_recordingsLookup { m_recordings };
    SharedLookup<UpdaterManager> m_updaterLookup { m_updater };
    SharedLookup<PromptService> m_promptsLookup { m_prompts };
    SharedLookup<HistoryService> m_historyLookup { m_history };
    SharedLookup<AccessibilityManager> m_accessibilityLookup { m_accessibility };

    // The shell: tray, popover, settings and onboarding windows, shortcuts, services entry.
    AppDelegate m_shell;
};
