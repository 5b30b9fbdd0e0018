// The paste-back roads on a real X server, over and over, with a clipboard history fetching
// every change beside them (tests/run-x11.sh): each run writes the rewrite into the fixture and
// leaves the user's clipboard exactly as it was, every format. Also: a click in another window
// during the read never makes that window the target, and a clipboard too large to set aside
// is never lost.
#include "../platform/fixtureapp.h"
#include "clipboardmanager.h"
#include "devbackendprocess.h"
#include "stepceiling.h"
#include "support/mainroad.h"
#include "support/roadinput.h"
#include "textcompare.h"

#include "island/floatingislandviewmodel.h"
#include "platform/servicesentry.h"
#include "selection/serviceprovider.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

constexpr int Runs = 20;
// Long enough for a check that was due to have run and shown.
constexpr int QuietMs = 900;

} // namespace

class TestRoadLoop : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    std::unique_ptr<MainRoad> road;
    std::unique_ptr<ServiceProvider> provider;
    QString token;

    bool focus(FixtureApp &app, const QString &field) { return focusField(road->workspace, app, field); }
    // Puts `command`'s content on the clipboard from the fixture and returns what it sees there.
    QString putOnClipboard(FixtureApp &app, const QString &command)
    {
        const quint64 before = road->clipboard.serial();
        app.ask(command, "OK");
        if (!QTest::qWaitFor([&] { return road->clipboard.serial() != before; }, StepCeilingMs))
            return {};
        return app.ask("clip", "CLIP ");
    }
    FloatingIslandViewModel *island() const { return road->controller->viewModel(); }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        token = backend->accessTokenFor(QStringLiteral("loop@example.com"));
        QVERIFY(!token.isEmpty());
        road = std::make_unique<MainRoad>(backend->baseUrl());
        QVERIFY(road->startAsUser(token));
        provider = std::make_unique<ServiceProvider>(ServiceProvider::Collaborators { &road->servicesEntry,
            road->gateway.get(), &road->a11y, &road->clipboard, &road->workspace, &road->clock,
            road->prompts.get(), road->state.get(), road->toast.get() });
        QVERIFY(provider->start());
    }

    void init() { QVERIFY(road->forgetEverything()); }

    // Every road that pastes, 20 runs in a row into the Qt Quick field (no accessible insert:
    // each one goes through the clipboard), with text, HTML and an image on it.
    void everyRoadRestoresTheClipboard_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("island") << "island";
        QTest::newRow("hot key") << "hot key";
        QTest::newRow("status menu") << "status menu";
        QTest::newRow("services") << "services";
    }
    void everyRoadRestoresTheClipboard()
    {
        QFETCH(QString, road);
        FixtureApp app;
        QVERIFY(app.isReady());
        QVERIFY(focus(app, "qml"));
        QElapsedTimer took;
        took.start();
        for (int run = 1; run <= Runs; ++run) {
            const QString original = QStringLiteral("loop run %1 on the %2 road please").arg(run).arg(road);
            app.ask("set qml " + original, "OK");
            const QString clipBefore = putOnClipboard(app, QStringLiteral("clip-all kept %1").arg(run));
            QVERIFY2(clipBefore.contains("image/png") && clipBefore.contains("text/html")
                    && clipBefore.contains("text/plain") && !clipBefore.contains("sha1=-"),
                qPrintable(clipBefore));
            const int shown = int(this->road->island->showings.size());
            if (road == "island") {
                QVERIFY(xdotool({ "key", "ctrl+a" }));
                QVERIFY2(QTest::qWaitFor(
                             [&] { return this->road->island->showings.size() > shown; }, StepCeilingMs),
                    qPrintable(QString("run %1: no island").arg(run)));
                island()->improve();
            } else {
                app.ask(QStringLiteral("select qml 0 %1").arg(original.size()), "OK");
                if (road == "hot key")
                    QVERIFY(xdotool({ "key", "super+shift+i" }));
                else if (road == "status menu")
                    this->road->menuImprover->improveSelectedText();
                else
                    QCOMPARE(callImprovePrompt(original).type(), QDBusMessage::ReplyMessage);
            }
            QVERIFY2(QTest::qWaitFor([&] { return app.text("qml") != original; }, StepCeilingMs),
                qPrintable(QString("run %1: nothing written").arg(run)));
            QCOMPARE(app.text("qml"), backend->lastOutput(token));
            // The road puts the clipboard back once the target has stopped asking for it; asking
            // the fixture for it before then would keep the paste going to its ceiling.
            QTRY_VERIFY_WITH_TIMEOUT(!this->road->state->isProcessing() && !provider->isBusy()
                    && !island()->state().is(FloatingIslandState::Processing),
                StepCeilingMs);
            QCOMPARE(app.ask("clip", "CLIP "), clipBefore);
            QVERIFY(this->road->hideIsland());
            this->road->monitor->clearCapture();
        }
        qInfo("%s: %d runs in %lld ms", qPrintable(road), Runs, took.elapsed());
    }

    // The improve shortcut, 30 times, in an application whose selection the bus does not give
    // (it is read by a copy), beside a clipboard manager that takes every change over, with
    // the selection monitor reading the same keyboard gesture: every press ends with something
    // the user sees (the rewrite in place, "Not inserted", or why nothing was read), never an
    // island that comes and goes, and the user's clipboard (text, HTML, an image) comes back
    // byte for byte. The counts are printed either way.
    void shortcutBesideAReowningManager()
    {
        constexpr int Rounds = 30;
        ClipboardManager manager(QStringLiteral("--reown"));
        QVERIFY(manager.isRunning());
        FixtureApp app;
        QVERIFY(app.isReady());
        QVERIFY(focus(app, "qml"));
        road->a11y.blind = true;
        const auto seeing = qScopeGuard([this] { road->a11y.blind = false; });
        // The first verdict of each round, as the island showed it.
        QStringList verdicts;
        int inserted = 0, notInserted = 0, told = 0, silent = 0, clipboardBack = 0;
        for (int round = 1; round <= Rounds; ++round) {
            const QString original = QStringLiteral("round %1 of the shortcut beside a manager").arg(round);
            app.ask("set qml " + original, "OK");
            manager.said.clear();
            const QString clipBefore = putOnClipboard(app, QStringLiteral("clip-all kept %1").arg(round));
            QVERIFY2(
                clipBefore.contains("image/png") && !clipBefore.contains("sha1=-"), qPrintable(clipBefore));
            QVERIFY(manager.waitForWord());
            QString verdict;
            const QMetaObject::Connection watch
                = connect(road->controller->viewModel(), &FloatingIslandViewModel::stateChanged, this, [&] {
                      const FloatingIslandState state = island()->state();
                      if (verdict.isEmpty()
                          && (state.is(FloatingIslandState::Success) || state.is(FloatingIslandState::Error)))
                          verdict = state.is(FloatingIslandState::Error) ? state.message()
                              : state.inserted()                         ? QStringLiteral("inserted")
                                                                         : QStringLiteral("not inserted");
                  });
            QVERIFY(xdotool({ "key", "Home" }));
            QVERIFY(xdotool({ "key", "shift+End" }));
            QVERIFY(xdotool({ "key", "super+shift+i" }));
            const bool said = QTest::qWaitFor([&] { return !verdict.isEmpty(); }, StepCeilingMs);
            disconnect(watch);
            QTRY_VERIFY_WITH_TIMEOUT(
                !road->state->isProcessing() && !island()->state().is(FloatingIslandState::Processing),
                StepCeilingMs);
            if (verdict == "inserted") {
                ++inserted;
                QCOMPARE(app.text("qml"), backend->lastOutput(token));
            } else if (verdict == "not inserted") {
                ++notInserted;
            } else if (said) {
                ++told;
            } else {
                ++silent;
            }
            if (verdict != "inserted")
                QCOMPARE(app.text("qml"), original);
            verdicts << QStringLiteral("%1: %2").arg(round).arg(verdict.isEmpty() ? "nothing" : verdict);
            // Restores and their guards settle within a few seconds.
            if (QTest::qWaitFor([&] { return app.ask("clip", "CLIP ") == clipBefore; }, 10000))
                ++clipboardBack;
            else
                verdicts.last() += QStringLiteral(" (clipboard lost: %1)").arg(app.ask("clip", "CLIP "));
            QVERIFY(road->hideIsland());
            road->monitor->clearCapture();
        }
        const QString counts = QStringLiteral("%1 rounds: inserted %2, not inserted %3, told why %4, "
                                              "nothing said %5; clipboard back %6\n%7")
                                   .arg(Rounds)
                                   .arg(inserted)
                                   .arg(notInserted)
                                   .arg(told)
                                   .arg(silent)
                                   .arg(clipboardBack)
                                   .arg(verdicts.join('\n'));
        qInfo("%s", qPrintable(counts));
        QVERIFY2(silent == 0 && clipboardBack == Rounds, qPrintable(counts));
    }

    // Select in window A, click window B while the selection is read, just before, or racing
    // the mouse-up (B is active before the mouse-up is handled): the rewrite goes to A, or is
    // kept with Copy, never into B.
    void clickInAnotherWindowDuringTheRead_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("during the read") << "read";
        QTest::newRow("before the read") << "debounce";
        QTest::newRow("racing the mouse-up") << "mouse-up";
    }
    void clickInAnotherWindowDuringTheRead()
    {
        QFETCH(QString, when);
        const bool atTheRead = when == "read";
        FixtureApp app;
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("text that belongs in window A");
        app.ask("set edit " + original, "OK");
        const QString textOfB = app.text("qml");
        QVERIFY(focus(app, "edit"));
        const quint64 windowA = app.windowId("edit");
        const quint64 windowB = app.windowId("qml");
        const QRect b = app.geometry("qml");
        const QRect a = app.geometry("edit");
        // Synchronous: our event loop stands still until the click has landed, so nothing of
        // the road moves on meanwhile, however slow xdotool is to start.
        bool clicked = false;
        const auto clickB = [&] {
            clicked = QProcess::execute(QStringLiteral("xdotool"),
                          { "mousemove", num(b.center().x()), num(b.center().y()), "click", "1" })
                == 0;
        };

        // The read begins with checkStarted and then asks which window is active: the click
        // comes in between, as a user's would. Before the read: once the mouse-up has been
        // taken, within the debounce (a click after the island showed hides it, rightly).
        bool armed = false;
        if (atTheRead) {
            road->workspace.onActiveWindow = [&] {
                if (armed && !clicked)
                    clickB();
            };
            connect(
                road->monitor.get(), &ClipboardMonitor::checkStarted, this, [&] { armed = true; },
                Qt::SingleShotConnection);
        }
        QMetaObject::Connection onRelease;
        if (when == "debounce")
            onRelease = connect(
                &road->input, &InputMonitor::buttonReleased, this, clickB, Qt::SingleShotConnection);
        const auto unhook = qScopeGuard([&] { disconnect(onRelease); });
        const QPoint from { a.left() + 3, a.top() + 14 };
        const QPoint to { a.right() - 6, a.top() + 14 };
        if (when == "mouse-up") {
            QVERIFY(xdotool({ "mousemove", num(from.x()), num(from.y()), "mousedown", "1" }));
            QVERIFY(xdotool({ "mousemove", num(to.x()), num(to.y()) }));
            // Our event loop stands still from the mouse-up until the window manager made B
            // active: the mouse-up is handled after the focus moved, as on a loaded machine.
            QCOMPARE(
                QProcess::execute(QStringLiteral("xdotool"),
                    { "mouseup", "1", "mousemove", num(b.center().x()), num(b.center().y()), "click", "1" }),
                0);
            QDeadlineTimer deadline(StepCeilingMs);
            while (road->realWorkspace.activeWindow().value_or(WindowInfo {}).id != windowB
                && !deadline.hasExpired())
                QThread::msleep(5);
            QVERIFY(!deadline.hasExpired());
        } else {
            QVERIFY(drag(from, to));
        }
        QTest::qWait(QuietMs); // no marker: a check starts after the monitor's pause, by the clock
        road->workspace.onActiveWindow = nullptr;
        QVERIFY(when == "mouse-up" || clicked);

        if (!road->island->showings.isEmpty()) {
            QCOMPARE(road->island->sources.value(0).value_or(TextSource {}).windowId, windowA);
            island()->improve();
            QTRY_VERIFY_WITH_TIMEOUT(island()->state().is(FloatingIslandState::Success), StepCeilingMs);
            QVERIFY(island()->lastResult());
            const QString textOfA = app.text("edit");
            QVERIFY2(textOfA == original || textOfA == backend->lastOutput(token), qPrintable(textOfA));
        }
        QCOMPARE(app.text("qml"), textOfB);
    }

    // A clipboard over the snapshot cap is never emptied: the rewrite goes straight into a
    // field that takes an accessible insert; elsewhere the island asks, and only a yes
    // replaces the clipboard.
    void clipboardOverTheCap_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("QLineEdit: accessible insert") << "line" << true;
        QTest::newRow("Qt Quick TextField: asks first") << "qml" << false;
    }
    void clipboardOverTheCap()
    {
        QFETCH(QString, field);
        QFETCH(bool, inserted);
        FixtureApp app;
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("too big to paste over");
        app.ask(QStringLiteral("set %1 %2").arg(field, original), "OK");
        QVERIFY(focus(app, field));
        const int megabytes = int(Clipboard::SnapshotCapBytes / (1024 * 1024)) + 2;
        const QString clipBefore = putOnClipboard(app, QStringLiteral("clip-big %1").arg(megabytes));
        QVERIFY2(clipBefore.contains("image/png") && clipBefore.contains("text=big"), qPrintable(clipBefore));

        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QTRY_VERIFY_WITH_TIMEOUT(!road->island->showings.isEmpty(), StepCeilingMs);
        QCOMPARE(road->island->showings.first().text, original);
        island()->improve();
        QTRY_VERIFY_WITH_TIMEOUT(island()->state().is(FloatingIslandState::Success), StepCeilingMs);
        QVERIFY(!road->keys.asked.contains(EditChord::Paste));
        QCOMPARE(app.ask("clip", "CLIP "), clipBefore);
        const QString improved = backend->lastOutput(token);
        if (inserted) {
            QVERIFY(!island()->state().askToReplaceClipboard());
            QCOMPARE(app.text(field), improved);
            return;
        }
        QVERIFY(island()->state().askToReplaceClipboard());
        QVERIFY(island()->state().showCopyButton());
        QCOMPARE(app.text(field), original);
        island()->replaceClipboardAndPaste();
        TRY_COMPARE_TEXT(app.text(field), improved, StepCeilingMs);
        QVERIFY(road->keys.asked.contains(EditChord::Paste));
    }
};

QTEST_MAIN(TestRoadLoop)
#include "tst_roadloop.moc"
