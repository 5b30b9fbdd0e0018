// The main road on a real X server: a selection made with real input in the fixture
// application reaches the island, is improved by the development backend and written back,
// with the clipboard as it was.
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "support/mainroad.h"
#include "support/roadinput.h"
#include "textcompare.h"
#include "windowmanager.h"

#include "core/roadunderway.h"
#include "island/floatingislandviewmodel.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

// The window manager's stacking order, bottom to top (_NET_CLIENT_LIST_STACKING).
QList<quint64> stackingOrder()
{
    QProcess p;
    p.start(QStringLiteral("xprop"), { "-root", "_NET_CLIENT_LIST_STACKING" });
    p.waitForFinished(5000);
    QList<quint64> ids;
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    for (const QString &part : out.section('#', 1).split(',', Qt::SkipEmptyParts))
        ids << part.trimmed().toULongLong(nullptr, 16);
    return ids;
}
QString stacking()
{
    QStringList names;
    for (quint64 id : stackingOrder())
        names << QString::number(id, 16);
    return names.join(' ');
}
bool stackedAbove(quint64 upper, quint64 lower)
{
    const QList<quint64> order = stackingOrder();
    return order.contains(upper) && order.indexOf(upper) > order.indexOf(lower) && order.contains(lower);
}

// Long enough for a gesture that wrongly made a check to have shown its island. No marker: a
// check starts after the monitor's pause, by the clock, and a later gesture would restart it.
constexpr int QuietMs = 900;
// A check ends by its own events; this only bounds one that never would.
constexpr int CheckCeilingMs = 30000;

} // namespace

class TestMainRoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    std::unique_ptr<MainRoad> road;
    QString token;
    int checksFinished = 0;
    // The first mouse-up since it was reset to -1, on the island's clock.
    qint64 mouseUp = -1;

    bool focus(FixtureApp &app, const QString &field) { return focusField(road->workspace, app, field); }
    // The first line of the text edit, end to end.
    bool dragAcrossFirstLine(FixtureApp &app)
    {
        const QRect r = app.geometry("edit");
        const int y = r.top() + 14;
        return drag({ r.left() + 3, y }, { r.right() - 6, y });
    }
    // `text` in the focused text edit, all of it selected, and text of the user's own on the
    // clipboard (`clipBefore` tells it as the fixture sees it).
    bool selectAllOfEdit(FixtureApp &app, const QString &text, QString &clipBefore)
    {
        app.ask("set edit " + text, "OK");
        if (!focus(app, "edit"))
            return false;
        app.ask(QStringLiteral("select edit 0 %1").arg(text.size()), "OK");
        app.ask("clip-text kept", "OK");
        clipBefore = app.ask("clip", "CLIP ");
        return !clipBefore.isEmpty();
    }
    // An island comes after the debounce and a read of another program: on a busy machine
    // that read may take seconds.
    bool waitShown(int count, int timeoutMs = CheckCeilingMs)
    {
        return QTest::qWaitFor([&] { return road->island->showings.size() >= count; }, timeoutMs);
    }
    // Until `count` selection checks have ended since the test began.
    bool waitChecked(int count)
    {
        return QTest::qWaitFor([&] { return checksFinished >= count; }, CheckCeilingMs);
    }
    QString improved(const QString &text) { return expectedRewrite(*backend, token, text); }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        token = backend->accessTokenFor(QStringLiteral("road@example.com"));
        QVERIFY(!token.isEmpty());
        road = std::make_unique<MainRoad>(backend->baseUrl());
        // Connected before the monitor is: stamped before the monitor starts its debounce and
        // does its own work on the mouse-up, however long a busy machine makes that.
        connect(&road->input, &InputMonitor::buttonReleased, this, [this] {
            if (mouseUp < 0)
                mouseUp = road->island->elapsed.elapsed();
        });
        QVERIFY(road->startAsUser(token));
        connect(road->monitor.get(), &ClipboardMonitor::checkFinished, this, [this] { ++checksFinished; });
    }

    void init()
    {
        QVERIFY(road->forgetEverything());
        road->a11y.reads.clear();
        checksFinished = 0;
    }

    // (a) Drag-select, the island after the debounce, Improve: the text is replaced by the
    // backend's rewrite and the clipboard (an image) is exactly what it was.
    void dragSelectImproveAndPasteBack()
    {
        FixtureApp app;
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("make this prompt better please");
        app.ask("set edit " + original, "OK");
        QVERIFY(focus(app, "edit"));
        app.ask("clip-image", "OK");
        const QString clipBefore = app.ask("clip", "CLIP ");
        QVERIFY(clipBefore.contains("image/png"));

        // The mouse-up as the monitor gets it: the debounce starts there, and xdotool may end
        // (and this program run again) well after it on a busy machine.
        mouseUp = -1;
        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitShown(1));
        QVERIFY(mouseUp >= 0);
        const auto shown = road->island->showings.first();
        QCOMPARE(shown.text, original);
        QCOMPARE(shown.autoHide, ClipboardMonitor::PopupDuration);
        QVERIFY2(shown.atMs - mouseUp >= ClipboardMonitor::DebounceDelay.count() - 30,
            qPrintable(QString::number(shown.atMs - mouseUp)));
        QVERIFY2(shown.atMs - mouseUp < 1500, qPrintable(QString::number(shown.atMs - mouseUp)));

        const QString expected = improved(original);
        QVERIFY(!expected.isEmpty() && expected != original);
        QVERIFY(road->islandVisible());
        road->controller->viewModel()->improve();
        TRY_COMPARE_TEXT(app.text("edit"), expected, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(
            road->controller->viewModel()->state().is(FloatingIslandState::Success), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), clipBefore, 10000);
    }

    // (b) Which real gestures raise the island.
    void gestures_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("shown"); // empty: nothing
        QTest::newRow("double click on a word") << "double click"
                                                << "hello";
        QTest::newRow("ctrl+a") << "ctrl+a"
                                << "hello world";
        QTest::newRow("single click") << "single click"
                                      << "";
        QTest::newRow("4 px drag") << "4 px drag"
                                   << "";
    }
    void gestures()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, shown);
        FixtureApp app;
        QVERIFY(app.isReady());
        app.ask("set line hello world", "OK");
        QVERIFY(focus(app, "line"));
        const QRect r = app.geometry("line");
        const QPoint onHello(r.left() + 12, r.center().y());
        if (gesture == "double click")
            QVERIFY(xdotool({ "mousemove", num(onHello.x()), num(onHello.y()), "click", "--repeat", "2",
                "--delay", "80", "1" }));
        else if (gesture == "ctrl+a")
            QVERIFY(xdotool({ "key", "ctrl+a" }));
        else if (gesture == "single click")
            QVERIFY(xdotool({ "mousemove", num(onHello.x()), num(onHello.y()), "click", "1" }));
        else
            QVERIFY(drag(onHello, onHello + QPoint(4, 0), 4));

        if (shown.isEmpty()) {
            QTest::qWait(QuietMs);
            QVERIFY(road->island->showings.isEmpty());
        } else {
            // No check at all: the gesture was not seen as one (the clicks' server times too far
            // apart for a double click, say); a check without an island: no selection was read.
            QVERIFY2(waitShown(1), qPrintable(QStringLiteral("%1 checks ended").arg(checksFinished)));
            QCOMPARE(road->island->showings.first().text, shown);
        }
        QVERIFY(road->keys.asked.isEmpty());
    }

    // (c) The improve shortcut replaces the selection without the island being touched.
    void improveShortcut()
    {
        FixtureApp app;
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("shorten this sentence");
        QString clipBefore;
        QVERIFY(selectAllOfEdit(app, original, clipBefore));
        const QString expected = improved(original);

        QVERIFY(xdotool({ "key", "super+shift+i" }));
        QVERIFY(waitShown(1));
        QCOMPARE(road->island->showings.first().text, original);
        QCOMPARE(road->island->showings.first().autoHide, 0ms);
        TRY_COMPARE_TEXT(app.text("edit"), expected, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), clipBefore, 10000);
    }

    // (c2) The shortcut pressed just after a keyboard selection, while the selection monitor's
    // own read of it is still under way (its answer late, as on a busy machine): that read ends
    // after the shortcut's road began, while the road reads the selection or once the island
    // improves it, and the rewrite lands all the same. No island of the monitor's came first.
    void shortcutBeforeTheMonitorsReadEnds_data()
    {
        QTest::addColumn<QString>("until"); // the monitor's read is held until
        QTest::newRow("the shortcut's road reads") << "reading";
        QTest::newRow("the island improves") << "improving";
    }
    void shortcutBeforeTheMonitorsReadEnds()
    {
        QFETCH(QString, until);
        FixtureApp app;
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("shorten this sentence for me");
        app.ask("set line " + original, "OK");
        QVERIFY(focus(app, "line"));
        app.ask("clip-text kept", "OK");
        const QString clipBefore = app.ask("clip", "CLIP ");
        const QString expected = improved(original);
        QVERIFY(!expected.isEmpty() && expected != original);

        CountingAccessibility &monitorReads = road->monitorA11y;
        struct Release
        {
            MainRoad *road;
            QMetaObject::Connection pressed;
            ~Release()
            {
                QObject::disconnect(pressed);
                road->island->onShow = {};
                road->monitorA11y.release();
            }
        } release { road.get(), {} };
        if (until == "reading") {
            // After the press's own handler (connected first) began the road.
            release.pressed = connect(
                &road->shortcuts, &GlobalShortcuts::activated, this, [this] { road->monitorA11y.release(); },
                Qt::QueuedConnection);
        } else {
            road->island->onShow = [this] { road->monitorA11y.release(); };
        }
        monitorReads.hold();
        QVERIFY(xdotool({ "key", "Home" }));
        QVERIFY(xdotool({ "key", "shift+End" }));
        QVERIFY(QTest::qWaitFor([&] { return monitorReads.waiting > 0; }, StepCeilingMs));

        QVERIFY(xdotool({ "key", "super+shift+i" }));
        QTRY_COMPARE_WITH_TIMEOUT(app.text("line"), expected, StepCeilingMs);
        FloatingIslandViewModel *vm = road->controller->viewModel();
        QTRY_VERIFY_WITH_TIMEOUT(vm->state().is(FloatingIslandState::Success), StepCeilingMs);
        QVERIFY(vm->state().inserted());
        QCOMPARE(road->island->showings.first().text, original);
        QCOMPARE(road->island->showings.first().autoHide, 0ms);
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), clipBefore, StepCeilingMs);
    }

    // (d) Muted, signed out or processing: nothing is read and the clipboard is not touched.
    void closedGates_data()
    {
        QTest::addColumn<QString>("gate");
        QTest::newRow("muted") << "muted";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("processing") << "processing";
    }
    void closedGates()
    {
        QFETCH(QString, gate);
        FixtureApp app;
        QVERIFY(app.isReady());
        app.ask("set edit text behind a closed gate", "OK");
        QVERIFY(focus(app, "edit"));
        app.ask("clip-image", "OK");
        const QString clipBefore = app.ask("clip", "CLIP ");
        const quint64 serialBefore = road->clipboard.serial();

        std::optional<RoadUnderWay> otherRoad;
        if (gate == "muted")
            QVERIFY(road->state->mute()->mutePopup(QStringLiteral("min_5")));
        else if (gate == "processing")
            otherRoad.emplace(road->state.get());
        else
            road->state->session()->setUser(std::nullopt);
        QCoreApplication::processEvents();
        const int queries = road->a11y.focusQueries;

        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QTest::qWait(QuietMs);

        road->state->mute()->resetPopupMuteEndDate();
        otherRoad.reset();
        QVERIFY(road->signIn(token));

        QCOMPARE(road->a11y.focusQueries, queries);
        QVERIFY(road->keys.asked.isEmpty());
        QCOMPARE(road->clipboard.serial(), serialBefore);
        QVERIFY(road->island->showings.isEmpty());
        QCOMPARE(app.ask("clip", "CLIP "), clipBefore);
    }

    // Improve clicked on the island leaves the pointer on it while it goes; the next island,
    // which nobody touches, still leaves once its time is up (hover is the pointer over the
    // island now, not where it was last).
    void untouchedIslandLeavesAfterAnImprove()
    {
        FixtureApp app;
        QVERIFY(app.isReady());
        app.ask("set edit make this prompt better please", "OK");
        QVERIFY(focus(app, "edit"));
        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitShown(1));
        QTRY_VERIFY(road->islandVisible());
        const QQuickItem *button
            = road->panel->rootView()->findChild<QQuickItem *>(QStringLiteral("improveButton"));
        QVERIFY(button);
        QQuickWindow *window = road->panel->window();
        // Where the button is drawn once the island stands still.
        QTRY_COMPARE(window->opacity(), 1.0);
        const QPoint at = window->mapToGlobal(button->mapToScene(button->boundingRect().center()).toPoint());
        QVERIFY(xdotool({ "mousemove", num(at.x()), num(at.y()), "click", "1" }));
        QTRY_VERIFY_WITH_TIMEOUT(
            road->controller->viewModel()->state().is(FloatingIslandState::Success), CheckCeilingMs);
        // "Done!" goes by itself, the pointer resting where Improve was.
        QTRY_VERIFY_WITH_TIMEOUT(!road->islandVisible(), 15000);

        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitShown(2));
        QTRY_VERIFY(road->islandVisible());
        QElapsedTimer shown;
        shown.start();
        QTRY_VERIFY_WITH_TIMEOUT(!road->islandVisible(), 6000);
        QVERIFY2(shown.elapsed() <= 6000, qPrintable(QString::number(shown.elapsed())));
    }

    // (e) The same selection raises the island once, and again after it hid. (Ctrl+A: a press
    // in the application would count as a click outside the island and hide it.)
    void sameSelectionOnceUntilHidden()
    {
        FixtureApp app;
        QVERIFY(app.isReady());
        app.ask("set line the same words twice", "OK");
        QVERIFY(focus(app, "line"));
        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QVERIFY(waitShown(1));
        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QVERIFY(waitChecked(2));
        QCOMPARE(road->island->showings.size(), 1);
        QVERIFY(road->islandVisible());

        QVERIFY(road->hideIsland());
        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QVERIFY(waitShown(2));
        QCOMPARE(road->island->showings.at(1).text, QStringLiteral("the same words twice"));
    }

    // (f) Where nothing can be read otherwise, an ordinary window gets a Ctrl+C (and its
    // clipboard back); a terminal-like one gets none.
    void noCopyIntoTerminals_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("copied");
        QTest::newRow("ordinary window") << QStringList {} << true;
        QTest::newRow("xterm") << QStringList { "--wm-class", "xterm" } << false;
        QTest::newRow("terminal role, unknown class") << QStringList { "--terminal-role" } << false;
    }
    void noCopyIntoTerminals()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, copied);
        FixtureApp app(options);
        QVERIFY(app.isReady());
        app.ask("set edit ", "OK");
        QVERIFY(focus(app, "edit"));
        app.ask("clip-image", "OK");
        const QString clipBefore = app.ask("clip", "CLIP ");
        app.keys();

        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitChecked(1));
        QCOMPARE(road->keys.asked, copied ? QList<EditChord> { EditChord::Copy } : QList<EditChord> {});
        QCOMPARE(app.keys().contains("Ctrl+C"), copied);
        QVERIFY(road->island->showings.isEmpty());
        QCOMPARE(app.ask("clip", "CLIP "), clipBefore);
    }

    // (g) A terminal's selection is output: no road sends it a paste chord. The island keeps
    // the rewrite for Copy and says it was not inserted; the status menu copies it and says so.
    void noPasteIntoTerminals_data()
    {
        QTest::addColumn<QString>("via");
        QTest::newRow("improve shortcut (island)") << "island";
        QTest::newRow("status menu (toast)") << "menu";
    }
    void noPasteIntoTerminals()
    {
        QFETCH(QString, via);
        FixtureApp app({ "--wm-class", "xterm" });
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("ls -la output here");
        QString clipBefore;
        QVERIFY(selectAllOfEdit(app, original, clipBefore));
        const QString expected = improved(original);
        app.keys();

        if (via == "island") {
            QVERIFY(xdotool({ "key", "super+shift+i" }));
            QVERIFY(waitShown(1));
            QCOMPARE(road->island->showings.first().text, original);
            FloatingIslandViewModel *vm = road->controller->viewModel();
            QTRY_VERIFY_WITH_TIMEOUT(vm->state().is(FloatingIslandState::Success), 8000);
            QVERIFY(!vm->state().inserted());
            QVERIFY(vm->state().showCopyButton());
            QCOMPARE(vm->lastResult()->improvedText, expected);
            QCOMPARE(app.ask("clip", "CLIP "), clipBefore);
        } else {
            QCoro::waitFor(road->menuImprover->improveSelectedText());
            QTRY_COMPARE_WITH_TIMEOUT(road->overlay->message(), QStringLiteral("Copied to clipboard"), 10000);
            // (Read here: the fixture's reply holds one line, the rewrite may hold several.)
            QTRY_COMPARE_WITH_TIMEOUT(road->clipboard.text(), expected, 10000);
        }
        QCOMPARE(app.text("edit"), original);
        QCOMPARE(app.keys(), QString());
        QVERIFY(!road->keys.asked.contains(EditChord::Paste));
    }

    // (h) Over a focused full-screen window the island and the status toast are stacked above
    // it, and the focus stays where the user works.
    void aboveAFullScreenWindow()
    {
        FixtureApp app;
        QVERIFY(app.isReady());
        app.ask("set line full screen words", "OK");
        app.ask("fullscreen line", "OK");
        QVERIFY(focus(app, "line"));
        const quint64 fixture = app.windowId("line");
        QTRY_VERIFY(road->workspace.fullScreenActiveWindow() == std::optional<quint64>(fixture));

        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QVERIFY(waitShown(1));
        QTRY_VERIFY(road->islandVisible());
        const quint64 island = road->panel->window()->winId();
        QTRY_VERIFY2(stackedAbove(island, fixture), qPrintable(stacking()));
        // A restack the window manager would make of its own (the full-screen window raised
        // back over it) is made once it has caught up.
        QVERIFY(windowManagerCaughtUp());
        QVERIFY2(stackedAbove(island, fixture), qPrintable(stacking()));
        QCOMPARE(road->workspace.activeWindow()->id, fixture);

        road->overlay->showProcessing(QStringLiteral("Improving prompt..."));
        QTRY_VERIFY(road->overlay->window());
        const quint64 toast = road->overlay->window()->winId();
        QTRY_VERIFY2(stackedAbove(toast, fixture), qPrintable(stacking()));
        QCOMPARE(road->workspace.activeWindow()->id, fixture);
        road->overlay->hide();
        QTRY_VERIFY(!road->overlay->window());
    }

    // (i) A terminal of a class nobody listed, known by its element's role: its selection
    // reaches the island (from PRIMARY), but no chord reaches it, and Improve says the rewrite
    // was not inserted and keeps it for Copy.
    void noPasteIntoATerminalKnownByRole()
    {
        FixtureApp app({ "--terminal-role" });
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("ls -la output here");
        app.ask("set edit " + original, "OK");
        QVERIFY(focus(app, "edit"));
        app.ask("clip-text kept", "OK");
        const QString clipBefore = app.ask("clip", "CLIP ");
        app.keys();

        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitShown(1));
        QCOMPARE(road->island->showings.first().text, original);
        FloatingIslandViewModel *vm = road->controller->viewModel();
        vm->improve();
        QTRY_VERIFY_WITH_TIMEOUT(vm->state().is(FloatingIslandState::Success), 10000);
        QVERIFY(!vm->state().inserted());
        QVERIFY(vm->state().showCopyButton());
        QCOMPARE(app.text("edit"), original);
        QCOMPARE(app.keys(), QString());
        QCOMPARE(app.ask("clip", "CLIP "), clipBefore);
    }

    // (i2) An editor that hosts a terminal panel in its own process (which holds a
    // pseudo-terminal with a session on it): a selection in its text gets the rewrite, through
    // the accessible insert or, in its window with no editable text, by a paste; one in the
    // panel gets no chord, and the rewrite is kept for Copy.
    void editorBesideATerminalPanel_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("inserted");
        QTest::newRow("the editor's text") << "edit" << true;
        QTest::newRow("a field with no editable text") << "qml" << true;
        QTest::newRow("the terminal panel") << "term" << false;
    }
    void editorBesideATerminalPanel()
    {
        QFETCH(QString, field);
        QFETCH(bool, inserted);
        FixtureApp app({ "--terminal-panel" });
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("tighten this request please");
        app.ask("set " + field + " " + original, "OK");
        QVERIFY(focus(app, field));
        app.ask("clip-text kept", "OK");
        const QString clipBefore = app.ask("clip", "CLIP ");
        const QString expected = improved(original);
        app.keys();

        const QRect r = app.geometry(field);
        const int y = field == "qml" ? r.center().y() : r.top() + 14;
        QVERIFY(drag({ r.left() + 3, y }, { r.right() - 6, y }));
        QVERIFY(waitShown(1));
        QCOMPARE(road->island->showings.first().text, original);
        FloatingIslandViewModel *vm = road->controller->viewModel();
        vm->improve();
        QTRY_VERIFY_WITH_TIMEOUT(vm->state().is(FloatingIslandState::Success), StepCeilingMs);
        QCOMPARE(vm->state().inserted(), inserted);
        QCOMPARE(app.text(field), inserted ? expected : original);
        if (!inserted) {
            QVERIFY(vm->state().showCopyButton());
            QCOMPARE(app.keys(), QString());
            QVERIFY(!road->keys.asked.contains(EditChord::Paste));
        }
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), clipBefore, StepCeilingMs);
    }

    // (j) The window of the gesture: when another window is active by the time the selection
    // is read, nothing is read from either, no chord is sent and no island shows (the text of
    // the first would otherwise be paired with the second, and pasted there).
    void windowSwitchInsideTheDebounce()
    {
        FixtureApp app;
        FixtureApp other;
        QVERIFY(app.isReady() && other.isReady());
        app.ask("set edit words selected in the first window", "OK");
        other.ask("set line words of the other window", "OK");
        const quint64 otherWindow = other.windowId("line");
        QVERIFY(focus(other, "line"));
        QVERIFY(focus(app, "edit"));
        app.keys();
        other.keys();

        // The switch is done when the check begins and before it looks: it cannot lose a race
        // against the debounce on a loaded machine (xdotool waits for the switch; Qt's event
        // loop does not turn meanwhile).
        QMetaObject::Connection switcher
            = connect(road->monitor.get(), &ClipboardMonitor::checkStarted, this, [otherWindow] {
                  QProcess::execute(QStringLiteral("xdotool"),
                      { QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                          QString::number(otherWindow) });
              });
        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitChecked(1));
        disconnect(switcher);
        QCOMPARE(road->workspace.activeWindow()->id, otherWindow);
        QVERIFY(road->island->showings.isEmpty());
        // Read, if at all, while the debounce ran and the first window was active: never the
        // other window's text.
        for (const SelectionRead &read : std::as_const(road->a11y.reads))
            QVERIFY(read.text.value_or(QString()) != QStringLiteral("words of the other window"));
        QVERIFY(road->keys.asked.isEmpty());
        QCOMPARE(other.text("line"), QStringLiteral("words of the other window"));
        QCOMPARE(other.keys(), QString());
        QCOMPARE(app.keys(), QString());
    }

    // (j2) A page off the accessibility bus (a browser without renderer accessibility): the
    // selection is read from PRIMARY, and nothing names the field it is in. The keyboard then
    // moves inside the window without a click: Tab into the other field (which selects its
    // whole text), the page focusing that field itself (a caret there), or the selection
    // collapsed by the Right arrow. Improve writes nothing into either field and says "Not
    // inserted" with Copy; the user's clipboard is as it was. Where nothing moved, the rewrite
    // lands over the selection.
    void pageOffTheBusKeyboardMoved_data()
    {
        QTest::addColumn<QString>("move");
        QTest::newRow("nothing moved") << "";
        QTest::newRow("tab into the other field") << "tab";
        QTest::newRow("the page focuses the other field") << "page";
        QTest::newRow("selection collapsed") << "right";
    }
    void pageOffTheBusKeyboardMoved()
    {
        QFETCH(QString, move);
        FixtureApp app({ "--page" });
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("tighten these words");
        const QString other = QStringLiteral("the other field");
        app.ask("set edit " + original, "OK");
        app.ask("set line " + other, "OK");
        QVERIFY(focus(app, "edit"));
        app.ask("clip-rich", "OK");
        const QString clipBefore = app.ask("clip-digest", "DIGEST ");
        const QString expected = improved(original);
        QVERIFY(!expected.isEmpty() && expected != original);

        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitShown(1));
        QCOMPARE(road->island->showings.first().text, original);
        // Read without accessibility: nothing says which element holds the text.
        const std::optional<TextSource> source = road->island->sources.first();
        QVERIFY(source && !source->span);
        if (move == "tab")
            QVERIFY(xdotool({ "key", "Tab" }));
        else if (move == "page")
            app.ask("focus line", "FOCUSED");
        else if (move == "right")
            QVERIFY(xdotool({ "key", "Right" }));
        QVERIFY(road->islandVisible());

        QVERIFY(road->improveUntilVerdict());
        FloatingIslandViewModel *vm = road->controller->viewModel();
        QVERIFY(vm->state().is(FloatingIslandState::Success));
        QCOMPARE(vm->lastResult()->improvedText, expected);
        if (move.isEmpty()) {
            QVERIFY(vm->state().inserted());
            TRY_COMPARE_TEXT(app.text("edit"), expected, StepCeilingMs);
        } else {
            QVERIFY(!vm->state().inserted());
            QVERIFY(vm->state().showCopyButton());
            QCOMPARE(vm->state().note(), QString::fromLatin1(FloatingIslandViewModel::SelectionMovedNote));
            QVERIFY(!road->keys.asked.contains(EditChord::Paste));
            QCOMPARE(app.text("edit"), original);
        }
        QCOMPARE(app.text("line"), other);
        TRY_COMPARE_TEXT(app.ask("clip-digest", "DIGEST "), clipBefore, StepCeilingMs);
    }

    // (k) A busy application answers each accessibility request half a second late, far past
    // a quick round trip: its selection is still read where it is (the rewrite can go straight
    // into the element), with no copy sent to it.
    void busyApplicationIsReadOverAccessibility()
    {
        FixtureApp app({ "--answer-delay-us", "500000" });
        QVERIFY(app.isReady());
        const QString original = QStringLiteral("a prompt in a busy application");
        app.ask("set edit " + original, "OK");
        QVERIFY(focus(app, "edit"));

        QVERIFY(dragAcrossFirstLine(app));
        QVERIFY(waitShown(1));
        QCOMPARE(road->island->showings.first().text, original);
        const std::optional<TextSource> source = road->island->sources.first();
        QVERIFY(source && source->span);
        QCOMPARE(source->span->text, original);
        QVERIFY(road->keys.asked.isEmpty());
    }
};

QTEST_MAIN(TestMainRoad)
#include "tst_mainroad.moc"
