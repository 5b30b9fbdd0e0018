// The main road in a Wayland session (tests/run-wayland.sh: headless sway with XWayland): a
// drag with a virtual pointer in a native Wayland application announces its selection on the
// accessibility bus, the island comes up with it, and Improve writes the rewrite back. Native
// mousepad takes it straight into the editor over accessibility (the clipboard is never
// touched); native Firefox takes no accessible edit, so it gets a paste through our Wayland
// clipboard and virtual keyboard, and the user's clipboard comes back. Where the compositor
// gives no virtual keyboard (GNOME, KDE), the paste chord goes through the desktop's
// RemoteDesktop portal: a stand-in that hands the keys on to sway. The improve shortcut comes
// through the desktop's GlobalShortcuts portal (a stand-in on the session's bus). The ports are
// the ones the application picks for the session it finds; `corvelle --improve-selection` takes
// the shortcut's road through the running instance.
#include "buildpath.h"
#include "devbackendprocess.h"
#include "realapps.h"
#include "remotedesktopportal.h"
#include "shortcutsportal.h"
#include "swaysession.h"
#include "textcompare.h"

#include "app/application.h"
#include "core/records.h"
#include "island/floatingislandviewmodel.h"
#include "island/islandviewsupport.h"
#include "platform/linux/linuxplatform.h"
#include "platform/selectionevents.h"
#include "platform/servicesentry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace realapps;
using namespace swaysession;

namespace {

// The rest of the road, on the session's ports, as the application assembles it.
struct WaylandRoad
{
    WaylandRoad(const QUrl &backend, LinuxPlatform::Session session, LinuxPlatform::Options options = {})
        : platform(session, options)
    {
        const Platform &p = platform.ports();
        // Improve goes straight to the rewrite: no context questions on this road.
        p.settings->setValue(AppState::contextSuggestionsKey, false);
        api = std::make_unique<APIClient>(backend, nullptr, p.clock);
        state = std::make_unique<AppState>(p.settings, p.clock, api.get());
        gateway = std::make_unique<AccessibilityManager>(p);
        textAccess
            = std::make_unique<SelectionTextAccess>(*gateway, *p.workspace, *p.clipboard, p.permissions);
        onboarding = std::make_unique<OnboardingManager>(p.settings);
        overlay = std::make_unique<OverlayWindowController>(*p.clock, p.workspace);
        toast = std::make_unique<OverlayStatusToast>(*overlay);
        prompts = std::make_unique<PromptService>(api.get(), state.get());
        panel = std::make_unique<QuickIslandPanel>(state.get(), p.workspace);
        controller = std::make_unique<FloatingIslandWindowController>(panel.get(), state.get(), prompts.get(),
            textAccess.get(), onboarding.get(), p.clock, p.inputMonitor,
            IslandDesktop { p.shortcuts, p.typingConsent });
        controller->prepare();
        presenter = std::make_unique<ControllerIslandPresenter>(*controller);
        island = std::make_unique<RecordingIsland>(*presenter);
        monitor = std::make_unique<ClipboardMonitor>(
            ClipboardMonitor::Ports { p.inputMonitor, p.accessibility, p.clipboard, p.keys, p.workspace,
                p.clock, p.selectionEvents },
            state.get(), *island);
        hotkeys = std::make_unique<HotKeyManager>(HotKeyManager::Collaborators { p.shortcuts, p.settings,
                                                      p.clock, textAccess.get(), island.get(), nullptr },
            state.get());
        hotkeys->setupHotKeys();
    }
    ~WaylandRoad() { panel->releaseViews(); }

    bool signIn(const QString &token)
    {
        api->setAccessToken(token);
        const std::optional<User> user = QCoro::waitFor(MainRoad::loadProfile(api.get()));
        if (!user)
            return false;
        state->session()->setUser(user);
        QCoreApplication::processEvents();
        return state->session()->isAuthenticated();
    }

    LinuxPlatform platform;
    Platform::Installation installed { platform.ports() };
    std::unique_ptr<APIClient> api;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AccessibilityManager> gateway;
    std::unique_ptr<SelectionTextAccess> textAccess;
    std::unique_ptr<OnboardingManager> onboarding;
    std::unique_ptr<PromptService> prompts;
    std::unique_ptr<OverlayWindowController> overlay;
    std::unique_ptr<OverlayStatusToast> toast;
    std::unique_ptr<QuickIslandPanel> panel;
    std::unique_ptr<FloatingIslandWindowController> controller;
    std::unique_ptr<ControllerIslandPresenter> presenter;
    std::unique_ptr<RecordingIsland> island;
    std::unique_ptr<ClipboardMonitor> monitor;
    std::unique_ptr<HotKeyManager> hotkeys;
};

} // namespace

class TestWaylandRoad : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    std::unique_ptr<DevBackendProcess> backend;
    QString token;
    std::unique_ptr<ShortcutsPortal> portal;
    std::unique_ptr<RemoteDesktopPortal> remoteDesktop;
    bool keysForwarded = true; // every key the stand-in got reached sway's seat
    std::unique_ptr<WaylandRoad> road;
    std::unique_ptr<A11yBus> bus;
    std::unique_ptr<RealApp> mousepad, firefox;
    std::unique_ptr<VirtualInput> input;
    AccessibleRef editor, textarea;
    QElapsedTimer clock;
    qint64 lastEventMs = -1; // on `clock`, the latest selection announcement

    QString improved(const QString &text) { return expectedRewrite(*backend, token, text); }

    // The island hidden and forgotten once the road has settled (a reset announces a selection
    // change too).
    void settleRoad()
    {
        QTest::qWait(int(ClipboardMonitor::DebounceDelay.count()) * 2);
        road->controller->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!road->panel->isVisible(), 10000);
        road->monitor->clearCapture();
        road->island->showings.clear();
        road->island->sources.clear();
    }

    // One round in `app`'s field `e`: a drag over `length` characters from `from` raises the
    // island with exactly them; Improve puts the rewrite in their place and says so. Returns the
    // last selection event -> island time.
    qint64 selectAndImprove(RealApp &app, const AccessibleRef &e, int from, int length, int round)
    {
        const QString selected = FirstText.mid(from, length);
        // Asked before the gesture: a busy machine's backend answers in seconds, and the island
        // would go by itself meanwhile.
        const QString rewrite = improved(selected);
        [&] { QVERIFY2(!rewrite.isEmpty() && rewrite != selected, "the backend gave no rewrite"); }();
        if (QTest::currentTestFailed())
            return -1;
        const QPoint origin = swayWindow(app.pid()).topLeft();
        // On Wayland "screen" coordinates are the window's. A field just typed into has them
        // once laid out again.
        QRect first, last;
        (void)QTest::qWaitFor(
            [&] {
                first = bus->extents(e, from).translated(origin);
                last = bus->extents(e, from + length - 1).translated(origin);
                return first.isValid() && last.isValid();
            },
            5000);
        [&] {
            QVERIFY2(first.isValid() && last.isValid(), "no extents for the characters");
            QVERIFY(input->drag(
                { first.left() + 1, first.center().y() }, { last.right() - 1, last.center().y() }));
        }();
        if (QTest::currentTestFailed())
            return -1;
        qint64 lag = -1;
        [&] {
            QVERIFY2(QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, StepCeilingMs),
                qPrintable(
                    QStringLiteral("round %1: no island; selection %2").arg(round).arg(bus->selection(e))));
            QCOMPARE(road->island->showings.first().text, selected);
            QTRY_VERIFY_WITH_TIMEOUT(road->panel->isVisible(), StepCeilingMs);
            lag = road->island->showings.first().atMs - lastEventMs;
            const std::optional<TextSource> source = road->island->sources.first();
            QVERIFY2(source && source->span && source->pid == app.pid(),
                qPrintable(source ? QStringLiteral("round %1: source pid %2 (the application's %3), %4 span")
                                        .arg(round)
                                        .arg(source->pid)
                                        .arg(app.pid())
                                        .arg(source->span ? "a" : "no")
                                  : QStringLiteral("round %1: no source").arg(round)));

            road->controller->viewModel()->improve();
            const QString expected = FirstText.left(from) + rewrite + FirstText.mid(from + length);
            // The verdict first: "Done" only once the product read the rewrite back from the
            // field; "kept for Copy" says what the field held then.
            QTRY_VERIFY_WITH_TIMEOUT(
                road->controller->viewModel()->state().is(FloatingIslandState::Success), StepCeilingMs);
            QVERIFY2(road->controller->viewModel()->state().inserted(),
                qPrintable(QStringLiteral("round %1: kept for Copy; the field holds '%2'")
                               .arg(round)
                               .arg(bus->text(e))));
            TRY_COMPARE_TEXT(bus->text(e), expected, StepCeilingMs);
        }();
        return lag;
    }

    static void report(const char *app, QList<qint64> lags)
    {
        std::sort(lags.begin(), lags.end());
        qInfo("%s: last selection event -> island: median %lld ms, max %lld ms (debounce %lld ms)", app,
            lags.at(lags.size() / 2), lags.last(), qint64(ClipboardMonitor::DebounceDelay.count()));
    }

    // One round in native Firefox's <textarea>, which takes no accessible edit: the text typed
    // afresh, a clipboard of the user's, then select -> island -> Improve -> the rewrite pasted
    // (our clipboard, a Ctrl+V), "Done" on the island, and the user's clipboard back as it was,
    // every type of it. Returns the last selection event -> island time.
    qint64 firefoxRound(int round)
    {
        // The text typed afresh as a user would (Firefox ignores an accessible reset), with the
        // monitor off so the select-all is no gesture.
        road->monitor->setIsEnabled(false);
        const QRect box = bus->box(textarea).translated(swayWindow(firefox->pid()).topLeft());
        const QString kept = QStringLiteral("kept %1 \u00fcber \u2013 clipboard").arg(round);
        QString before;
        [&] {
            QVERIFY(input->click({ box.right() - 30, box.top() + 8 }));
            QVERIFY(input->send(QStringLiteral("combo %1 %2").arg(KeyLeftCtrl).arg(KeyA)));
            QVERIFY(input->type(FirstText));
            TRY_COMPARE_TEXT(bus->text(textarea), FirstText, StepCeilingMs);
            bus->call(textarea, "Text", "SetCaretOffset", { int(FirstText.size()) });
            QTRY_COMPARE_WITH_TIMEOUT(bus->selection(textarea), QStringLiteral("none"), StepCeilingMs);
            road->monitor->setIsEnabled(true);
            settleRoad();

            QCOMPARE(
                QProcess::execute(QStringLiteral("sh"), { "-c", "wl-copy -- \"$0\" >/dev/null 2>&1", kept }),
                0);
            QTRY_VERIFY_WITH_TIMEOUT(userClipboard().endsWith(" | " + kept), StepCeilingMs);
            before = userClipboard();
            QVERIFY2(before.contains("text/plain;charset=utf-8"), qPrintable(before));
        }();
        if (QTest::currentTestFailed())
            return -1;
        const qint64 lag
            = selectAndImprove(*firefox, textarea, round % 2 == 0 ? 4 : 16, round % 2 == 0 ? 11 : 9, round);
        if (QTest::currentTestFailed())
            return -1;
        [&] { TRY_COMPARE_TEXT(userClipboard(), before, StepCeilingMs); }();
        return lag;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "run inside tests/run-wayland.sh");
        // The session decides the road, as at the application's start.
        const LinuxPlatform::Session session
            = Application::platformSession(DisplaySession::fromEnvironment());
        QCOMPARE(session, LinuxPlatform::Session::Wayland);
        QVERIFY(scratch.isValid());
        clock.start();

        // Both native: no way back to X11 for them.
        const QProcessEnvironment env = nativeEnvironment();
        // Firefox first: it takes longest.
        firefox = startFirefox(scratch.path(), nullptr, env);
        QVERIFY(firefox);
        const QString file = scratch.path() + QStringLiteral("/note.txt");
        QFile note(file);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.write(FirstText.toUtf8());
        note.close();
        mousepad = std::make_unique<RealApp>(QStringLiteral("mousepad"), QStringList { file }, env);

        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        token = backend->accessTokenFor(QStringLiteral("wayland@example.com"));
        QVERIFY(!token.isEmpty());
        // The desktop's portal, there before the application starts as on a desktop.
        portal = std::make_unique<ShortcutsPortal>();
        QVERIFY(portal->isServing());
        QGuiApplication::setDesktopFileName(QStringLiteral("com.tamberlow.Corvelle")); // as main() does
        road = std::make_unique<WaylandRoad>(backend->baseUrl(), session);
        QVERIFY(road->platform.ports().selectionEvents);
        bus = std::make_unique<A11yBus>();
        QVERIFY(road->signIn(token));

        // The seat has no keyboard until a client makes one: without it no window gets the
        // keyboard focus.
        input = std::make_unique<VirtualInput>();
        QVERIFY2(input->isReady(), "no virtual pointer and keyboard on the seat");
        // The editor's text view, and the page's <textarea> (autofocus), once loaded.
        std::optional<AccessibleRef> found = focusedHolding(*bus, *mousepad, FirstText, ColdStartMs);
        QVERIFY2(found, "mousepad's text view not found over AT-SPI");
        editor = *found;
        found = focusedHolding(*bus, *firefox, FirstText, ColdStartMs);
        QVERIFY2(found, "firefox's <textarea> not found over AT-SPI");
        textarea = *found;
        QVERIFY(!swayWindow(mousepad->pid()).isEmpty() && !swayWindow(firefox->pid()).isEmpty());
        qInfo("applications ready after %lld ms", clock.elapsed());

        connect(road->platform.ports().selectionEvents, &SelectionEvents::textSelectionChanged, this,
            [this] { lastEventMs = clock.elapsed(); });
        road->island->elapsed = clock;
        road->monitor->setIsEnabled(true);
    }

    void cleanupTestCase()
    {
        input.reset();
        road.reset();
        portal.reset();
        remoteDesktop.reset();
        firefox.reset();
        mousepad.reset();
    }

    // Ten drags in the native editor, each over other words: the island with exactly the
    // selection, Improve, the rewrite in the editor (inserted over accessibility: the
    // clipboard is never touched), "Done" on the island.
    void mousepadTenOfTen()
    {
        QList<qint64> lags;
        for (int round = 0; round < 10; ++round) {
            QVERIFY(bus->setText(editor, FirstText));
            TRY_COMPARE_TEXT(bus->text(editor), FirstText, 5000);
            settleRoad();
            const quint64 clipboardBefore = road->platform.ports().clipboard->serial();
            lags << selectAndImprove(
                *mousepad, editor, round % 2 == 0 ? 4 : 16, round % 2 == 0 ? 11 : 9, round);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(road->platform.ports().clipboard->serial(), clipboardBefore);
        }
        report("mousepad", lags);
    }

    // Ten drags in native Firefox's <textarea>, pasted through our virtual keyboard.
    void firefoxTenOfTen()
    {
        QList<qint64> lags;
        for (int round = 0; round < 10; ++round) {
            lags << firefoxRound(round);
            if (QTest::currentTestFailed())
                return;
        }
        report("firefox", lags);
    }

    // A selection in an application that announces nothing on the accessibility bus is seen
    // through PRIMARY (here wl-copy takes it, as such an application would): the island comes up
    // with its text and, with no window to paste into, keeps the rewrite for Copy, which reaches
    // native windows.
    void unannouncedSelection()
    {
        settleRoad();
        const QString text = QStringLiteral("words selected where nobody announces them");
        QCOMPARE(QProcess::execute(
                     QStringLiteral("sh"), { "-c", "wl-copy --primary -- \"$0\" >/dev/null 2>&1", text }),
            0);
        QVERIFY2(QTest::qWaitFor([&] { return !road->island->showings.isEmpty(); }, 10000), "no island");
        QCOMPARE(road->island->showings.first().text, text);
        const std::optional<TextSource> source = road->island->sources.first();
        QVERIFY(source && !source->isValid());
        road->controller->viewModel()->improve();
        QTRY_VERIFY_WITH_TIMEOUT(
            road->controller->viewModel()->state().is(FloatingIslandState::Success), 10000);
        QVERIFY(!road->controller->viewModel()->state().inserted());
        const QString rewrite = improved(text);
        IslandViewSupport::copyText(rewrite);
        QTRY_VERIFY_WITH_TIMEOUT(userClipboard().endsWith(" | " + rewrite), 5000);
    }

private:
    // `corvelle --improve-selection`, as a desktop's key binding runs it: its exit code and what
    // it said. Our event loop answers the command's call meanwhile.
    std::pair<int, QString> runImproveSelectionCommand()
    {
        QProcess command;
        command.setProcessChannelMode(QProcess::MergedChannels);
        command.start(buildPath(CORVELLE_APP_PATH), { QStringLiteral("--improve-selection") });
        if (!QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, StepCeilingMs))
            return { -1, QStringLiteral("the command did not end") };
        const QString said = QString::fromUtf8(command.readAll()).trimmed();
        return { command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1, said };
    }

    // The command's own road through our services entry (its own reader left out).
    void answerTheCommand()
    {
        ServicesEntry *entry = road->platform.ports().servicesEntry;
        entry->setSelectionHandler([this] { return road->hotkeys->improveOnRequest(); });
        // What the command reads itself is what it can see, not what the user selected.
        entry->setHandler(
            [](const QString &text) { return QStringLiteral("the command read '%1'").arg(text); });
        QVERIFY(entry->start());
    }

    // A selection in the native editor with the selection monitor off (only `trigger` can bring
    // the island): the island comes with it, names the editor as its source (the window
    // manager's active window is no guide here: after the Firefox rounds it still says Firefox),
    // and the rewrite goes into the editor.
    void improveInTheEditorBy(const char *what, const std::function<void()> &trigger)
    {
        road->monitor->setIsEnabled(false);
        QVERIFY(bus->setText(editor, FirstText));
        TRY_COMPARE_TEXT(bus->text(editor), FirstText, 5000);
        road->controller->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!road->panel->isVisible(), 10000);
        road->island->showings.clear();
        road->island->sources.clear();

        const int from = 4;
        const int length = 11;
        const QString selected = FirstText.mid(from, length);
        const QPoint origin = swayWindow(mousepad->pid()).topLeft();
        const QRect first = bus->extents(editor, from).translated(origin);
        const QRect last = bus->extents(editor, from + length - 1).translated(origin);
        QVERIFY(first.isValid() && last.isValid());
        QVERIFY(
            input->drag({ first.left() + 1, first.center().y() }, { last.right() - 1, last.center().y() }));
        QTRY_COMPARE_WITH_TIMEOUT(
            bus->selection(editor), QStringLiteral("%1-%2").arg(from).arg(from + length), 5000);
        QVERIFY(road->island->showings.isEmpty());

        const qint64 startedMs = clock.elapsed();
        trigger();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!road->island->showings.isEmpty(), 10000);
        QCOMPARE(road->island->showings.first().text, selected);
        qInfo("%s -> island: %lld ms (the shortcut's own delay %lld ms)", what,
            road->island->showings.first().atMs - startedMs, qint64(HotKeyManager::ImproveDelay.count()));
        const std::optional<TextSource> source = road->island->sources.first();
        QVERIFY2(source && source->pid == mousepad->pid() && source->span,
            qPrintable(source ? QStringLiteral("source pid %1, mousepad %2, firefox %3")
                                    .arg(source->pid)
                                    .arg(mousepad->pid())
                                    .arg(firefox->pid())
                              : QStringLiteral("no source")));
        const QString expected = FirstText.left(from) + improved(selected) + FirstText.mid(from + length);
        TRY_COMPARE_TEXT(bus->text(editor), expected, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(
            road->controller->viewModel()->state().is(FloatingIslandState::Success), 3000);
        QVERIFY(road->controller->viewModel()->state().inserted());
        road->monitor->setIsEnabled(true);
    }

private slots:
    // The improve shortcut where the desktop's portal took the keys: the desktop reports the
    // press, the rewrite goes into the editor.
    void improveShortcutThroughThePortal()
    {
        const GlobalShortcuts *shortcuts = road->platform.ports().shortcuts;
        QTRY_VERIFY_WITH_TIMEOUT(shortcuts->desktopAssigns(), 10000);
        // Newer portals give a shortcuts session only to a program that said which it is, before
        // any other portal call (the colour scheme's read comes first otherwise).
        const QString us = QDBusConnection::sessionBus().baseService();
        QCOMPARE(
            portal->firstCalls.value(us), QStringLiteral("org.freedesktop.host.portal.Registry.Register"));
        QCOMPARE(portal->registeredAppIds.value(us), QStringLiteral("com.tamberlow.Corvelle"));
        QCOMPARE(portal->shortcuts.value(HotKeyManager::ImproveText).preferredTrigger,
            QStringLiteral("LOGO+SHIFT+i"));
        QTRY_COMPARE_WITH_TIMEOUT(
            shortcuts->desktopTrigger(HotKeyManager::ImproveText), QStringLiteral("Meta+Shift+I"), 5000);
        improveInTheEditorBy("portal press", [this] { portal->activate(HotKeyManager::ImproveText); });
    }

    // `corvelle --improve-selection`, bound to a key in the desktop's settings where it has no
    // shortcuts portal: the command cannot read a native window's selection (it is an XWayland
    // program), so the running instance takes the shortcut's road.
    void improveSelectionCommand()
    {
        answerTheCommand();
        improveInTheEditorBy("command", [this] {
            const auto [exitCode, said] = runImproveSelectionCommand();
            QVERIFY2(exitCode == 0, qPrintable(said));
            QCOMPARE(said, QStringLiteral("Corvelle is improving the selected text."));
        });
    }

    // Where the window gives nothing to read (no selection there), the command says so and
    // fails; nothing is sent and the editor keeps its text.
    void improveSelectionCommandWhereNothingIsRead()
    {
        answerTheCommand();
        road->monitor->setIsEnabled(false);
        QVERIFY(bus->setText(editor, FirstText));
        QTRY_COMPARE_WITH_TIMEOUT(bus->text(editor), FirstText, 5000);
        const QPoint origin = swayWindow(mousepad->pid()).topLeft();
        const QRect first = bus->extents(editor, 2).translated(origin);
        QVERIFY(first.isValid());
        QVERIFY(input->click(first.center()));
        QTRY_COMPARE_WITH_TIMEOUT(bus->selection(editor), QStringLiteral("none"), 5000);
        const QString sent = backend->lastOutput(token);

        const auto [exitCode, said] = runImproveSelectionCommand();
        QCOMPARE(said, QStringLiteral("Corvelle: Nothing could be read in this window"));
        QCOMPARE(exitCode, 1);
        QCOMPARE(backend->lastOutput(token), sent);
        QCOMPARE(bus->text(editor), FirstText);
        road->monitor->setIsEnabled(true);
    }

    // A compositor that gives us no virtual keyboard (GNOME, KDE): with sway's left out, the
    // paste chord goes through the desktop's RemoteDesktop portal. The stand-in allows it when
    // first asked and types the keys it gets on sway's seat, as a desktop would. Firefox shows
    // the rewrite and the user's clipboard comes back; the second round asks nothing.
    void firefoxPasteThroughThePortal()
    {
        remoteDesktop = std::make_unique<RemoteDesktopPortal>(RemoteDesktopPortal::Options { false });
        portal->others = remoteDesktop.get();
        remoteDesktop->onKey = [this](quint32 keysym, bool pressed) {
            const int code = keysym == XKB_KEY_Control_L ? KeyLeftCtrl : keysym == XKB_KEY_v ? KeyV : 0;
            // Out of the portal's call: the virtual keyboard waits for the compositor. Every key
            // is handed on even after one failed: a release left out would keep Ctrl down on
            // the seat, and the next round's typing would become shortcuts in the page.
            QMetaObject::invokeMethod(
                this,
                [this, code, pressed] {
                    const bool sent
                        = code && input->send(QStringLiteral("key %1 %2").arg(code).arg(int(pressed)));
                    keysForwarded = keysForwarded && sent;
                },
                Qt::QueuedConnection);
        };
        road.reset();
        LinuxPlatform::Options noVirtualKeyboard;
        noVirtualKeyboard.virtualKeyboard = false;
        road = std::make_unique<WaylandRoad>(
            backend->baseUrl(), LinuxPlatform::Session::Wayland, noVirtualKeyboard);
        QVERIFY(road->signIn(token));
        connect(road->platform.ports().selectionEvents, &SelectionEvents::textSelectionChanged, this,
            [this] { lastEventMs = clock.elapsed(); });
        road->island->elapsed = clock;

        QList<qint64> lags;
        for (int round = 0; round < 2; ++round) {
            lags << firefoxRound(round);
            if (QTest::currentTestFailed())
                return;
        }
        report("firefox through the portal", lags);
        QCOMPARE(remoteDesktop->questions, 1);
        const QStringList ctrlV { "Control_L+", "v+", "v-", "Control_L-" };
        QCOMPARE(remoteDesktop->keys, ctrlV + ctrlV);
        QCOMPARE(remoteDesktop->selectOptions.value("types").toUInt(), 1u);
        QVERIFY(keysForwarded);
    }
};

QTEST_MAIN(TestWaylandRoad)
#include "tst_waylandroad.moc"
