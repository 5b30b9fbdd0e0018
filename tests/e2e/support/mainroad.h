#pragma once

// The main road composed from the real Linux ports, for the X11 suite and the benchmark: the
// ports installed into Platform, a backend client on the development backend with a signed-in
// user, the selection monitor, the hot keys and a stand-in for the island's controller that
// takes the selection, improves it on Improve and pastes it back into the window it came from.

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/records.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/x11permissions.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xgrabshortcuts.h"
#include "platform/linux/xi2inputmonitor.h"
#include "platform/linux/xtestkeysynth.h"
#include "platform/platform.h"
#include "selection/clipboardmonitor.h"
#include "selection/hotkeymanager.h"
#include "selection/islandpresenter.h"
#include "selection/accessibilitymanager.h"
#include "selection/accessibilitytextaccess.h"
#include "selection/alertpresenter.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QPointer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

// Counts what the road asks of the accessibility bus and the key synthesizer.
class CountingAccessibility : public Accessibility
{
public:
    explicit CountingAccessibility(Accessibility &inner) : m_inner(inner) {}
    int focusQueries = 0;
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
    QCoro::Task<std::optional<QString>> role(AccessibleRef e) override { return m_inner.role(e); }
    QCoro::Task<bool> supportsTextSelection(AccessibleRef e) override { return m_inner.supportsTextSelection(e); }
    QCoro::Task<std::optional<QString>> selectedText(AccessibleRef e) override { return m_inner.selectedText(e); }
    QCoro::Task<std::optional<TextRange>> selectedRange(AccessibleRef e) override { return m_inner.selectedRange(e); }
    QCoro::Task<bool> setSelectedRange(AccessibleRef e, TextRange r) override { return m_inner.setSelectedRange(e, r); }
    QCoro::Task<bool> replaceSelectedText(AccessibleRef e, QString t) override
    {
        return m_inner.replaceSelectedText(e, t);
    }

private:
    Accessibility &m_inner;
};

class CountingKeySynth : public KeySynth
{
public:
    explicit CountingKeySynth(KeySynth &inner) : m_inner(inner) {}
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
    explicit ObservedWorkspace(Workspace &inner) : m_inner(inner) {}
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

private:
    Workspace &m_inner;
};

// Stands where the island's controller and view model stand on the road: shows (records) the
// selection with the window it came from, hides after its interval, and on improve() asks the
// backend and pastes the answer back into that window through the accessibility gateway.
class StandInIsland : public QObject, public IslandPresenter
{
    Q_OBJECT
public:
    struct Showing
    {
        QString text;
        std::chrono::milliseconds autoHide{0};
        qint64 atMs = 0; // on `elapsed`
    };

    StandInIsland(APIClient &api, AppState &state, Workspace &workspace, AccessibilityManager &gateway, Clock &clock)
        : m_api(api), m_state(state), m_workspace(workspace), m_gateway(gateway), m_clock(clock)
    {
        elapsed.start();
    }

    ClipboardMonitor *monitor = nullptr;
    QElapsedTimer elapsed;
    QList<Showing> showings;
    bool visible = false;
    std::optional<QString> pasted;
    QString error;
    std::function<void()> onShow;

    void show(const QString &text, std::chrono::milliseconds autoHide) override
    {
        present(text, autoHide);
        if (autoHide.count() > 0) {
            const quint64 showing = m_showing;
            m_clock.singleShot(autoHide, this, [this, showing] {
                if (showing == m_showing && !m_improving)
                    hide();
            });
        }
    }
    void showAndGenerate(const QString &text) override
    {
        present(text, 0ms);
        improve();
    }
    void hide()
    {
        visible = false;
        ++m_showing;
        if (monitor)
            monitor->clearCapture();
    }

    QCoro::Task<> improve()
    {
        QPointer<StandInIsland> self(this);
        m_improving = true;
        const QString text = m_text;
        const std::optional<WindowInfo> source = m_source;
        const PromptRequest request = makePromptRequest(text, m_state.selectedSkill(), m_state.selectedTargetModel(),
                                                        m_state.generalInstructionsEnabled());
        std::optional<PromptResponse> response;
        // Arguments are named, not converted inside the co_await: GCC 12 destroys such
        // converted temporaries twice.
        const QString path = QStringLiteral("/api/v1/prompts/generate");
        const std::optional<QJsonObject> body = request.toJson();
        try {
            response = co_await m_api.request<PromptResponse>(path, HTTPMethod::POST, body);
        } catch (const std::exception &e) {
            if (self)
                error = QString::fromUtf8(e.what());
        }
        if (!self || !response || !source)
            co_return;
        const std::optional<AppFocusContext> target = AppFocusContext{*source};
        const bool done = co_await m_gateway.replaceSelectedText(response->improvedText, target);
        if (!self)
            co_return;
        if (done)
            pasted = response->improvedText;
        m_improving = false;
        hide();
    }

private:
    void present(const QString &text, std::chrono::milliseconds autoHide)
    {
        ++m_showing;
        m_text = text;
        m_source = m_workspace.activeWindow();
        visible = true;
        showings << Showing{text, autoHide, elapsed.elapsed()};
        if (onShow)
            onShow();
    }

    APIClient &m_api;
    AppState &m_state;
    Workspace &m_workspace;
    AccessibilityManager &m_gateway;
    Clock &m_clock;
    QString m_text;
    std::optional<WindowInfo> m_source;
    quint64 m_showing = 0;
    bool m_improving = false;
};

// Everything on the road, built once per process (Platform is installed once).
struct MainRoad
{
    SystemClock clock;
    MemorySettingsStore settings;
    QtClipboard clipboard;
    XTestKeySynth realKeys{clock};
    CountingKeySynth keys{realKeys};
    X11Workspace realWorkspace{clock};
    ObservedWorkspace workspace{realWorkspace};
    AtSpiAccessibility realA11y;
    CountingAccessibility a11y{realA11y};
    XI2InputMonitor input;
    XGrabShortcuts shortcuts;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<AppState> state;
    std::unique_ptr<StandInIsland> island;
    X11Permissions permissions;
    std::unique_ptr<AccessibilityManager> gateway;
    std::unique_ptr<AccessibilityTextAccess> textAccess;
    MessageBoxAlerts alerts;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<HotKeyManager> hotkeys;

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
        Platform::install(p);
        gateway = std::make_unique<AccessibilityManager>(p);
        textAccess = std::make_unique<AccessibilityTextAccess>(*gateway, permissions, workspace, clipboard);
        api = std::make_unique<APIClient>(backend, nullptr, &clock);
        state = std::make_unique<AppState>(&settings, &clock, api.get());
        island = std::make_unique<StandInIsland>(*api, *state, workspace, *gateway, clock);
        monitor = std::make_unique<ClipboardMonitor>(
            ClipboardMonitor::Ports{&input, &a11y, &clipboard, &keys, &workspace, &clock}, state.get(), island.get());
        island->monitor = monitor.get();
        hotkeys = std::make_unique<HotKeyManager>(
            HotKeyManager::Collaborators{&shortcuts, &settings, &clock, textAccess.get(), island.get(), &alerts},
            state.get());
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
        state->setUser(user);
        QCoreApplication::processEvents();
        return state->isAuthenticated();
    }
};
