// The Linux ports against a real X server, window manager and accessibility bus, with the
// fixture application as the other side.
#include "fixturefield.h"
#include "marker.h"
#include "xdotool.h"

#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/dbusservicesentry.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xgrabshortcuts.h"
#include "platform/linux/xi2inputmonitor.h"
#include "platform/linux/xtestkeysynth.h"

#include <QClipboard>
#include <QCoroTask>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

// A wait for what the desktop does: generous, so that it holds on a machine busy at four times
// its cores (it costs time only when the event never comes).
constexpr int kPatientMs = 20000;

// A call of the services entry's `method` as another program makes it (dbus-send): what it
// printed, the reply or the error; none when it did not end within the ceiling.
std::optional<QString> callServicesEntry(const QString &method, const QStringList &args = {})
{
    QProcess p;
    p.start(QStringLiteral("dbus-send"),
        QStringList { "--session", "--print-reply", "--dest=com.tamberlow.Corvelle",
            "/com/tamberlow/Corvelle", "com.tamberlow.Corvelle.Services." + method }
            + args);
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, kPatientMs))
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// A read of the selection that takes its time and finds nothing.
QCoro::Task<QString> slowRead(bool *ended)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(400));
    *ended = true;
    co_return QStringLiteral("Nothing could be read in this window");
}

} // namespace

class TestX11Ports : public QObject
{
    Q_OBJECT

    SystemClock clock;
    QtClipboard *clipboard = nullptr;
    std::unique_ptr<XTestKeySynth> keys;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<AtSpiAccessibility> a11y;

    bool focus(FixtureApp &app, const QString &field) { return focusField(*workspace, app, field); }
    ChordOutcome post(EditChord chord) { return postChord(*keys, chord); }

private slots:
    void initTestCase()
    {
        clipboard = new QtClipboard(this);
        keys = std::make_unique<XTestKeySynth>(clock);
        workspace = std::make_unique<X11Workspace>(clock);
        a11y = std::make_unique<AtSpiAccessibility>();
        QVERIFY(QCoro::waitFor(a11y->enable()));
        QVERIFY(QCoro::waitFor(a11y->isTrusted()));
    }

    void readsSelectionOverAccessibility_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<AccessibleRole>("role");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("selected");
        QTest::newRow("QLineEdit") << "line" << AccessibleRole::Entry << 6 << 11 << "world";
        QTest::newRow("QTextEdit") << "edit" << AccessibleRole::Text << 6 << 17 << "line\nsecond";
        QTest::newRow("Qt Quick TextField") << "qml" << AccessibleRole::Entry << 6 << 11 << "brown";
    }
    void readsSelectionOverAccessibility()
    {
        QFETCH(QString, field);
        QFETCH(AccessibleRole, role);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, selected);
        FixtureApp app;
        QVERIFY(app.isReady());
        QVERIFY(focus(app, field));
        app.ask(QStringLiteral("select %1 %2 %3").arg(field).arg(from).arg(to), "OK");

        const auto active = workspace->activeWindow();
        QVERIFY(active);
        QCOMPARE(active->pid, app.pid());
        const auto element = QCoro::waitFor(a11y->focusedElement(active->pid));
        QVERIFY(element);
        QCOMPARE(QCoro::waitFor(a11y->role(*element)), std::optional<AccessibleRole>(role));
        QVERIFY(QCoro::waitFor(a11y->supportsTextSelection(*element)));
        QCOMPARE(QCoro::waitFor(a11y->selectedText(*element)), std::optional<QString>(selected));
        QCOMPARE(QCoro::waitFor(a11y->selectedRange(*element)),
            std::optional<TextRange>(TextRange { from, to - from }));

        // Nothing selected: no text, and the range is the caret.
        QVERIFY(QCoro::waitFor(a11y->setSelectedRange(*element, TextRange { 2, 0 })));
        QCOMPARE(QCoro::waitFor(a11y->selectedText(*element)), std::nullopt);
        QCOMPARE(QCoro::waitFor(a11y->selectedRange(*element)), std::optional<TextRange>(TextRange { 2, 0 }));
    }

    void elementAtPointAndWindowAtPoint()
    {
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        const QRect line = app.geometry("line");
        const auto hit = workspace->windowAt(line.center());
        QVERIFY(hit);
        QCOMPARE(hit->window.pid, app.pid());
        QVERIFY(!hit->onDecoration);
        const auto element = QCoro::waitFor(a11y->elementAt(app.pid(), line.center()));
        QVERIFY(element);
        QCOMPARE(QCoro::waitFor(a11y->role(*element)), std::optional<AccessibleRole>(AccessibleRole::Entry));

        // Just above the client area: openbox's title bar, once openbox has framed the window (it
        // does so after the window shows, and on a busy machine after its field has the focus).
        const QPoint abovePoint(line.center().x(), line.top() - 20);
        std::optional<WindowHit> title;
        QTRY_VERIFY_WITH_TIMEOUT(
            (title = workspace->windowAt(abovePoint)) && title->window.pid == app.pid(), kPatientMs);
        QVERIFY(title->onDecoration);
    }

    // Right after a start the press's probe and the release's focus lookup both find no bus yet.
    void firstRequestsAtOnceAreAllAnswered()
    {
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        AtSpiAccessibility fresh;
        std::optional<AccessibleRef> at, focused;
        bool atDone = false, focusedDone = false;
        auto first = fresh.elementAt(app.pid(), app.geometry("line").center())
                         .then([&](std::optional<AccessibleRef> element) {
                             at = element;
                             atDone = true;
                         });
        auto second = fresh.focusedElement(app.pid()).then([&](std::optional<AccessibleRef> element) {
            focused = element;
            focusedDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(atDone && focusedDone, 10000);
        QVERIFY(at);
        QVERIFY(focused);
        QCOMPARE(QCoro::waitFor(fresh.role(*at)), std::optional<AccessibleRole>(AccessibleRole::Entry));
    }

    void primarySelectionFollowsTheUsersSelection()
    {
        FixtureApp app;
        // A QLineEdit publishes Ctrl+A's selection; a Qt Quick TextField only a mouse selection.
        // Wait for the text, not for any owner change: the previous case's fixture giving up
        // PRIMARY as it exits may be announced only now.
        QVERIFY(focus(app, "line"));
        QCOMPARE(post(EditChord::SelectAll), ChordOutcome::Sent);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->selectionText(), QStringLiteral("hello world"), kPatientMs);

        QVERIFY(focus(app, "qml"));
        const QRect qml = app.geometry("qml");
        const quint64 before = clipboard->selectionSerial();
        const int y = qml.center().y();
        QVERIFY(
            xdotool({ "mousemove", QString::number(qml.left() + 4), QString::number(y), "mousedown", "1" }));
        for (int x = qml.left() + 20; x <= qml.left() + 120; x += 20)
            QVERIFY(xdotool({ "mousemove", QString::number(x), QString::number(y) }));
        QVERIFY(xdotool({ "mouseup", "1" }));
        QTRY_VERIFY_WITH_TIMEOUT(
            clipboard->selectionSerial() != before && clipboard->selectionText().size() >= 3, kPatientMs);
        QVERIFY(QStringLiteral("quick brown fox").startsWith(clipboard->selectionText()));
    }

    // An application may own PRIMARY from an X connection of its own (Alacritty does): the
    // selection is the application's when the same process made that connection, never when
    // another process did.
    void primaryOwnedFromAnotherConnectionOfTheSameProcess()
    {
        FixtureApp other;
        QVERIFY(other.isReady());
        QWindow top;
        top.resize(120, 60);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        Display *second = XOpenDisplay(nullptr);
        QVERIFY(second);
        const Window owner = XCreateSimpleWindow(second, DefaultRootWindow(second), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(second, XA_PRIMARY, owner, CurrentTime);
        XSync(second, False);
        QVERIFY(XGetSelectionOwner(second, XA_PRIMARY) == owner);
        QVERIFY(clipboard->isSelectionOwnedBy(top.winId()));
        QVERIFY(!clipboard->isSelectionOwnedBy(other.windowId(QStringLiteral("line"))));
        XCloseDisplay(second);
    }

    void writesThroughEditableTextWhereOffered()
    {
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        const auto line = QCoro::waitFor(a11y->focusedElement(app.pid()));
        QVERIFY(line);
        QCOMPARE(QCoro::waitFor(a11y->text(*line, TextRange { 6, 5 })), std::optional<QString>("world"));
        QVERIFY(QCoro::waitFor(a11y->setSelectedRange(*line, TextRange { 6, 5 })));
        QVERIFY(QCoro::waitFor(a11y->replaceSelectedText(*line, QStringLiteral("th😀re"))));
        QCOMPARE(app.text("line"), QStringLiteral("hello th😀re")); // all of it, past the surrogate pair

        // Qt Quick 6.4 offers no editable-text interface: refused, text untouched.
        QVERIFY(focus(app, "qml"));
        const auto qml = QCoro::waitFor(a11y->focusedElement(app.pid()));
        QVERIFY(qml);
        app.ask("select qml 0 5", "OK");
        QVERIFY(!QCoro::waitFor(a11y->replaceSelectedText(*qml, QStringLiteral("slow"))));
        QCOMPARE(app.text("qml"), QStringLiteral("quick brown fox"));
    }

    // A terminal gets no chord at all: Ctrl+C would interrupt its program, and a paste would
    // type into its input (xterm has no paste key: it would receive a literal ^V). What has the
    // keyboard decides: an editor whose process runs a terminal panel (a pseudo-terminal with a
    // session on it) gets its chords in its fields, in either of its windows, and none in the panel.
    void chordsOnlyWhereNoTerminalHasTheKeyboard_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("xterm by its class") << QStringList { "--wm-class", "xterm" } << "line" << true;
        QTest::newRow("an editor's text beside a terminal panel")
            << QStringList { "--terminal-panel" } << "edit" << false;
        QTest::newRow("a field of its other window") << QStringList { "--terminal-panel" } << "qml" << false;
        QTest::newRow("the terminal panel") << QStringList { "--terminal-panel" } << "term" << true;
    }
    void chordsOnlyWhereNoTerminalHasTheKeyboard()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, field);
        QFETCH(bool, terminal);
        XTestKeySynth keysByFocus(clock, a11y.get());
        FixtureApp app(options);
        QVERIFY(app.isReady());
        // (Qt 6.4's text edit crashes on a paste from an empty clipboard.)
        app.ask("clip-text kept", "OK");
        QVERIFY(focus(app, field));
        app.keys();
        const ChordOutcome expected = terminal ? ChordOutcome::RefusedTerminal : ChordOutcome::Sent;
        for (EditChord chord : { EditChord::Copy, EditChord::SelectAll, EditChord::Paste }) {
            // Without the bus only the class and the process are known: the editor's field is
            // taken for the terminal it runs, so nothing is sent.
            QCOMPARE(QCoro::waitFor(keys->post(chord)), ChordOutcome::RefusedTerminal);
            QCOMPARE(postChord(keysByFocus, chord), expected);
        }
        if (terminal) {
            // Ctrl+G (bound to nothing) typed after them reaches the field after any of theirs.
            QVERIFY(xdotool({ "key", "ctrl+g" }));
            QCOMPARE(app.keysSeen(QStringLiteral("Ctrl+G")), QStringLiteral("Ctrl+G"));
        } else {
            const QString all = QStringLiteral("Ctrl+C,Ctrl+A,Ctrl+V");
            QCOMPARE(app.keysSeen(all), all);
        }
    }

    void heldShiftDoesNotJoinTheChord()
    {
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        app.keys();
        QVERIFY(xdotool({ "keydown", "Shift_L" }));
        QElapsedTimer waited;
        waited.start();
        QCOMPARE(post(EditChord::SelectAll), ChordOutcome::Sent);
        QVERIFY(waited.elapsed() >= XTestKeySynth::ModifierWaitMs);
        xdotool({ "keyup", "Shift_L" });
        QCOMPARE(app.keysSeen(QStringLiteral("Ctrl+A")), QStringLiteral("Ctrl+A"));
    }

    // The improve road: the chord is posted while the hot key that triggered it is still held.
    void chordAfterAHeldHotKeyReachesTheTarget()
    {
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        app.keys();
        XGrabShortcuts shortcuts;
        QCOMPARE(
            shortcuts.bind("improveText", QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_I)),
            ShortcutStatus::Registered);
        std::optional<ChordOutcome> outcome;
        connect(&shortcuts, &GlobalShortcuts::activated, this,
            [&] { outcome = QCoro::waitFor(keys->post(EditChord::SelectAll)); });
        QVERIFY(xdotool({ "keydown", "super+shift+i" }));
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), kPatientMs);
        QCOMPARE(*outcome, ChordOutcome::Sent);
        QTest::qWait(150);
        xdotool({ "keyup", "super+shift+i" });
        QCOMPARE(app.keysSeen(QStringLiteral("Ctrl+A")), QStringLiteral("Ctrl+A"));
    }

    void activatesOnlyWindowsThatExist()
    {
        auto app = std::make_unique<FixtureApp>();
        const quint64 widgets = app->windowId("line");
        const quint64 quick = app->windowId("qml");
        QVERIFY(QCoro::waitFor(workspace->activate(WindowInfo { quick, app->pid(), {}, {} })));
        QVERIFY(QCoro::waitFor(workspace->activate(WindowInfo { widgets, app->pid(), {}, {} })));
        const auto active = workspace->activeWindow();
        QVERIFY(active);
        QCOMPARE(active->id, widgets);
        QCOMPARE(active->appId, QStringLiteral("corvelle-fixture"));
        // Minimised, it comes back.
        QVERIFY(xdotool({ "windowminimize", "--sync", QString::number(widgets) }));
        QVERIFY(QCoro::waitFor(workspace->activate(WindowInfo { widgets, app->pid(), {}, {} })));
        app.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!workspace->windowExists(widgets), kPatientMs);
        QVERIFY(!QCoro::waitFor(workspace->activate(WindowInfo { widgets, 0, {}, {} })));
    }

    void inputMonitorReportsGestures()
    {
        XI2InputMonitor monitor;
        QVERIFY(monitor.start());
        QSignalSpy pressed(&monitor, &InputMonitor::buttonPressed);
        QSignalSpy released(&monitor, &InputMonitor::buttonReleased);
        QSignalSpy dragged(&monitor, &InputMonitor::leftDragged);
        QSignalSpy selectAll(&monitor, &InputMonitor::selectAllPressed);
        QSignalSpy keys(&monitor, &InputMonitor::keyPressed);

        QVERIFY(xdotool({ "mousemove", "300", "500", "click", "--repeat", "2", "--delay", "80", "1" }));
        QTRY_COMPARE_WITH_TIMEOUT(released.size(), 2, kPatientMs);
        QCOMPARE(pressed.at(0).at(2).toInt(), 1);
        QCOMPARE(pressed.at(1).at(2).toInt(), 2);
        QCOMPARE(released.at(1).at(1).toPoint(), QPoint(300, 500));
        QCOMPARE(released.at(1).at(2).toInt(), 2);
        QCOMPARE(dragged.size(), 0);

        // A drag: followed until the threshold, then no longer.
        QTest::qWait(500); // past the double-click interval
        QVERIFY(xdotool({ "mousedown", "1" }));
        for (int x = 302; x <= 330; x += 2)
            QVERIFY(xdotool({ "mousemove", QString::number(x), "500" }));
        QVERIFY(xdotool({ "mouseup", "1" }));
        QTRY_COMPARE_WITH_TIMEOUT(released.size(), 3, kPatientMs);
        QCOMPARE(pressed.at(2).at(2).toInt(), 1);
        QVERIFY(!dragged.isEmpty());
        QVERIFY(dragged.size() <= 3);
        QVERIFY(dragged.constLast().at(0).toPoint().x() >= 305);

        QVERIFY(xdotool({ "key", "ctrl+a" }));
        QTRY_COMPARE_WITH_TIMEOUT(selectAll.size(), 1, kPatientMs);
        // A press is told, then what it makes, in the order they went down: once the second is
        // told, a select-all made of the first would have been too.
        keys.clear();
        selectAll.clear();
        QVERIFY(xdotool({ "key", "ctrl+shift+a", "a" }));
        QVERIFY(reachMarker([&] { return keys.size() == 2; }));
        QCOMPARE(selectAll.size(), 0);

        // Shift+arrows: one selection, ended when Shift goes up; arrows or Shift alone make none.
        QSignalSpy keyboardSelection(&monitor, &InputMonitor::keyboardSelectionEnded);
        QVERIFY(xdotool({ "keydown", "shift", "key", "Right", "Right", "End", "keyup", "shift" }));
        QTRY_COMPARE_WITH_TIMEOUT(keyboardSelection.size(), 1, kPatientMs);
        keys.clear();
        QVERIFY(xdotool({ "key", "Left", "shift", "shift+a", "Home" }));
        QVERIFY(reachMarker([&] { return keys.size() == 3; }));
        QCOMPARE(keyboardSelection.size(), 1);
        QCOMPARE(selectAll.size(), 0);

        // Any other key going down is told (a selection typed over), Shift and Ctrl alone not:
        // told, they would come before the select-all after them.
        keys.clear();
        QVERIFY(xdotool({ "key", "shift", "ctrl", "ctrl+a" }));
        QVERIFY(reachMarker([&] { return selectAll.size() == 1; }));
        QCOMPARE(keys.size(), 1); // the A
        QVERIFY(xdotool({ "key", "x", "BackSpace" }));
        QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 3, kPatientMs);

        // A drag made while this thread is busy (a window loading, a slow start) is still a drag
        // from where it began: the positions are those of the moment, not of when we got to them.
        QTest::qWait(500);
        pressed.clear();
        released.clear();
        dragged.clear();
        QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                    { "mousemove", "400", "300", "mousedown", "1", "sleep", "0.05", "mousemove", "420", "300",
                        "sleep", "0.05", "mousemove", "460", "300", "sleep", "0.05", "mouseup", "1" })
            == 0);
        QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, kPatientMs);
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(pressed.at(0).at(1).toPoint(), QPoint(400, 300));
        QVERIFY(!dragged.isEmpty());
        QCOMPARE(released.at(0).at(1).toPoint(), QPoint(460, 300));
    }

    void shortcutFiresOncePerPressDespiteRepeat()
    {
        XGrabShortcuts shortcuts;
        QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);
        QCOMPARE(
            shortcuts.bind("improveText", QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_I)),
            ShortcutStatus::Registered);
        QCOMPARE(
            shortcuts.bind("voiceInput", QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J)),
            ShortcutStatus::Registered);
        // Held for well over the auto-repeat delay.
        QVERIFY(xdotool({ "keydown", "super+shift+i" }));
        QTest::qWait(1200);
        QVERIFY(xdotool({ "keyup", "super+shift+i" }));
        // The repeats came before the release, and that before another chord: once that one is
        // told, a repeat taken for a press would have been too.
        QVERIFY(xdotool({ "key", "ctrl+alt+j" }));
        QVERIFY(reachMarker([&] {
            return !activated.isEmpty()
                && activated.constLast().at(0).toString() == QLatin1String("voiceInput");
        }));
        QCOMPARE(activated.size(), 2);
        QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("improveText"));
        activated.clear();
        QVERIFY(xdotool({ "key", "super+shift+i" }));
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, kPatientMs);
        // With Caps Lock on it still fires.
        QVERIFY(xdotool({ "key", "Caps_Lock", "super+shift+i", "Caps_Lock" }));
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 2, kPatientMs);
    }

    void takenShortcutIsReported()
    {
        XGrabShortcuts first; // another X client, as far as the server can tell
        XGrabShortcuts second;
        const QKeyCombination keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J);
        QCOMPARE(first.bind("voiceInput", keys), ShortcutStatus::Registered);
        QCOMPARE(second.bind("voiceInput", keys), ShortcutStatus::Taken);
        QSignalSpy fired(&first, &GlobalShortcuts::activated);
        QSignalSpy notFired(&second, &GlobalShortcuts::activated);
        QVERIFY(xdotool({ "key", "ctrl+alt+j" }));
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 1, kPatientMs);
        QCOMPARE(notFired.size(), 0);
        // Once the first lets go, the second can have it.
        first.unbind("voiceInput");
        QCOMPARE(second.bind("voiceInput", keys), ShortcutStatus::Registered);
    }

    void servicesEntryHandsOverTextFromTheSameUser()
    {
        DBusServicesEntry entry;
        QStringList received;
        entry.setHandler([&](const QString &text) {
            received << text;
            return text.trimmed().isEmpty() ? QStringLiteral("No text selected") : QString();
        });
        QVERIFY(entry.start());
        auto send = [](const QString &text) {
            return callServicesEntry(QStringLiteral("ImprovePrompt"), { "string:" + text })
                .value_or(QString());
        };
        QVERIFY(send("make this better").contains("string \"\""));
        QVERIFY(send("   ").contains("string \"No text selected\""));
        QCOMPARE(received, QStringList({ "make this better", "   " }));
    }

    // Each method takes exactly its own arguments: any other call of its name is refused as
    // unknown, before any handler sees it.
    void servicesEntryRefusesOtherArguments_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("answer"); // the reply's first line: its string or its error
        const QString refused = QStringLiteral("Error org.freedesktop.DBus.Error.UnknownMethod");
        QTest::newRow("text") << "ImprovePrompt" << QStringList { "string:make it better" } << "string \"\"";
        QTest::newRow("text without one") << "ImprovePrompt" << QStringList {} << refused;
        QTest::newRow("text and more")
            << "ImprovePrompt" << QStringList { "string:a", "string:b" } << refused;
        QTest::newRow("text as a number") << "ImprovePrompt" << QStringList { "int32:7" } << refused;
        QTest::newRow("selection") << "ImproveSelection" << QStringList {} << "string \"\"";
        QTest::newRow("selection with a text") << "ImproveSelection" << QStringList { "string:x" } << refused;
        QTest::newRow("selection with a number")
            << "ImproveSelection" << QStringList { "int32:7" } << refused;
        QTest::newRow("selection with two")
            << "ImproveSelection" << QStringList { "string:a", "boolean:true" } << refused;
    }
    void servicesEntryRefusesOtherArguments()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, args);
        QFETCH(QString, answer);
        DBusServicesEntry entry;
        int handled = 0;
        entry.setHandler([&](const QString &) {
            ++handled;
            return QString();
        });
        entry.setSelectionHandler([&handled]() -> QCoro::Task<QString> {
            ++handled;
            co_return QString();
        });
        QVERIFY(entry.start());
        const std::optional<QString> said = callServicesEntry(method, args);
        QVERIFY(said);
        QVERIFY2(said->contains(answer), qPrintable(*said));
        QCOMPARE(handled, answer.startsWith(QLatin1String("Error")) ? 0 : 1);
    }

    // `corvelle --improve-selection` is told what came of the request: the answer waits for the
    // selection's read, however long it takes, and carries its reason.
    void servicesEntryAnswersTheSelectionOnceRead()
    {
        DBusServicesEntry entry;
        bool readEnded = false;
        entry.setSelectionHandler([&readEnded]() -> QCoro::Task<QString> { return slowRead(&readEnded); });
        QVERIFY(entry.start());
        const std::optional<QString> said = callServicesEntry(QStringLiteral("ImproveSelection"));
        QVERIFY(said);
        QVERIFY(readEnded);
        QVERIFY2(said->contains("string \"Nothing could be read in this window\""), qPrintable(*said));
    }

    // A large window that reports no focus and answers each request late (as a busy browser
    // may): a search with a budget gives up far short of its 200 buttons, and after a press on
    // the field the field is confirmed in a few requests, without a search.
    void focusInALargeSilentWindow()
    {
        FixtureApp app({ "--controls", "200", "--no-a11y-events", "--answer-delay-us", "2500" });
        QVERIFY(focus(app, "edit"));
        const auto requests = [&app] { return app.ask("a11y-calls", "A11Y ").mid(5).toInt(); };
        // What a search with no bound finds.
        const auto field = QCoro::waitFor(AtSpiAccessibility().focusedElement(app.pid()));
        QVERIFY(field);
        QCOMPARE(QCoro::waitFor(a11y->role(*field)), std::optional<AccessibleRole>(AccessibleRole::Text));
        // No focus reported to it and no press seen yet.
        AtSpiAccessibility fresh;
        const std::chrono::milliseconds budget { 50 };
        int before = requests();
        QCOMPARE(QCoro::waitFor(fresh.focusedElementWithin(app.pid(), budget)), std::nullopt);
        int asked = requests() - before;
        QVERIFY2(asked < 150, qPrintable(QStringLiteral("%1 requests").arg(asked)));

        // Pressed on the field's text area (a viewport that shares the field's focus).
        QVERIFY(QCoro::waitFor(fresh.elementAt(app.pid(), app.geometry("edit").center())));
        before = requests();
        const auto found = QCoro::waitFor(fresh.focusedElementWithin(app.pid(), budget));
        asked = requests() - before;
        QCOMPARE(found, field);
        QVERIFY2(asked < 10, qPrintable(QStringLiteral("%1 requests").arg(asked)));

        // The last press on another field: the focused one is still found, by a search.
        QVERIFY(QCoro::waitFor(fresh.elementAt(app.pid(), app.geometry("line").center())));
        QCOMPARE(QCoro::waitFor(fresh.focusedElement(app.pid())), field);
    }

    void hungApplicationDoesNotBlockUs()
    {
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        const auto element = QCoro::waitFor(a11y->focusedElement(app.pid()));
        QVERIFY(element);
        ::kill(pid_t(app.pid()), SIGSTOP);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(QCoro::waitFor(a11y->selectedText(*element)), std::nullopt);
        const qint64 readMs = elapsed.elapsed();
        QCOMPARE(QCoro::waitFor(a11y->focusedElement(app.pid())), std::nullopt);
        const qint64 totalMs = elapsed.elapsed();
        ::kill(pid_t(app.pid()), SIGCONT);
        QVERIFY2(readMs < 3 * Accessibility::CallTimeout.count(), qPrintable(QString::number(readMs)));
        QVERIFY2(totalMs < 6 * Accessibility::CallTimeout.count(), qPrintable(QString::number(totalMs)));
        // The event loop kept turning while we waited.
        QVERIFY2(ticks >= totalMs / 10 / 3,
            qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(totalMs)));
    }
};

QTEST_MAIN(TestX11Ports)
#include "tst_x11ports.moc"
