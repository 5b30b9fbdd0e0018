/*
 * Builds the test composition in two phases: the constructor only makes the ports and the backend
 * process, and setUp() signs the test user in, checks the accessibility bus, installs the ports
 * into Platform and only then creates the client, state and improve objects. setUp() must succeed
 * before lastImprovedText() is called, since that reads through the API client it creates. Each
 * early return in setUp() leaves the later unique_ptr members null.
 */
#pragma once

// The composition the end-to-end tests run against, built as the application builds it: the
// Linux platform ports, the development backend on a loopback port with a signed-in test user,
// and the shared objects of the improve roads on top. Needs corvelle_use_devbackend(<target>),
// the fixture application (CORVELLE_FIXTURE_PATH) and a QML plugin import in the test.

#include "devbackendprocess.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "island/selectiontextaccess.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/dbusservicesentry.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11permissions.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xtestkeysynth.h"
#include "platform/platform.h"
#include "selection/accessibilitymanager.h"
#include "selection/overlaywindowcontroller.h"
#include "selection/serviceprovider.h"

#include <QCoroTask>
#include <QTest>

#include <memory>

class E2EEnvironment
{
public:
    static inline const QString UserEmail = QStringLiteral("e2e-user@example.com");
    static inline const QString UserPassword = QStringLiteral("password-1");

    // Members are built in declaration order, so clock must stay declared above keys and
    // workspace, or they would receive an unconstructed clock.
    E2EEnvironment() : keys(clock), workspace(clock) {}

    // Empty when everything is up and the test user is signed in, else what failed.
    QString setUp()
    {
        if (!backend.isReady())
            return backend.errorString();
        QJsonObject session = backend.signIn(UserEmail, UserPassword);
        // An empty sign-in session falls back to creating a confirmed account with the same
        // credentials.
        if (session.isEmpty())
            session = backend.signUpConfirmed(UserEmail, UserPassword);
        const QString token = session.value(QStringLiteral("access_token")).toString();
        const QJsonObject user = session.value(QStringLiteral("user")).toObject();
        // Only the token is checked; a session without a user object still passes and leaves the
        // user id empty below.
        if (token.isEmpty())
            return QStringLiteral("the test user could not sign in");
        // Both tasks are awaited synchronously, and isTrusted() is asked only if enable()
        // succeeded.
        if (!QCoro::waitFor(accessibility.enable()) || !QCoro::waitFor(accessibility.isTrusted()))
            return QStringLiteral("the accessibility bus is not available");

        platform.settings = &settings;
        platform.secureStorage = &secureStorage;
        platform.clock = &clock;
        platform.permissions = &permissions;
        platform.clipboard = &clipboard;
        platform.keys = &keys;
        platform.accessibility = &accessibility;
        platform.workspace = &workspace;
        platform.servicesEntry = &servicesEntry;
        platform.settingsPanes = &settingsPanes;
        // platform holds addresses of the members above, so those members must outlive any use of
        // the installed ports.
        Platform::install(platform);

        api = std::make_unique<APIClient>(backend.baseUrl(), nullptr, &clock);
        api->setAccessToken(token);
        appState = std::make_unique<AppState>(&settings, &clock, api.get());
        appState->setUser(User{user.value(QStringLiteral("id")).toString(), UserEmail});
        // Waits up to 5000 ms for the signed-in state to show, instead of assuming setUser takes
        // effect at once.
        if (!QTest::qWaitFor([this] { return appState->isAuthenticated(); }, 5000))
            return QStringLiteral("the state did not sign in");
        // Order matters: prompts needs api and appState, toast dereferences overlay, and
        // textAccess dereferences accessibilityManager.
        prompts = std::make_unique<PromptService>(api.get(), appState.get(), &clock);
        accessibilityManager = std::make_unique<AccessibilityManager>(platform);
        overlay = std::make_unique<OverlayWindowController>(clock, &workspace);
        toast = std::make_unique<OverlayStatusToast>(*overlay);
        textAccess = std::make_unique<SelectionTextAccess>(*accessibilityManager, workspace, clipboard, &permissions);
        prompts->setTextAccess(textAccess.get());
        prompts->setStatusToast(toast.get());
        return {};
    }

    // The backend's most recent improvement for the test user (what it wrote back).
    QString lastImprovedText()
    {
        // Dereferences the stored access token, so it needs the token that setUp() set.
        const DevHttpReply reply = backend.api("GET", QStringLiteral("/api/v1/usage/history?limit=1&offset=0"), {},
                                               *api->accessToken());
        // With no history, at(0) yields an undefined value and the result is an empty string.
        return reply.json().value(QStringLiteral("history")).toArray().at(0).toObject()
            .value(QStringLiteral("output_text")).toString();
    }

    DevBackendProcess backend;
    SystemClock clock;
    QtClipboard clipboard;
    XTestKeySynth keys;
    AtSpiAccessibility accessibility;
    X11Workspace workspace;
    X11Permissions permissions;
    MemorySettingsStore settings;
    MemorySecureStorage secureStorage;
    FakeSettingsPanes settingsPanes;
    DBusServicesEntry servicesEntry;
    Platform platform;

    // These stay null until setUp() reaches them; destruction runs in reverse declaration order,
    // so textAccess and toast go before the objects they refer to.
    std::unique_ptr<APIClient> api;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PromptService> prompts;
    std::unique_ptr<AccessibilityManager> accessibilityManager;
    std::unique_ptr<OverlayWindowController> overlay;
    std::unique_ptr<OverlayStatusToast> toast;
    std::unique_ptr<SelectionTextAccess> textAccess;
};
