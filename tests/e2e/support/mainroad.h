#pragma once

// The one end-to-end composition, built as the application builds it, for the X11 suites and
// the benchmark: the real Linux ports installed into Platform, a backend client on the
// development backend with a signed-in user, the prompt service with its status toast, the
// island's controller with its real panel, the selection monitor, the hot keys and the
// services entry (which the services road starts).

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/onboardingmanager.h"
#include "core/promptservice.h"
#include "core/records.h"
#include "island/controllerislandpresenter.h"
#include "island/floatingislandviewmodel.h"
#include "island/floatingislandwindowcontroller.h"
#include "island/quickislandpanel.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/dbusservicesentry.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11permissions.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xgrabshortcuts.h"
#include "platform/linux/xi2inputmonitor.h"
#include "platform/linux/xtestkeysynth.h"
#include "platform/platform.h"
#include "selection/accessibilitymanager.h"
#include "selection/alertpresenter.h"
#include "selection/clipboardmonitor.h"
#include "selection/hotkeymanager.h"
#include "selection/menuimprover.h"
#include "selection/overlaywindowcontroller.h"
#include "selection/selectiontextaccess.h"
#include "stepceiling.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

// What the development backend writes for `text` with the default skill and model: the rewrite
// a road is expected to put in place (empty if the backend gave none). `Backend` is a
// DevBackendProcess. A busy machine's backend answers in seconds: asked while an island waits
// for its Improve, the island's quiet interval may end first.
template <typename Backend>
QString expectedRewrite(Backend &backend, const QString &token, const QString &text)
{
    const PromptRequest request = makePromptRequest(text, "auto", "general", true);
    return backend.api("POST", "/api/v1/prompts/generate", request.toJson(), token, StepCeilingMs)
        .json()
        .value("improved_text")
        .toString();
}

// Counts what the road asks of the accessibility bus and the key synthesizer.
class CountingAccessibility : public Accessibility
{
public:
    explicit CountingAccessibility(Accessibility &inner)
        : m_inner(inner)
    {
        m_release.setSingleShot(true);
    }
    int focusQueries = 0;
    // From hold() to release() every selection read waits before it asks, as the answer of an
    // application on a busy machine comes late; `waiting` counts the reads held now.
    int waiting = 0;
    void hold() { m_held = true; }
    void release()
    {
        if (std::exchange(m_held, false))
            m_release.start(0);
    }
    QCoro::Task<bool> isTrusted() override { return m_inner.isTrusted(); }
    QCoro::Task<bool> enable() override { return m_inner.enable(); }
    QCoro::Task<std::optional<AccessibleRef>> focusedElement(qint64 pid) override
    {
        ++focusQueries;
        return m_inner.focusedElement(pid);
    }
    QCoro::Task<std::optional<AccessibleRef>> elementAt(qint64 pid, QPoint pos) override
    {
        return m_inner.elementAt(pid, pos);
    }
    QCoro::Task<std::optional<AccessibleRole>> role(AccessibleRef e) override { return m_inner.role(e); }
    // Every selection read, in order (which reader served a gesture).
    QList<SelectionRead> reads;
    // Every selection read finds nothing, as in an application whose selection the bus does not
    // give (its text is still read): the roads read it by a copy.
    bool blind = false;
    QCoro::Task<SelectionRead> readSelection(AccessibleRef e) override
    {
        if (m_held) {
            ++waiting;
            co_await qCoro(&m_release, &QTimer::timeout);
            --waiting;
        }
        SelectionRead read = co_await m_inner.readSelection(e);
        if (blind)
            read = SelectionRead { read.role, read.focused };
        reads << read;
        co_return read;
    }
    QCoro::Task<bool> supportsTextSelection(AccessibleRef e) override
    {
        return m_inner.supportsTextSelection(e);
    }
    QCoro::Task<std::optional<QString>> selectedText(AccessibleRef e) override
    {
        return m_inner.selectedText(e);
    }
    QCoro::Task<std::optional<TextRange>> selectedRange(AccessibleRef e) override
    {
        return m_inner.selectedRange(e);
    }
    QCoro::Task<std::optional<QString>> text(AccessibleRef e, TextRange r) override
    {
        return m_inner.text(e, r);
    }
    QCoro::Task<std::optional<QString>> composedText(AccessibleRef e) override
    {
        return m_inner.composedText(e);
    }
    QCoro::Task<bool> setSelectedRange(AccessibleRef e, TextRange r) override
    {
        return m_inner.setSelectedRange(e, r);
    }
    QCoro::Task<bool> replaceSelectedText(AccessibleRef e, QString t) override
    {
        return m_inner.replaceSelectedText(e, t);
    }

private:
    Accessibility &m_inner;
    bool m_held = false;
    QTimer m_release; // its timeout lets the held reads go on
};

class CountingKeySynth : public KeySynth
{
public:
    explicit CountingKeySynth(KeySynth &inner)
        : m_inner(inner)
    {
    }
    QList<EditChord> asked;
    QCoro::Task<ChordOutcome> post(EditChord chord) override
    {
        asked << chord;
        return m_inner.post(chord);
    }

private:
    KeySynth &m_inner;
};

// Tells when the road asks which window is active (the selection check's first step).
class ObservedWorkspace : public Workspace
{
public:
    explicit ObservedWorkspace(Workspace &inner)
        : m_inner(inner)
    {
    }
    std::function<void()> onActiveWindow;
    std::optional<WindowInfo> activeWindow() override
    {
        if (onActiveWindow)
            onActiveWindow();
        return m_inner.activeWindow();
    }
    std::optional<WindowHit> windowAt(QPoint pos) override { return m_inner.windowAt(pos); }
    bool windowExists(quint64 id) override { return m_inner.windowExists(id); }
    QCoro::Task<bool> activate(WindowInfo window) override { return m_inner.activate(window); }
    bool openUrl(const QUrl &url) override { return m_inner.openUrl(url); }
    QRect availableGeometry() override { return m_inner.availableGeometry(); }
    std::optional<quint64> fullScreenActiveWindow() override { return m_inner.fullScreenActiveWindow(); }
    bool hasCompositor() override { return m_inner.hasCompositor(); }

private:
    Workspace &m_inner;
};

// The island controller as the road sees it, with a record of each showing and its time.
class RecordingIsland : public IslandPresenter
{
public:
    struct Showing
    {
        QString text;
        std::chrono::milliseconds autoHide { 0 };
        qint64 atMs = 0; // on `elapsed`
    };
    explicit RecordingIsland(IslandPresenter &inner)
        : m_inner(inner)
    {
        elapsed.start();
    }

    QElapsedTimer elapsed;
    QList<Showing> showings;
    QList<std::optional<TextSource>> sources;
    std::function<void()> onShowing; // before the controller shows the island
    std::function<void()> onShow; // after

    void show(
        const QString &text, std::chrono::milliseconds autoHide, std::optional<TextSource> source) override
    {
        if (onShowing)
            onShowing();
        showings << Showing { text, autoHide, elapsed.elapsed() };
        sources << source;
        m_inner.show(text, autoHide, source);
        if (onShow)
            onShow();
    }
    void showAndGenerate(const QString &text, std::optional<TextSource> source) override
    {
        showings << Showing { text, 0ms, elapsed.elapsed() };
        sources << source;
        m_inner.showAndGenerate(text, source);
        if (onShow)
            onShow();
    }
    void whenHidden(QObject *receiver, std::function<void()> then) override
    {
        m_inner.whenHidden(receiver, std::move(then));
    }
    bool holdsKeyboard() const override { return m_inner.holdsKeyboard(); }
    bool isWorking() const override { return m_inner.isWorking(); }
    std::optional<TextSource> shownSource() const override { return m_inner.shownSource(); }

private:
    IslandPresenter &m_inner;
};

// Everything on the road, built once per process (Platform is installed once).
struct MainRoad
{
    SystemClock clock;
    MemorySettingsStore settings;
    MemorySecureStorage secureStorage;
    FakeSettingsPanes settingsPanes;
    DBusServicesEntry servicesEntry;
    QtClipboard clipboard;
    AtSpiAccessibility realA11y;
    CountingAccessibility a11y { realA11y };
    // The selection monitor's own view of the bus (counted above too): a test can hold its
    // reads alone.
    CountingAccessibility monitorA11y { static_cast<Accessibility &>(a11y) };
    XTestKeySynth realKeys { clock, &realA11y };
    CountingKeySynth keys { realKeys };
    X11Workspace realWorkspace { clock };
    ObservedWorkspace workspace { realWorkspace };
    XI2InputMonitor input;
    XGrabShortcuts shortcuts;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<AppState> state;
    X11Permissions permissions;
    std::unique_ptr<AccessibilityManager> gateway;
    std::unique_ptr<SelectionTextAccess> textAccess;
    std::unique_ptr<OnboardingManager> onboarding;
    std::unique_ptr<PromptService> prompts;
    std::unique_ptr<QuickIslandPanel> panel;
    std::unique_ptr<FloatingIslandWindowController> controller;
    std::unique_ptr<ControllerIslandPresenter> presenter;
    std::unique_ptr<RecordingIsland> island;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<HotKeyManager> hotkeys;
    std::unique_ptr<OverlayWindowController> overlay;
    std::unique_ptr<OverlayStatusToast> toast;
    std::unique_ptr<MenuImprover> menuImprover;
    MessageBoxAlerts alerts;

    explicit MainRoad(const QUrl &backend)
    {
        Platform p;
        p.settings = &settings;
        p.clock = &clock;
        p.clipboard = &clipboard;
        p.keys = &keys;
        p.accessibility = &a11y;
        p.workspace = &workspace;
        p.inputMonitor = &input;
        p.shortcuts = &shortcuts;
        p.permissions = &permissions;
        p.secureStorage = &secureStorage;
        p.servicesEntry = &servicesEntry;
        p.settingsPanes = &settingsPanes;
        Platform::install(p);
        // Improve goes straight to the rewrite: no context questions on this road.
        settings.setValue(AppState::contextSuggestionsKey, false);
        api = std::make_unique<APIClient>(backend, nullptr, &clock);
        state = std::make_unique<AppState>(&settings, &clock, api.get());
        gateway = std::make_unique<AccessibilityManager>(p);
        textAccess = std::make_unique<SelectionTextAccess>(*gateway, workspace, clipboard, &permissions);
        onboarding = std::make_unique<OnboardingManager>(&settings);
        overlay = std::make_unique<OverlayWindowController>(clock, &workspace);
        toast = std::make_unique<OverlayStatusToast>(*overlay);
        prompts = std::make_unique<PromptService>(api.get(), state.get());
        menuImprover = std::make_unique<MenuImprover>(*prompts, *state, clock, *textAccess, *toast);
        panel = std::make_unique<QuickIslandPanel>(state.get(), &workspace);
        controller = std::make_unique<FloatingIslandWindowController>(panel.get(), state.get(), prompts.get(),
            textAccess.get(), onboarding.get(), &clock, &input, IslandDesktop { &shortcuts });
        controller->prepare();
        presenter = std::make_unique<ControllerIslandPresenter>(*controller);
        island = std::make_unique<RecordingIsland>(*presenter);
        monitor = std::make_unique<ClipboardMonitor>(
            ClipboardMonitor::Ports { &input, &monitorA11y, &clipboard, &keys, &workspace, &clock },
            state.get(), *island);
        hotkeys = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators { &shortcuts, &settings,
                                                      &clock, textAccess.get(), island.get(), &alerts },
            state.get());
    }

    // Signed in with `token`, the desktop's accessibility switch on (as the user turned it
    // on), the monitor watching and the improve shortcut bound: the road as a user has it.
    bool startAsUser(const QString &token)
    {
        if (!QCoro::waitFor(realA11y.enable()) || !signIn(token))
            return false;
        monitor->setIsEnabled(true);
        hotkeys->setupHotKeys();
        return input.isRunning() && hotkeys->status(HotKeyManager::ImproveText) == ShortcutStatus::Registered;
    }
    // Between tests: no island, nothing remembered or recorded.
    bool forgetEverything()
    {
        monitorA11y.release();
        const bool hidden = hideIsland();
        monitor->clearCapture();
        island->showings.clear();
        island->sources.clear();
        keys.asked.clear();
        return hidden;
    }

    bool islandVisible() const { return panel->isVisible(); }
    // Hides the island and waits until it is off screen (and the monitor's memory cleared).
    bool hideIsland()
    {
        controller->hide();
        return QTest::qWaitFor([this] { return !panel->isVisible(); }, StepCeilingMs);
    }

    // Improve on the island, until it gives its verdict (the rewrite done, or an error).
    bool improveUntilVerdict()
    {
        controller->viewModel()->improve();
        return QTest::qWaitFor(
            [this] {
                const FloatingIslandState state = controller->viewModel()->state();
                return state.is(FloatingIslandState::Success) || state.is(FloatingIslandState::Error);
            },
            StepCeilingMs);
    }

    // Whether the island says "Done!": a rewrite it put in place. Read from a success only: an
    // error ("No text selected" after the island went by itself) carries no such flag.
    bool saysDone() const
    {
        const FloatingIslandState state = controller->viewModel()->state();
        return state.is(FloatingIslandState::Success) && state.inserted();
    }

    // Errors become an absent profile: nothing may throw into QCoro::waitFor.
    static QCoro::Task<std::optional<User>> loadProfile(APIClient *client)
    {
        try {
            const QString path = QStringLiteral("/api/v1/profile");
            co_return co_await client->request<User>(path, HTTPMethod::GET);
        } catch (...) {
            co_return std::nullopt;
        }
    }

    // Signs in with `token`: the profile is loaded from the backend and stored, as sign-in does.
    bool signIn(const QString &token)
    {
        api->setAccessToken(token);
        const std::optional<User> user = QCoro::waitFor(loadProfile(api.get()));
        if (!user)
            return false;
        state->session()->setUser(user);
        QCoreApplication::processEvents();
        return state->session()->isAuthenticated();
    }
};
