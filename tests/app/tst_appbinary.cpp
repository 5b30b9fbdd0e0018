// The real `corvelle` binary on a private desktop against the development backend: the bus
// name and the hand-off of a second start, deep links, the tray icon as a status-notifier host
// sees it (activation and menu over D-Bus), and the main road from a selection in the fixture
// application to its replacement.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "privatebus.h"
#include "processlog.h"
#include "screenreader.h"
#include "sniwatcher.h"
#include "textcompare.h"
#include "windowmanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

namespace {

using appbinary::visibleWindows;
using Window = appbinary::Window;

// The files `pid` has mapped: its program and every library it has loaded so far.
QString mappedFiles(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? QString::fromLatin1(maps.readAll()) : QString();
}

// Voice input's media stack: its module, Qt Multimedia and GStreamer.
const QStringList voiceLibraries { QStringLiteral("/libcorvelle-audio.so"),
    QStringLiteral("/libQt6Multimedia.so"), QStringLiteral("/libgstreamer-1.0.so") };

} // namespace

class TestAppBinary : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    SniWatcher watcher;
    QProcess app;
    ProcessLog log { app };
    QString token;

    // Presses at the start of `field`'s first line and moves across it as a hand does. The
    // button stays down: the caller lets it go, once it has marked what comes before.
    static bool pressAcrossFirstLine(const QRect &field)
    {
        const int y = field.top() + 14;
        if (!xdotool(
                { "mousemove", QString::number(field.left() + 3), QString::number(y), "mousedown", "1" }))
            return false;
        for (int i = 1; i <= 8; ++i)
            xdotool({ "mousemove", QString::number(field.left() + 3 + (field.width() - 9) * i / 8),
                QString::number(y) });
        return true;
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = appbinary::environment(backend->baseUrl());
        env.insert(QStringLiteral("CORVELLE_UPDATE_FEED_URL"),
            backend->baseUrl().toString() + QStringLiteral("/updates/latest.json"));
        // The selection road's and the island's detail, for the log a failed test prints.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral("corvelle.selection.debug=true\ncorvelle.island.debug=true"));
        return env;
    }
    // A second start of the binary; its exit code, or -1 when it did not end in time.
    int secondStart(const QStringList &args)
    {
        QProcess second;
        second.setProcessEnvironment(environment());
        second.start(buildPath(CORVELLE_APP_PATH), args);
        if (!second.waitForFinished(appbinary::kProcessCeiling)) {
            second.kill();
            return -1;
        }
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
    bool popoverShown() { return appbinary::popoverShown(app.processId()); }
    bool windowShown(const QString &nameContains)
    {
        const auto windows = visibleWindows(app.processId());
        return std::any_of(
            windows.begin(), windows.end(), [&](const Window &w) { return w.name.contains(nameContains); });
    }
    QDBusMessage callItem(const QString &interface, const QString &method, const QVariantList &args)
    {
        return watcher.callItem(interface, method, args);
    }
    bool clickMenu(const QString &label) { return watcher.clickMenu(label); }

    // Where the window is on the screen, as the server has it (xdotool counts a frame's title
    // bar twice in the position).
    static QRect onScreen(const QString &id)
    {
        QProcess p;
        p.start(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        if (!p.waitForFinished(10000))
            p.kill();
        QHash<QString, int> v;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
            v.insert(
                line.section(QLatin1Char(':'), 0, 0).trimmed(), line.section(QLatin1Char(':'), 1).toInt());
        return QRect(v.value(QStringLiteral("Absolute upper-left X")),
            v.value(QStringLiteral("Absolute upper-left Y")), v.value(QStringLiteral("Width")),
            v.value(QStringLiteral("Height")));
    }

    // The test user's session where the application looks for it at start, as a sign-in leaves it.
    bool storeSignedInSession()
    {
        QJsonObject session
            = backend->signIn(QStringLiteral("binary@example.com"), QStringLiteral("password-1"));
        if (session.isEmpty())
            session = backend->signUpConfirmed(
                QStringLiteral("binary@example.com"), QStringLiteral("password-1"));
        token = session.value(QStringLiteral("access_token")).toString();
        return appbinary::storeSession(session);
    }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        QVERIFY(watcher.publish());
        QVERIFY(storeSignedInSession());
        // A returning user: onboarding is done.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.sync();

        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(app.waitForStarted(5000));
    }

    void cleanupTestCase()
    {
        appbinary::stop(app);
        const QString all = log.text();
        // The whole run's console holds no token of the session or of the links below.
        QVERIFY2(!all.contains(QLatin1String("SECRET")), qPrintable(all));
        QVERIFY2(!all.contains(QLatin1String("eyJ")), qPrintable(all));
    }

    void init() { log.mark(); }
    // What the application said during a failed test, to tell its fault from the test's.
    void cleanup()
    {
        if (!QTest::currentTestFailed())
            return;
        log.printSinceMark(QStringLiteral("[APIClient]"));
    }

    void startsToTheTray()
    {
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus()
                                     .interface()
                                     ->isServiceRegistered(QStringLiteral("com.tamberlow.Corvelle"))
                                     .value(),
            30000);
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.itemService.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("[AppDelegate] Lifecycle observers registered")), StepCeilingMs);
        // Signed in from the stored session: the user's profile is asked for with it. No window
        // opens by itself.
        QTRY_VERIFY_WITH_TIMEOUT(
            backend->requestCount(QStringLiteral("GET"), QStringLiteral("/api/v1/profile")) > 0,
            StepCeilingMs);
        QVERIFY(!popoverShown());
        // The tray icon and the selection monitor come before any window's QML is built.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[Application] The windows are ready")), 10000);
        QVERIFY2(log.lines().indexOf(QStringLiteral("[AppDelegate] Launched; the selection monitor is on"))
                < log.lines().indexOf(QStringLiteral("[Application] The windows are ready")),
            qPrintable(log.text()));
        // The icon is in the tray, so no alert says there is none: one shown at start was asked
        // for before that line, and is on screen once the window manager has caught up.
        QVERIFY(windowManagerCaughtUp());
        QVERIFY(!windowShown(QStringLiteral("Corvelle is running")));
        // Voice input's media stack waits for voice input: a start loads none of it.
        const QString mapped = mappedFiles(app.processId());
        QVERIFY(mapped.contains(QLatin1String("/libQt6Core.so")));
        for (const QString &library : voiceLibraries)
            QVERIFY2(!mapped.contains(library), qPrintable(library));
    }

    // Select in the fixture by dragging -> the island -> Improve -> the selection is replaced and
    // the clipboard holds what it held before.
    void mainRoad()
    {
        FixtureApp fixture;
        QVERIFY(fixture.isReady());
        const QString original = QStringLiteral("write a poem about the sea");
        QCOMPARE(fixture.focusField("edit", original), QString());
        fixture.ask("clip-text kept", "OK");
        const QString clipBefore = fixture.ask("clip", "CLIP ");

        QVERIFY(pressAcrossFirstLine(fixture.geometry("edit")));
        QVERIFY(xdotool({ "mouseup", "1" }));

        // The island: a window of ours at the top centre that is neither the popover nor a titled window.
        Window island;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (const std::optional<Window> found = appbinary::islandWindow(app.processId()))
                    island = *found;
                return island.geometry.isValid();
            },
            15000));
        // Its states hold once the window manager has it, however late that is.
        QVERIFY2(QTest::qWaitFor([&] { return appbinary::skipsTaskbar(island.id); }, 20000),
            qPrintable(appbinary::windowProperty(island.id, "_NET_WM_STATE")));
        // Hovering expands it; Improve is the right-hand button. A pointer that arrives while the
        // island is still fading in may enter before its view listens: move again, as a hand would.
        const QPoint centre = island.geometry.center();
        bool expanded = false;
        for (int attempt = 0; attempt < 5 && !expanded; ++attempt) {
            xdotool({ "mousemove", QString::number(centre.x() + attempt % 2), QString::number(centre.y()) });
            expanded = QTest::qWaitFor(
                [&] {
                    for (const Window &w : visibleWindows(app.processId()))
                        if (w.name == QLatin1String("Corvelle") && w.geometry.width() >= 480)
                            island = w;
                    return island.geometry.width() >= 480;
                },
                1000);
        }
        if (!expanded)
            appbinary::saveScreen(QStringLiteral("binary-island-not-expanded"));
        QVERIFY2(expanded,
            qPrintable(QStringLiteral("island at %1,%2 %3x%4")
                           .arg(island.geometry.x())
                           .arg(island.geometry.y())
                           .arg(island.geometry.width())
                           .arg(island.geometry.height())));
        QTest::qWait(300);
        appbinary::saveScreen(QStringLiteral("binary-island-expanded"));
        const QPoint improve(island.geometry.right() - 16 - 28 - 40, island.geometry.center().y());
        QVERIFY(xdotool(
            { "mousemove", QString::number(improve.x()), QString::number(improve.y()), "click", "1" }));

        if (!QTest::qWaitFor([&] { return fixture.text("edit") != original; }, StepCeilingMs))
            qInfo().noquote() << log.text();
        QVERIFY(fixture.text("edit") != original);
        // What the backend wrote for this user last is what the field comes to hold: the field
        // takes it as a delete and an insert, so it may be seen empty in between.
        const QString output = backend->lastOutput(token);
        TRY_COMPARE_TEXT(fixture.text("edit"), output, StepCeilingMs);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.ask("clip", "CLIP "), clipBefore, 10000);
    }

    // A quick click where the collapsed island draws Improve improves: the island must not expand
    // under the pointer and put another control (the context switch's chevron) there.
    void quickClickOnTheCollapsedImprove()
    {
        FixtureApp fixture;
        QVERIFY(fixture.isReady());
        const QString original = QStringLiteral("list three uses of a paperclip");
        QCOMPARE(fixture.focusField("edit", original), QString());
        QVERIFY(pressAcrossFirstLine(fixture.geometry("edit")));
        const qsizetype gestureLog = log.lines().size();
        QVERIFY(xdotool({ "mouseup", "1" }));
        // Untouched, the island goes 5 s after its first frame. On a busy machine a search of the
        // windows again and again takes longer than that: wait for the first frame, look once.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.containsFrom(QStringLiteral("[FloatingIsland] On screen"), gestureLog), 15000);
        const std::optional<Window> island = appbinary::islandWindow(app.processId());
        QVERIFY(island);
        QCOMPARE(island->geometry.width(), 340); // collapsed
        // The collapsed Improve: the right-hand button, 16 px in, about 85 px wide.
        const QPoint improve(island->geometry.right() - 16 - 40, island->geometry.center().y());
        QVERIFY(xdotool(
            { "mousemove", QString::number(improve.x()), QString::number(improve.y()), "click", "1" }));
        if (!QTest::qWaitFor([&] { return fixture.text("edit") != original; }, 10000)) {
            appbinary::saveScreen(QStringLiteral("binary-collapsed-improve"));
            QFAIL("the click on the collapsed Improve did not improve the selection");
        }
    }

    // The menu's road: plain generation, pasted into the window the text is in once the menu is gone.
    void improveFromTheMenu()
    {
        FixtureApp fixture;
        QVERIFY(fixture.isReady());
        const QString original = QStringLiteral("explain recursion to a child");
        QCOMPARE(fixture.focusField("edit", original), QString());
        fixture.ask(QStringLiteral("select edit 0 %1").arg(original.size()), "OK");
        QVERIFY(clickMenu(QStringLiteral("Improve Selected Text")));
        QTRY_VERIFY_WITH_TIMEOUT(fixture.text("edit") != original, StepCeilingMs);
        const QString output = backend->lastOutput(token);
        TRY_COMPARE_TEXT(fixture.text("edit"), output, StepCeilingMs);
    }

    // The voice shortcut opens the popover and starts a recording: the first use of voice input
    // loads its module from where the build puts it (this desktop has no microphone, which the
    // recorder in the module then reports).
    void voiceShortcutLoadsTheRecorder()
    {
        QVERIFY(xdotool({ "key", "super+shift+u" }));
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), StepCeilingMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            mappedFiles(app.processId()).contains(voiceLibraries.constFirst()), StepCeilingMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(
                QStringLiteral("[AudioRecordingManager] No microphone found. Connect one and try again.")),
            StepCeilingMs);
        // Escape goes to the window with the keyboard: the popover, once the window manager has
        // given it the focus.
        const auto popoverActive = [this] {
            QString active;
            xdotool({ QStringLiteral("getactivewindow") }, &active);
            for (const Window &w : visibleWindows(app.processId()))
                if (w.geometry.size() == QSize(500, 520) && w.id == active)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(popoverActive(), 15000);
        QVERIFY(xdotool({ "key", "Escape" }));
        QTRY_VERIFY_WITH_TIMEOUT(!popoverShown(), 15000);
    }

    void trayActivationToggles()
    {
        // An activation within 400 ms of the popover closing is taken for the tray click that
        // closed it: the test before this one has just closed it.
        QTest::qWait(500);
        QVERIFY(callItem(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), { 20, 10 })
                    .type()
            == QDBusMessage::ReplyMessage);
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), 15000);
        // A panel of the tray, not a window of its own in the taskbar.
        for (const Window &w : visibleWindows(app.processId()))
            if (w.geometry.size() == QSize(500, 520))
                QVERIFY2(appbinary::skipsTaskbar(w.id),
                    qPrintable(appbinary::windowProperty(w.id, "_NET_WM_STATE")));
        QTest::qWait(500);
        callItem(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), { 20, 10 });
        QTRY_VERIFY_WITH_TIMEOUT(!popoverShown(), 15000);
    }

    void menuHasTheEntries()
    {
        QStringList labels;
        for (const SniWatcher::MenuEntry &entry : watcher.menu())
            if (!entry.label.isEmpty())
                labels << QString(entry.label).remove(QLatin1Char('_'));
        QCOMPARE(labels,
            QStringList(
                { "Improve Selected Text", "Show Popover", "Check for Updates...", "Settings...", "Quit" }));
        QVERIFY(clickMenu(QStringLiteral("Show Popover")));
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), 15000);
        QVERIFY(clickMenu(QStringLiteral("Settings...")));
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Settings")), 15000);
        // The title as the window manager gets it names the application once.
        QVERIFY(windowShown(QStringLiteral("Corvelle Settings")));
        for (const Window &w : visibleWindows(app.processId()))
            QVERIFY2(w.name.count(QStringLiteral("Corvelle")) <= 1, qPrintable(w.name));
        QTRY_VERIFY_WITH_TIMEOUT(!popoverShown(), 15000);
        // A window of its own: in the taskbar, with the application's icon.
        for (const Window &w : visibleWindows(app.processId())) {
            if (!w.name.contains(QLatin1String("Settings")))
                continue;
            QVERIFY(!appbinary::skipsTaskbar(w.id));
            const QString icon = appbinary::windowProperty(w.id, QStringLiteral("_NET_WM_ICON"));
            QVERIFY2(icon.startsWith(QLatin1String("_NET_WM_ICON(CARDINAL)")), qPrintable(icon));
        }
    }

    // The menu's update check shows its dialog (here with the feed's failure: the test backend
    // is not where the default feed points); Escape closes it.
    // The dialog fits each outcome's text, also after a longer one: its lowest button keeps the
    // margin above the window's bottom edge, with nothing cut off and no unpainted strip below.
    void checkForUpdatesFromTheMenu()
    {
        const struct
        {
            const char *feed;
            const char *button; // the lowest, rightmost one
        } checks[] = {
            { "newer", "Open Download Page" },
            { "same", "OK" },
            { "newer", "Open Download Page" },
        };
        screenreader::Reader reader;
        const auto dialog = [this]() -> std::optional<Window> {
            for (const Window &w : visibleWindows(app.processId()))
                if (w.name == QLatin1String("Software Update"))
                    return w;
            return std::nullopt;
        };
        for (const auto &check : checks) {
            QCOMPARE(backend
                         ->send("POST", QStringLiteral("/__test/update-feed"),
                             QJsonDocument(QJsonObject { { "mode", check.feed } }).toJson())
                         .status,
                200);
            QVERIFY(clickMenu(QStringLiteral("Check for Updates...")));
            // Below the button: the layout's 24 of margin, the whole window painted.
            const auto gapBelow = [&]() -> int {
                const auto button = reader.find(app.processId(), QString::fromUtf8(check.button),
                    { screenreader::PushButton }, QStringLiteral("Software Update"));
                const std::optional<Window> window = dialog();
                return button && window ? onScreen(window->id).bottom() - button->rect.bottom() : -1;
            };
            QTRY_COMPARE_WITH_TIMEOUT(gapBelow(), 24, 10000);
            QVERIFY(xdotool({ "windowactivate", "--sync", dialog()->id }));
            QVERIFY(xdotool({ "key", "Escape" }));
            QTRY_VERIFY_WITH_TIMEOUT(!windowShown(QStringLiteral("Software Update")), 15000);
        }
    }

    void secondStartShowsThePopover()
    {
        xdotool({ "key", "Escape" });
        QTRY_VERIFY_WITH_TIMEOUT(!popoverShown() || (xdotool({ "key", "Escape" }), false), 15000);
        QCOMPARE(secondStart({}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), 15000);
    }

    // A link nobody asked for is refused and logged without its values; the Account tab says why.
    void unsolicitedLinkIsRefused()
    {
        QCOMPARE(secondStart({ QStringLiteral(
                     "tamberlo://auth/callback#access_token=SECRET1&refresh_token=SECRET2") }),
            0);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(
                QStringLiteral("[AppDelegate] Received deep link: tamberlo://auth/callback (parameters: "
                               "access_token, refresh_token)")),
            5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            log.text().contains(QLatin1String("[AppDelegate] Failed to set session:")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(QStringLiteral("Settings")), 15000);
    }

    // Help and version answer where no display is (a terminal over ssh, a packaging script): no
    // GUI is started for them, so nothing aborts; a wrong option or a start that needs the
    // display (unset, or naming one that is gone) says so and ends with an exit code. The running instance is
    // not asked either.
    void answersWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed");
        QTest::addColumn<QString>("display"); // DISPLAY as the shell left it; empty: unset
        QTest::newRow("version") << QStringList { "--version" } << 0 << QStringLiteral("Corvelle 0.1.0\n")
                                 << QString();
        QTest::newRow("-v") << QStringList { "-v" } << 0 << QStringLiteral("Corvelle 0.1.0\n") << QString();
        QTest::newRow("help") << QStringList { "--help" } << 0 << QStringLiteral("--improve-selection")
                              << QString();
        QTest::newRow("help with a link") << QStringList { "-h", "tamberlo://auth/callback" } << 0
                                          << QStringLiteral("Usage: corvelle [options] [url]") << QString();
        QTest::newRow("unknown option, with version")
            << QStringList { "--version", "--bogus" } << 2 << QStringLiteral("Unknown option 'bogus'")
            << QString();
        QTest::newRow("unknown option")
            << QStringList { "--bogus" } << 2
            << QStringLiteral("Unknown option 'bogus'.\nTry 'corvelle --help'") << QString();
        // Without a display the rest cannot run: said, not aborted.
        QTest::newRow("plain start") << QStringList {} << 1
                                     << QStringLiteral("no display: DISPLAY is not set") << QString();
        QTest::newRow("improve selection") << QStringList { "--improve-selection" } << 1
                                           << QStringLiteral("no display: DISPLAY is not set") << QString();
        // DISPLAY names a display that is gone (a shell left from an ended session): said too.
        const QString gone = QStringLiteral("no display: nothing answers at DISPLAY=");
        QTest::newRow("plain start, display gone")
            << QStringList {} << 1 << gone + ":4242" << QStringLiteral(":4242");
        QTest::newRow("forwarded display gone")
            << QStringList {} << 1 << gone + "localhost:4242.0" << QStringLiteral("localhost:4242.0");
        QTest::newRow("improve selection, display gone")
            << QStringList { "--improve-selection" } << 1 << gone + ":4242" << QStringLiteral(":4242");
        QTest::newRow("a link, display gone")
            << QStringList { "tamberlo://auth/callback" } << 1 << gone + ":4242" << QStringLiteral(":4242");
    }
    void answersWithoutADisplay()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        QFETCH(QString, display);
        QProcessEnvironment env = environment();
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE" })
            env.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(buildPath(CORVELLE_APP_PATH), args);
        QVERIFY(p.waitForFinished(appbinary::kProcessCeiling));
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(out.contains(printed), qPrintable(out));
        QVERIFY2(!out.contains(QLatin1String("could not connect to display")), qPrintable(out));
    }

    // A desktop with no keychain at all (a session bus where none runs or can be started): the
    // start says so in an alert at once, not after D-Bus's 25 s time-out of a keychain read (the
    // ceiling below is far from both).
    void noKeychainIsSaidAtStart()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), "the private bus did not start");
        // No tray and no accessibility bus on that bus: what a start says about those was said
        // before, so the keychain's alert comes alone.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("noTrayExplained"), true);
        settings.setValue(QStringLiteral("accessibilitySupportExplained"), true);
        settings.sync();
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        QProcess lone;
        lone.setProcessEnvironment(env);
        lone.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        clock.start();
        lone.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(lone.waitForStarted(appbinary::kProcessCeiling));
        const auto alertShown = [&lone] {
            const auto windows = visibleWindows(lone.processId());
            return std::any_of(windows.begin(), windows.end(),
                [](const Window &w) { return w.name == QLatin1String("No keychain"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(alertShown(), StepCeilingMs);
        const qint64 shownAfter = clock.elapsed();
        QTest::qWait(500); // drawn
        appbinary::saveScreen(QStringLiteral("appbinary_no_keychain"));
        appbinary::stop(lone);
        settings.remove(QStringLiteral("noTrayExplained"));
        settings.remove(QStringLiteral("accessibilitySupportExplained"));
        settings.sync();
        QVERIFY2(shownAfter < 15000, qPrintable(QStringLiteral("shown after %1 ms").arg(shownAfter)));
    }

    // In a Wayland session `corvelle --improve-selection` cannot read a native window's
    // selection (it is an XWayland program): the running instance takes the improve shortcut's
    // road instead, and the command says what came of it. Nothing is selected here (the
    // rewrite into a selection is the Wayland road test's): the command says nothing was read
    // and fails, instead of claiming an improvement that never starts.
    void improveSelectionCommandInAWaylandSession()
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-none"));
        QProcess command;
        command.setProcessEnvironment(env);
        command.setProcessChannelMode(QProcess::MergedChannels);
        command.start(buildPath(CORVELLE_APP_PATH), { QStringLiteral("--improve-selection") });
        QVERIFY(command.waitForFinished(appbinary::kProcessCeiling));
        const QString said = QString::fromUtf8(command.readAll()).trimmed();
        QCOMPARE(command.exitStatus(), QProcess::NormalExit);
        QCOMPARE(said, QStringLiteral("Corvelle: Nothing could be read in this window"));
        QCOMPARE(command.exitCode(), 1);
    }

    void quitFromTheMenu()
    {
        QVERIFY(clickMenu(QStringLiteral("Quit")));
        QVERIFY(app.waitForFinished(appbinary::kProcessCeiling));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        // Nothing was drawn without a surface to draw on (Qt warns of each such step).
        for (const QString &line : log.lines())
            QVERIFY2(!line.startsWith(QLatin1String("QPainter")), qPrintable(line));
        QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus()
                                      .interface()
                                      ->isServiceRegistered(QStringLiteral("com.tamberlow.Corvelle"))
                                      .value(),
            5000);
    }
};

QTEST_MAIN(TestAppBinary)
#include "tst_appbinary.moc"
