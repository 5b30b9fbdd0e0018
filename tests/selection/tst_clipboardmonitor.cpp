#include "core/appstate.h"
#include "core/roadunderway.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeinputmonitor.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakeselectionevents.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/fake/memorysettingsstore.h"
#include "selection/clipboardmonitor.h"
#include "selection/islandpresenter.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

struct RecordingIsland : IslandPresenter
{
    QStringList shown;
    QList<std::chrono::milliseconds> autoHide;
    QList<std::optional<TextSource>> sources;
    void show(
        const QString &text, std::chrono::milliseconds interval, std::optional<TextSource> source) override
    {
        shown << text;
        autoHide << interval;
        sources << source;
    }
    void showAndGenerate(const QString &text, std::optional<TextSource> source) override
    {
        shown << QStringLiteral("generate ") + text;
        sources << source;
    }
    // A rewrite of the island is under way.
    bool working = false;
    bool isWorking() const override { return working; }
    QList<std::pair<QPointer<QObject>, std::function<void()>>> hiddenWatchers;
    void whenHidden(QObject *receiver, std::function<void()> then) override
    {
        hiddenWatchers.append({ receiver, std::move(then) });
    }
    // The island went off screen.
    void hide()
    {
        for (const auto &[receiver, then] : hiddenWatchers)
            if (receiver)
                then();
    }
};

const ClipboardSnapshot UserClipboard { { { "image/png", QByteArray("\x89PNG-bytes", 10) },
    { "text/plain", "kept" } } };

// Doubles of every port the monitor uses, a signed-in state and an editor window whose
// focused field holds "hello world" with nothing selected.
struct Rig
{
    // With announcements: the Wayland road, where they replace the pointer gestures.
    const bool announced;
    FakeClock clock;
    MemorySettingsStore settings;
    FakeInputMonitor input;
    FakeAccessibility a11y;
    FakeClipboard clipboard;
    FakeKeySynth keys;
    FakeWorkspace workspace;
    FakeSelectionEvents events;
    RecordingIsland island;
    AppState state { &settings, &clock };
    ClipboardMonitor monitor { { &input, &a11y, &clipboard, &keys, &workspace, &clock,
                                   announced ? &events : nullptr },
        &state, island };
    // What the focused application puts on the clipboard when it gets Ctrl+C.
    QString copyGives;

    explicit Rig(bool signIn = true, bool withAnnouncements = false)
        : announced(withAnnouncements)
    {
        const WindowInfo editor { 7, 100, "editor", "editor" };
        workspace.active = editor;
        workspace.windows = { editor };
        workspace.hit = WindowHit { editor, false };
        a11y.elements["field"] = { AccessibleRole::Entry, "hello world", TextRange { 0, 0 }, true };
        a11y.focused[100] = "field";
        a11y.atPoint[100] = "field";
        clipboard.content = UserClipboard;
        keys.onPost = [this](EditChord chord) {
            if (chord == EditChord::Copy && !copyGives.isNull())
                clipboard.foreignCopyText(copyGives, workspace.active.id);
        };
        if (signIn) {
            state.session()->setUser(User { "u1", "user@example.com" });
            QCoreApplication::processEvents();
        }
        monitor.setIsEnabled(true);
    }

    void select(int from, int length) { a11y.elements["field"].selection = TextRange { from, length }; }
    void announce() { events.announce(FakeAccessibility::ref("field"), 100); }
    void dragSelect() { gesture("press 10,10 1; drag 40,10; release 40,10 1"); }
    // Plays a gesture script: "press x,y n; drag x,y; release x,y n; ctrl+a; shift+arrows",
    // ';'-separated.
    void gesture(const QString &script)
    {
        for (const QString &step : script.split(';', Qt::SkipEmptyParts)) {
            const QStringList w = step.simplified().split(' ');
            auto point = [&](int i) {
                const QStringList xy = w.at(i).split(',');
                return QPoint(xy.at(0).toInt(), xy.at(1).toInt());
            };
            const Qt::MouseButton button
                = w.size() > 3 && w.at(3) == "right" ? Qt::RightButton : Qt::LeftButton;
            if (w.at(0) == "press")
                input.press(point(1), w.at(2).toInt(), button);
            else if (w.at(0) == "drag")
                input.drag(point(1));
            else if (w.at(0) == "release")
                input.release(point(1), w.at(2).toInt(), button);
            else if (w.at(0) == "ctrl+a")
                input.selectAll();
            else if (w.at(0) == "shift+arrows")
                input.keyboardSelect();
        }
    }
    // Long enough for a check to end by any road (its waits run to their ceilings).
    void settle(std::chrono::milliseconds by = ClipboardMonitor::DebounceDelay
            + ClipboardMonitor::SelectionWait + ClipboardMonitor::CopyWait + 200ms)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    int reads() const { return a11y.calls.filter("selectedText").size(); }
};

} // namespace

class TestClipboardMonitor : public QObject
{
    Q_OBJECT
private slots:
    void gestures_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<std::optional<AccessibleRole>>("pressedRole"); // of the element under the press
        QTest::addColumn<bool>("pressedHoldsText");
        QTest::addColumn<bool>("onDecoration");
        QTest::addColumn<bool>("raises");

        const std::optional<AccessibleRole> none;
        QTest::newRow("single click") << "press 10,10 1; release 10,10 1" << none << true << false << false;
        QTest::newRow("double click") << "press 10,10 1; release 10,10 1; press 10,10 2; release 10,10 2"
                                      << none << true << false << true;
        QTest::newRow("triple click") << "press 10,10 3; release 10,10 3" << none << true << false << true;
        QTest::newRow("4 px drag") << "press 10,10 1; drag 14,10; release 14,10 1" << none << true << false
                                   << false;
        QTest::newRow("4.5 px drag") << "press 10,10 1; drag 14,12; release 14,12 1" << none << true << false
                                     << false;
        QTest::newRow("5 px drag") << "press 10,10 1; drag 13,14; release 13,14 1" << none << true << false
                                   << true;
        QTest::newRow("drag out and back")
            << "press 10,10 1; drag 40,10; drag 10,10; release 10,10 1" << none << true << false << true;
        QTest::newRow("right double click")
            << "press 10,10 2 right; release 10,10 2 right" << none << true << false << false;
        QTest::newRow("release without press, double") << "release 10,10 2" << none << true << false << true;
        QTest::newRow("release without press, single") << "release 10,10 1" << none << true << false << false;
        QTest::newRow("ctrl+a") << "ctrl+a" << none << true << false << true;
        QTest::newRow("shift+arrows") << "shift+arrows" << none << true << false << true;
        QTest::newRow("drag on a scroll bar")
            << "press 10,10 1; drag 10,200; release 10,200 1" << std::optional(AccessibleRole::ScrollBar)
            << false << false << false;
        QTest::newRow("double click on a menu")
            << "press 10,10 2; release 10,10 2" << std::optional(AccessibleRole::MenuItem) << false << false
            << false;
        QTest::newRow("scroll bar holding text")
            << "press 10,10 1; drag 10,200; release 10,200 1" << std::optional(AccessibleRole::ScrollBar)
            << true << false << true;
        QTest::newRow("drag on a button")
            << "press 10,10 1; drag 40,10; release 40,10 1" << std::optional(AccessibleRole::PushButton)
            << false << false << true;
        QTest::newRow("drag on the window frame")
            << "press 10,10 1; drag 300,10; release 300,10 1" << none << true << true << false;
    }
    void gestures()
    {
        QFETCH(QString, script);
        QFETCH(std::optional<AccessibleRole>, pressedRole);
        QFETCH(bool, pressedHoldsText);
        QFETCH(bool, onDecoration);
        QFETCH(bool, raises);

        Rig rig;
        rig.select(0, 5);
        rig.a11y.elements["pressed"] = { pressedRole, {}, std::nullopt, false, pressedHoldsText };
        rig.a11y.atPoint[100] = "pressed";
        rig.workspace.hit->onDecoration = onDecoration;
        rig.gesture(script);
        rig.settle();
        QCOMPARE(rig.island.shown, raises ? QStringList { "hello" } : QStringList {});
        QCOMPARE(rig.reads(), raises ? 1 : 0);
    }

    // A newer gesture replaces the pending check; the island comes 0.25 s after the last one.
    void debounce()
    {
        Rig rig;
        rig.select(0, 5);
        rig.dragSelect();
        rig.clock.advance(100ms);
        rig.select(6, 5);
        rig.gesture("ctrl+a");
        rig.clock.advance(249ms);
        QVERIFY(rig.island.shown.isEmpty());
        rig.clock.advance(1ms);
        QCOMPARE(rig.island.shown, QStringList { "world" });
        QCOMPARE(rig.island.autoHide.value(0), 5000ms);
    }

    // Closed gates stop the check before anything is read or copied.
    void gates_data()
    {
        QTest::addColumn<QString>("gate");
        QTest::newRow("muted") << "muted";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("processing") << "processing";
        QTest::newRow("disabled") << "disabled";
        QTest::newRow("disabled while pending") << "disabled while pending";
    }
    void gates()
    {
        QFETCH(QString, gate);
        Rig rig(gate != "signed out");
        rig.copyGives = "copied text";
        if (gate == "muted")
            QVERIFY(rig.state.mute()->mutePopup(QStringLiteral("min_5")));
        std::optional<RoadUnderWay> road;
        if (gate == "processing")
            road.emplace(&rig.state);
        if (gate == "disabled")
            rig.monitor.setIsEnabled(false);
        rig.dragSelect();
        if (gate == "disabled while pending")
            rig.monitor.setIsEnabled(false);
        rig.settle();
        QCOMPARE(rig.reads(), 0);
        // Only a gesture made while the gates were open starts looking for the focused element.
        if (gate != "disabled while pending")
            QVERIFY(rig.a11y.calls.filter("focusedElement").isEmpty());
        QVERIFY(rig.clipboard.calls.isEmpty());
        QVERIFY(rig.keys.posted.isEmpty());
        QCOMPARE(rig.clipboard.content, UserClipboard);
        QVERIFY(rig.island.shown.isEmpty());
    }

    // Accessibility first, then PRIMARY if it changed hands during the gesture, then a copy.
    void readers_data()
    {
        QTest::addColumn<QString>("accessible"); // the focused field's selected text
        QTest::addColumn<QString>("primaryEarly"); // PRIMARY taken before the gesture
        QTest::addColumn<QString>("primaryLate"); // PRIMARY taken during the gesture
        QTest::addColumn<quint64>("primaryOwner"); // by a window of this client
        QTest::addColumn<QString>("copyGives");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("copied");

        const QString none;
        const quint64 editor = 7, other = 8;
        QTest::newRow("accessible") << "hello" << none << "primary text" << editor << "copied text"
                                    << "hello" << false;
        QTest::newRow("primary") << none << none << "primary text" << editor << "copied text"
                                 << "primary text" << false;
        QTest::newRow("blank accessible, primary")
            << "     " << none << "primary text" << editor << none << "primary text" << false;
        QTest::newRow("stale primary, copy") << none << "old primary" << none << editor << "copied text"
                                             << "copied text" << true;
        QTest::newRow("another window's primary, copy")
            << none << none << "primary text" << other << "copied text"
            << "copied text" << true;
        QTest::newRow("blank primary, copy") << none << none << " \n " << editor << "copied text"
                                             << "copied text" << true;
        QTest::newRow("copy gives nothing") << none << none << none << editor << none << none << true;
        QTest::newRow("copy gives blank") << none << none << none << editor << "\t \n" << none << true;
        QTest::newRow("password field")
            << "secret pw" << none << none << editor << "copied text" << none << false;
    }
    void readers()
    {
        QFETCH(QString, accessible);
        QFETCH(QString, primaryEarly);
        QFETCH(QString, primaryLate);
        QFETCH(quint64, primaryOwner);
        QFETCH(QString, copyGives);
        QFETCH(QString, shown);
        QFETCH(bool, copied);

        Rig rig;
        if (!accessible.isNull()) {
            rig.a11y.elements["field"].text = accessible;
            rig.select(0, int(accessible.size()));
        }
        if (QByteArray(QTest::currentDataTag()) == "password field")
            rig.a11y.elements["field"].role = AccessibleRole::PasswordText;
        if (!primaryEarly.isNull())
            rig.clipboard.foreignSelect(primaryEarly, primaryOwner);
        rig.copyGives = copyGives;
        rig.input.press({ 10, 10 }, 1);
        if (!primaryLate.isNull())
            rig.clipboard.foreignSelect(primaryLate, primaryOwner);
        rig.gesture("drag 40,10; release 40,10 1");
        rig.settle();

        QCOMPARE(rig.island.shown, shown.isNull() ? QStringList {} : QStringList { shown });
        QCOMPARE(rig.keys.posted, copied ? QList<EditChord> { EditChord::Copy } : QList<EditChord> {});
        // Whatever the copy did, every format the user had is back.
        QCOMPARE(rig.clipboard.content, UserClipboard);
        // A password field's text is never even asked for.
        if (QByteArray(QTest::currentDataTag()) == "password field")
            QVERIFY(rig.a11y.calls.filter("selectedText").isEmpty());
        // Only a selection read over accessibility says where it is, for a write straight into it.
        if (!shown.isNull()) {
            const std::optional<SelectedSpan> span = rig.island.sources.value(0).value_or(TextSource {}).span;
            QCOMPARE(span.has_value(), shown == accessible);
            if (span)
                QCOMPARE(*span,
                    (SelectedSpan { FakeAccessibility::ref("field"), TextRange { 0, 5 }, accessible }));
        }
    }

    // The focused element is looked up from the mouse-up on, during the debounce, and its
    // selection read once found, from the gesture's window only, which travels with the text.
    // Another window active by then or at the check gets nothing shown, copied or paired with
    // the gesture's text; one active before the lookup ends gets nothing read.
    void focusLookup_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what happens between the gesture and the check
        QTest::addColumn<int>("atMs"); // when; the lookup answers at 100 ms
        QTest::addColumn<QString>("shown"); // empty: no island
        QTest::addColumn<quint64>("sourceWindow");
        QTest::addColumn<int>("lookups");
        QTest::addColumn<int>("readsOfField");

        QTest::newRow("nothing") << "" << 150 << "hello" << quint64(7) << 1 << 1;
        QTest::newRow("newer gesture in window B, during the lookup")
            << "activate B; gesture" << 50 << "other" << quint64(8) << 2 << 0;
        QTest::newRow("newer gesture in window B, after the read")
            << "activate B; gesture" << 150 << "other" << quint64(8) << 2 << 1;
        QTest::newRow("window B active during the lookup")
            << "activate B" << 50 << "" << quint64(0) << 1 << 0;
        QTest::newRow("window B active after the read") << "activate B" << 150 << "" << quint64(0) << 1 << 1;
        // A click in A moved the focus after the first read: read again where it is now.
        QTest::newRow("focus moved within A")
            << "click; focus moves" << 150 << "world" << quint64(7) << 2 << 2;
        // A click in B raced the mouse-up: B was active before the mouse-up was handled.
        QTest::newRow("window B active at the mouse-up")
            << "B before the mouse-up" << 150 << "" << quint64(0) << 1 << 0;
    }
    void focusLookup()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, atMs);
        QFETCH(QString, shown);
        QFETCH(quint64, sourceWindow);
        QFETCH(int, lookups);
        QFETCH(int, readsOfField);

        Rig rig;
        const WindowInfo other { 8, 200, "notes", "notes" };
        rig.workspace.windows << other;
        rig.a11y.elements["note"] = { AccessibleRole::Text, "other text", TextRange { 0, 5 }, true };
        rig.a11y.elements["second"] = { AccessibleRole::Entry, "world", TextRange { 0, 5 }, true };
        rig.a11y.focused[200] = "note";
        rig.a11y.focusDelayClock = &rig.clock;
        rig.a11y.focusDelay = 100ms;
        rig.select(0, 5);
        rig.copyGives = "copied text";

        if (meanwhile == "B before the mouse-up") {
            rig.gesture("press 10,10 1; drag 40,10");
            rig.workspace.active = other;
            rig.gesture("release 40,10 1");
        } else {
            rig.dragSelect();
        }
        // The gesture's application took PRIMARY with its selection.
        rig.clipboard.foreignSelect(QStringLiteral("hello"), 7);
        // Asked at the mouse-up, not after the debounce.
        QCOMPARE(rig.a11y.calls.filter("focusedElement").size(), 1);
        rig.settle(std::chrono::milliseconds(atMs));
        if (meanwhile.contains("activate B"))
            rig.workspace.active = other;
        if (meanwhile.contains("gesture")) {
            rig.workspace.hit = WindowHit { other, false };
            rig.dragSelect();
        }
        if (meanwhile.contains("click"))
            rig.gesture("press 20,10 1; release 20,10 1");
        if (meanwhile.contains("focus moves"))
            rig.a11y.focused[100] = "second";
        rig.settle();

        QCOMPARE(rig.a11y.calls.filter("focusedElement").size(), lookups);
        // The first lookup's element is read only while its window may be.
        QCOMPARE(int(rig.a11y.calls.filter("readSelection field").size()), readsOfField);
        if (shown.isEmpty()) {
            QVERIFY(rig.island.shown.isEmpty());
            QVERIFY(rig.keys.posted.isEmpty());
            QVERIFY(rig.clipboard.calls.isEmpty());
            return;
        }
        QCOMPARE(rig.island.shown, QStringList { shown });
        QCOMPARE(rig.island.sources.value(0).value_or(TextSource {}).windowId, sourceWindow);
        // The element actually read travels with the text.
        const std::optional<SelectedSpan> span = rig.island.sources.value(0).value_or(TextSource {}).span;
        QVERIFY(span);
        QCOMPARE(span->text, shown);
        QCOMPARE(span->element.path,
            QStringList({ "field", "note", "second" })
                .at(meanwhile.contains("activate B")        ? 1
                        : meanwhile.contains("focus moves") ? 2
                                                            : 0));
    }

    // The selection is read while the debounce runs, the island shows after it; a gesture that
    // went on meanwhile (a press, a key, the application taking PRIMARY anew) leaves that
    // early text unshown and the selection is read again.
    void earlyRead_data()
    {
        QTest::addColumn<QString>("meanwhile"); // after the early read, before the check
        QTest::addColumn<QString>("shown"); // empty: no island
        QTest::addColumn<bool>("readAgain"); // after the debounce

        QTest::newRow("nothing") << ""
                                 << "hello" << false;
        QTest::newRow("a click clears it") << "click; clear"
                                           << "" << true;
        QTest::newRow("a right click") << "right click; select world"
                                       << "world" << true;
        QTest::newRow("a key replaces it") << "key; clear"
                                           << "" << true;
        QTest::newRow("a shift+click extends it") << "click; select all"
                                                  << "hello world" << true;
        QTest::newRow("PRIMARY taken anew") << "select world; primary"
                                            << "world" << true;
        // The application changing its selection unprompted is not the user's gesture.
        QTest::newRow("no input") << "select world"
                                  << "hello" << false;
    }
    void earlyRead()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, shown);
        QFETCH(bool, readAgain);

        Rig rig;
        rig.select(0, 5);
        rig.dragSelect();
        rig.clock.advance(100ms);
        // Read at once, not shown before the debounce ends.
        QCOMPARE(rig.a11y.calls.filter("readSelection field").size(), 1);
        QVERIFY(rig.island.shown.isEmpty());

        if (meanwhile.contains("right click"))
            rig.gesture("press 20,10 1 right; release 20,10 1 right");
        else if (meanwhile.contains("click"))
            rig.gesture("press 20,10 1; release 20,10 1");
        if (meanwhile.contains("key"))
            rig.input.key();
        if (meanwhile.contains("clear"))
            rig.select(0, 0);
        if (meanwhile.contains("select world"))
            rig.select(6, 5);
        if (meanwhile.contains("select all"))
            rig.select(0, 11);
        if (meanwhile.contains("primary"))
            rig.clipboard.foreignSelect(QStringLiteral("world"), 7);
        rig.clock.advance(149ms);
        QVERIFY(rig.island.shown.isEmpty());
        rig.settle();

        QCOMPARE(rig.island.shown, shown.isEmpty() ? QStringList {} : QStringList { shown });
        // Read again after the debounce only where the gesture went on.
        QCOMPARE(rig.a11y.calls.filter("readSelection field").size(), readAgain ? 2 : 1);
    }

    // A busy application answers late: its PRIMARY or its copy arrives well after the debounce,
    // and is taken when it comes; only the gesture's application's PRIMARY counts.
    void lateAnswers_data()
    {
        QTest::addColumn<int>("primaryAfterMs"); // after the mouse-up; -1: never
        QTest::addColumn<quint64>("primaryOwner");
        QTest::addColumn<int>("copyAfterMs"); // after the chord; -1: the copy never lands
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("copied");

        QTest::newRow("PRIMARY at 0.6 s") << 600 << quint64(7) << -1 << "primary text" << false;
        QTest::newRow("PRIMARY at 1.5 s, copy would answer")
            << 1500 << quint64(7) << 0 << "primary text" << false;
        QTest::newRow("another window's PRIMARY, copy at 0.9 s")
            << 600 << quint64(8) << 900 << "copied text" << true;
        QTest::newRow("no PRIMARY, copy at 1.5 s") << -1 << quint64(7) << 1500 << "copied text" << true;
        QTest::newRow("no answer at all") << -1 << quint64(7) << -1 << "" << true;
    }
    void lateAnswers()
    {
        QFETCH(int, primaryAfterMs);
        QFETCH(quint64, primaryOwner);
        QFETCH(int, copyAfterMs);
        QFETCH(QString, shown);
        QFETCH(bool, copied);

        Rig rig;
        rig.keys.onPost = [&rig, copyAfterMs](EditChord chord) {
            if (chord == EditChord::Copy && copyAfterMs >= 0)
                rig.clock.singleShot(std::chrono::milliseconds(copyAfterMs), &rig.clipboard,
                    [&rig] { rig.clipboard.foreignCopyText(QStringLiteral("copied text"), 7); });
        };
        rig.dragSelect();
        if (primaryAfterMs >= 0)
            rig.clock.singleShot(
                std::chrono::milliseconds(primaryAfterMs), &rig.clipboard, [&rig, primaryOwner] {
                    rig.clipboard.foreignSelect(QStringLiteral("primary text"), primaryOwner);
                });
        rig.settle(ClipboardMonitor::DebounceDelay + ClipboardMonitor::SelectionWait + 100ms);
        rig.settle(ClipboardMonitor::CopyWait);

        QCOMPARE(rig.island.shown, shown.isEmpty() ? QStringList {} : QStringList { shown });
        QCOMPARE(rig.keys.posted, copied ? QList<EditChord> { EditChord::Copy } : QList<EditChord> {});
        // The clipboard is the user's throughout, and theirs again once the copy was read.
        QCOMPARE(rig.clipboard.content, UserClipboard);
        QVERIFY(!rig.clipboard.calls.contains("clearTransient"));
    }

    // Where a synthetic copy is tried when the accessible read and PRIMARY gave nothing.
    void copyAllowed_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("focused"); // there is a focused element
        QTest::addColumn<std::optional<AccessibleRole>>("role");
        QTest::addColumn<int>("rangeLength");
        QTest::addColumn<bool>("copies");

        QTest::newRow("text field") << "editor" << true << std::optional(AccessibleRole::Entry) << 0 << true;
        QTest::newRow("no focused element")
            << "editor" << false << std::optional<AccessibleRole>() << 0 << true;
        QTest::newRow("element without role")
            << "editor" << true << std::optional<AccessibleRole>() << 0 << true;
        QTest::newRow("blocked app") << "figma-linux" << true << std::optional(AccessibleRole::Entry) << 0
                                     << false;
        QTest::newRow("blocked app, no element")
            << "Inkscape" << false << std::optional<AccessibleRole>() << 0 << false;
        QTest::newRow("blocked app with a range")
            << "figma-linux" << true << std::optional(AccessibleRole::Entry) << 3 << true;
        QTest::newRow("password manager with a range")
            << "KeePassXC" << true << std::optional(AccessibleRole::Entry) << 3 << false;
        QTest::newRow("image") << "editor" << true << std::optional(AccessibleRole::Image) << 0 << false;
        QTest::newRow("image with a range")
            << "editor" << true << std::optional(AccessibleRole::Image) << 2 << true;
        QTest::newRow("canvas") << "editor" << true << std::optional(AccessibleRole::Canvas) << 0 << false;
        QTest::newRow("unknown") << "editor" << true << std::optional(AccessibleRole::Unknown) << 0 << false;
        QTest::newRow("terminal window")
            << "XTerm" << true << std::optional(AccessibleRole::Entry) << 0 << false;
        QTest::newRow("terminal window with a range")
            << "Konsole" << true << std::optional(AccessibleRole::Entry) << 4 << false;
        QTest::newRow("terminal role with a range")
            << "editor" << true << std::optional(AccessibleRole::Terminal) << 4 << false;
        // A terminal of an unknown class, whose focused element says nothing of it.
        QTest::newRow("terminal role under the press")
            << "vte-app" << true << std::optional(AccessibleRole::Other) << 0 << false;
        QTest::newRow("password field with a range")
            << "editor" << true << std::optional(AccessibleRole::PasswordText) << 4 << false;
    }
    void copyAllowed()
    {
        QFETCH(QString, appId);
        QFETCH(bool, focused);
        QFETCH(std::optional<AccessibleRole>, role);
        QFETCH(int, rangeLength);
        QFETCH(bool, copies);

        Rig rig;
        rig.workspace.active.appId = appId;
        rig.workspace.hit->window.appId = appId;
        if (QByteArray(QTest::currentDataTag()) == "terminal role under the press") {
            rig.a11y.elements["pressed"] = { AccessibleRole::Terminal, {}, std::nullopt, false, true };
            rig.a11y.atPoint[100] = "pressed";
        }
        if (!focused) {
            rig.a11y.focused.clear();
        } else {
            // A range over blank text: the accessible read itself gives nothing.
            rig.a11y.elements["field"] = { role, "          ", TextRange { 0, rangeLength }, true };
        }
        rig.copyGives = "copied text";
        rig.dragSelect();
        rig.settle();
        QCOMPARE(rig.keys.posted, copies ? QList<EditChord> { EditChord::Copy } : QList<EditChord> {});
        QCOMPARE(rig.island.shown, copies ? QStringList { "copied text" } : QStringList {});
        QCOMPARE(rig.clipboard.content, UserClipboard);
    }

    // A clipboard that could not be taken whole is never copied over; an application that
    // does not answer the copy gets its wait, and the clipboard is the user's all along.
    void copyKeepsTheClipboard()
    {
        {
            Rig rig;
            rig.clipboard.content.complete = false;
            rig.copyGives = "copied text";
            rig.dragSelect();
            rig.settle();
            QVERIFY(rig.keys.posted.isEmpty());
            QVERIFY(rig.island.shown.isEmpty());
            QVERIFY(!rig.clipboard.calls.contains("clearTransient"));
        }
        {
            // The owner is slow and someone copies while it is read: what was read is not
            // theirs any more, so nothing is copied over it.
            Rig rig;
            rig.clipboard.clock = &rig.clock;
            rig.clipboard.readTime = 2s;
            rig.copyGives = "copied text";
            rig.dragSelect();
            rig.clock.advance(ClipboardMonitor::DebounceDelay + ClipboardMonitor::SelectionWait + 1s);
            QCoreApplication::processEvents();
            QCOMPARE(rig.clipboard.calls, QStringList { "snapshot" });
            rig.clipboard.foreignCopyText("newer");
            rig.settle(3s);
            QVERIFY(rig.keys.posted.isEmpty());
            QVERIFY(rig.island.shown.isEmpty());
            QCOMPARE(rig.clipboard.content.text(), QStringLiteral("newer"));
        }
        {
            // The application never answers the copy: the wait ends at its ceiling, and the
            // clipboard was never taken from the user meanwhile.
            Rig rig;
            QSignalSpy finished(&rig.monitor, &ClipboardMonitor::checkFinished);
            rig.dragSelect();
            rig.clock.advance(ClipboardMonitor::DebounceDelay + ClipboardMonitor::SelectionWait);
            QCOMPARE(rig.keys.posted.size(), 1);
            rig.clock.advance(ClipboardMonitor::CopyWait - 1ms);
            QCOMPARE(finished.size(), 0);
            rig.clock.advance(1ms);
            QCOMPARE(finished.size(), 1);
            QCoreApplication::processEvents();
            QCOMPARE(rig.clipboard.content, UserClipboard);
            QCOMPARE(rig.clipboard.calls, QStringList { "snapshot" });
            QVERIFY(rig.island.shown.isEmpty());
        }
        {
            // While the application takes its time, the user copies in another one: that copy
            // is neither read as the selection nor replaced by what the clipboard held before.
            Rig rig;
            rig.dragSelect();
            rig.clock.advance(ClipboardMonitor::DebounceDelay + ClipboardMonitor::SelectionWait);
            QCOMPARE(rig.keys.posted.size(), 1);
            rig.clipboard.foreignCopyText(QStringLiteral("the user's new copy"), 9);
            rig.settle();
            QVERIFY(rig.island.shown.isEmpty());
            QCOMPARE(rig.clipboard.content.text(), QStringLiteral("the user's new copy"));
        }
    }

    // A check whose read ends late sends no copy once a road began after its gesture: while
    // the island is at a rewrite (its Ctrl+C and its putting back would race the paste, and its
    // island would not be shown anyway), nor once the improve shortcut's road has come and gone
    // (it read the selection itself; a late copy would take the user's next copy in that
    // application for its own).
    void noLateCopyOverARoad_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("the island works") << "working";
        QTest::newRow("a road came and went") << "road";
    }
    void noLateCopyOverARoad()
    {
        QFETCH(QString, meanwhile);
        Rig rig;
        rig.copyGives = "copied text";
        rig.dragSelect();
        rig.clock.advance(ClipboardMonitor::DebounceDelay + ClipboardMonitor::SelectionWait / 2);
        QCoreApplication::processEvents();
        if (meanwhile == "working") {
            rig.island.working = true;
        } else {
            RoadUnderWay road(&rig.state);
            road.end();
        }
        rig.settle();
        QVERIFY(rig.keys.posted.isEmpty());
        QCOMPARE(rig.clipboard.calls, QStringList {});
        QCOMPARE(rig.clipboard.content, UserClipboard);
        QVERIFY(rig.island.shown.isEmpty());
    }

    // A check still waiting when its monitor goes (at quit no event loop is left to resume it)
    // ends there and then, with nothing of it left suspended; one reading the clipboard asks
    // nothing more of the application (no copy is sent once the monitor is gone).
    void checkEndsWithTheMonitor_data()
    {
        QTest::addColumn<int>("atMs"); // after the mouse-up
        QTest::addColumn<int>("readMs"); // how long reading the clipboard takes
        const int copying = int((ClipboardMonitor::DebounceDelay + ClipboardMonitor::SelectionWait).count());
        QTest::newRow("waiting for PRIMARY") << 500 << 0;
        QTest::newRow("waiting for the copy") << copying + 500 << 0;
        QTest::newRow("reading the clipboard") << copying + 500 << 1000;
    }
    void checkEndsWithTheMonitor()
    {
        QFETCH(int, atMs);
        QFETCH(int, readMs);
        Rig rig;
        rig.monitor.setIsEnabled(false);
        rig.clipboard.clock = &rig.clock;
        rig.clipboard.readTime = std::chrono::milliseconds(readMs);
        const int idle = rig.clock.activeTimerCount();
        auto monitor
            = std::make_unique<ClipboardMonitor>(ClipboardMonitor::Ports { &rig.input, &rig.a11y,
                                                     &rig.clipboard, &rig.keys, &rig.workspace, &rig.clock },
                &rig.state, rig.island);
        monitor->setIsEnabled(true);
        QSignalSpy started(monitor.get(), &ClipboardMonitor::checkStarted);
        rig.dragSelect();
        rig.settle(std::chrono::milliseconds(atMs));
        QCOMPARE(started.size(), 1);
        QVERIFY(rig.clock.activeTimerCount() > idle);
        const QList<EditChord> posted = rig.keys.posted;

        monitor.reset();
        if (readMs == 0)
            QCOMPARE(rig.clock.activeTimerCount(), idle);
        rig.settle();
        QCOMPARE(rig.keys.posted, posted);
        QCOMPARE(rig.clock.activeTimerCount(), idle);
        QCOMPARE(rig.clipboard.content, UserClipboard);
    }

    // Short text never raises the island; the same text raises it once until the island hid.
    void textMemory()
    {
        Rig rig;
        auto selectAndSettle = [&rig](const QString &text) {
            rig.a11y.elements["field"].text = text;
            rig.select(0, int(text.size()));
            rig.dragSelect();
            rig.settle();
        };
        for (const QString &tooShort : { QStringLiteral("a"), QStringLiteral("  a \n"), QStringLiteral("👍") })
            selectAndSettle(tooShort);
        QVERIFY(rig.island.shown.isEmpty());

        selectAndSettle("  hello there ");
        selectAndSettle("hello there");
        QCOMPARE(rig.island.shown, QStringList { "  hello there " });
        QCOMPARE(rig.monitor.capturedText(), std::optional<QString>("  hello there "));

        rig.island.hide();
        QCOMPARE(rig.monitor.lastCapturedTextHash(), size_t(0));
        selectAndSettle("hello there");
        selectAndSettle("ok");
        QCOMPARE(rig.island.shown, (QStringList { "  hello there ", "hello there", "ok" }));
    }

    // Enabling twice leaves one set of handlers: one gesture, one read.
    // Where applications announce their selection changes (Wayland), the announcements are the
    // gesture: it ends once they stop for the debounce interval, and the announcing element's
    // selection goes to the island with the application's window and the span read.
    void announcements_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("drag steps") << "drag steps";
        QTest::newRow("focus moved on") << "focus moved on";
        QTest::newRow("application not focused") << "application not focused";
        QTest::newRow("signed out") << "signed out";
        QTest::newRow("pointer gesture") << "pointer gesture";
        QTest::newRow("disabled") << "disabled";
    }
    void announcements()
    {
        QFETCH(QString, situation);
        Rig rig(situation != "signed out", true);
        const WindowInfo native { (quint64(1) << 32) | 100, 100, {}, {} };
        rig.workspace.active = {};
        rig.workspace.applications[100] = native;
        QVERIFY(rig.events.running);
        if (situation == "focus moved on") {
            // The announcing element lost the focus to another field that holds the selection.
            rig.a11y.elements["other"] = { AccessibleRole::Text, "other words", TextRange { 6, 5 }, true };
            rig.a11y.focused[100] = "other";
        }
        if (situation == "application not focused")
            rig.a11y.focused.remove(100);
        if (situation == "disabled")
            rig.monitor.setIsEnabled(false);
        rig.select(0, 1);
        if (situation == "pointer gesture") {
            rig.select(0, 5);
            rig.dragSelect();
        } else {
            for (int step = 2; step <= 5; ++step) {
                rig.select(0, step);
                rig.announce();
                rig.clock.advance(ClipboardMonitor::DebounceDelay - 1ms);
            }
        }
        QCOMPARE(rig.reads(), 0);
        rig.settle();
        QCOMPARE(rig.island.sources.size(), rig.island.shown.size());
        // Nothing but the accessibility bus: no PRIMARY, no synthetic copy on this road.
        QVERIFY(rig.keys.posted.isEmpty());
        QCOMPARE(rig.clipboard.content, UserClipboard);
        if (situation == "drag steps") {
            QCOMPARE(rig.reads(), 1);
            QCOMPARE(rig.island.shown, QStringList { "hello" });
            const std::optional<TextSource> source = rig.island.sources.value(0);
            QVERIFY(source);
            QCOMPARE(source->windowId, native.id);
            QCOMPARE(source->pid, 100);
            QVERIFY(source->span);
            QCOMPARE(source->span->element, FakeAccessibility::ref("field"));
            QCOMPARE(source->span->range, (TextRange { 0, 5 }));
        } else if (situation == "focus moved on") {
            QCOMPARE(rig.island.shown, QStringList { "words" });
            QCOMPARE(rig.island.sources.value(0)->span->element, FakeAccessibility::ref("other"));
        } else {
            QVERIFY(rig.island.shown.isEmpty());
        }
    }

    // A change of PRIMARY on the announcing road is a gesture for applications that announce
    // nothing: its text goes to the island once PRIMARY is still, with no window to paste into.
    // An announcing application takes PRIMARY too, before, between or after its announcements:
    // the announced element stays the gesture, and one island comes up.
    void primaryChanges_data()
    {
        QTest::addColumn<QString>("script"); // p: PRIMARY changes, a: an announcement, w: 100 ms
        QTest::addColumn<bool>("announcing"); // the announcing road (Wayland)
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("island"); // the text shown, with "@window" when it can be pasted back
        QTest::newRow("announces nothing") << "p w p" << true << true << "hello";
        QTest::newRow("before the announcements") << "p a w a" << true << true << "hello@window";
        QTest::newRow("between them") << "a p w a p" << true << true << "hello@window";
        QTest::newRow("after the check") << "a w w w p" << true << true << "hello@window";
        QTest::newRow("signed out") << "p" << true << false << "";
        QTest::newRow("pointer road") << "p" << false << true << "";
    }
    void primaryChanges()
    {
        QFETCH(QString, script);
        QFETCH(bool, announcing);
        QFETCH(bool, signedIn);
        QFETCH(QString, island);
        Rig rig(signedIn, announcing);
        const WindowInfo native { (quint64(1) << 32) | 100, 100, {}, {} };
        rig.workspace.active = {};
        rig.workspace.applications[100] = native;
        rig.select(0, 5);
        for (const QString &step : script.split(' ')) {
            if (step == "p")
                rig.clipboard.foreignSelect(QStringLiteral("hello"));
            else if (step == "a")
                rig.announce();
            else
                rig.clock.advance(100ms);
        }
        rig.settle();
        QStringList shown;
        for (int i = 0; i < rig.island.shown.size(); ++i) {
            const std::optional<TextSource> source = rig.island.sources.value(i);
            shown << rig.island.shown.at(i) + (source && source->isValid() ? "@window" : "");
        }
        QCOMPARE(shown, island.isEmpty() ? QStringList {} : QStringList { island });
        // Only the announced gesture reads over the bus; none posts a chord.
        QCOMPARE(rig.reads(), island.endsWith("@window") ? 1 : 0);
        QVERIFY(rig.keys.posted.isEmpty());
    }

    // A busy application on the bus (Firefox under load) takes PRIMARY with its selection and
    // announces it only after PRIMARY has been still for the debounce. Where the application
    // with the keyboard has PRIMARY's text selected in its focused element, the island comes up
    // once, with that window and span; anywhere else PRIMARY's text comes with no window, and
    // the late announcement reads what it names.
    void primaryBeforeALateAnnouncement_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QStringList>("island"); // each text shown, "@pid from-length" when pasted back
        QTest::newRow("its selection is PRIMARY's") << "selected" << QStringList { "hello@100 0-5" };
        QTest::newRow("another selection there")
            << "selects more" << QStringList { "hello", "hello w@100 0-7" };
        QTest::newRow("no application has the keyboard") << "no keyboard" << QStringList { "hello" };
        QTest::newRow("no focused element there") << "no focus" << QStringList { "hello" };
    }
    void primaryBeforeALateAnnouncement()
    {
        QFETCH(QString, situation);
        QFETCH(QStringList, island);
        Rig rig(true, true);
        const WindowInfo native { (quint64(1) << 32) | 100, 100, {}, {} };
        rig.workspace.active = {};
        rig.workspace.applications[100] = native;
        if (situation != "no keyboard")
            rig.workspace.focused = native;
        if (situation == "no focus")
            rig.a11y.focused.remove(100);
        rig.select(0, situation == "selects more" ? 7 : 5);
        rig.clipboard.foreignSelect(QStringLiteral("hello"));
        rig.settle();
        rig.a11y.focused[100] = "field";
        rig.announce();
        rig.settle();
        QStringList shown;
        for (int i = 0; i < rig.island.shown.size(); ++i) {
            const std::optional<TextSource> source = rig.island.sources.value(i);
            QString line = rig.island.shown.at(i);
            if (source && source->isValid() && source->span)
                line += QStringLiteral("@%1 %2-%3")
                            .arg(source->pid)
                            .arg(source->span->range.location)
                            .arg(source->span->range.length);
            shown << line;
        }
        QCOMPARE(shown, island);
        QVERIFY(rig.keys.posted.isEmpty());
    }

    // A GTK 3 application that held PRIMARY drops its own selection when another application
    // takes PRIMARY, and announces that, just after the gesture's announcements, before them or
    // while they are read: the selection the user made still goes to the island, with its own
    // window. A newer selection elsewhere wins, and a drop after the gesture's check raises
    // nothing more.
    void anotherApplicationDropsItsSelection_data()
    {
        // b: the gesture's application (pid 100) announces its selection "hello", a: another one
        // (pid 200) announces that it dropped its own, n: that one announces a selection of its
        // own ("other"), r: the debounce ends and the check reads, w: 100 ms
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("island"); // each text shown, with the pid it came from
        QTest::newRow("dropped just after") << "b a" << QStringList { "hello@100" };
        QTest::newRow("dropped just before") << "a b" << QStringList { "hello@100" };
        QTest::newRow("dropped while read") << "b r a" << QStringList { "hello@100" };
        QTest::newRow("dropped after the check") << "b w w w w a" << QStringList { "hello@100" };
        QTest::newRow("a newer selection elsewhere") << "b n" << QStringList { "other@200" };
    }
    void anotherApplicationDropsItsSelection()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, island);
        Rig rig(true, true);
        rig.workspace.active = {};
        rig.workspace.applications[100] = WindowInfo { (quint64(1) << 32) | 100, 100, {}, {} };
        rig.workspace.applications[200] = WindowInfo { (quint64(1) << 32) | 200, 200, {}, {} };
        // The gesture's announcements come from a part of the field that is not focused itself
        // (as Firefox's do): the read asks for the focused element, and a busy application
        // answers late.
        rig.a11y.elements["part"] = { AccessibleRole::Paragraph, {}, TextRange { 0, 0 } };
        rig.a11y.focusDelayClock = &rig.clock;
        rig.a11y.focusDelay = 100ms;
        rig.a11y.elements["notes"] = { AccessibleRole::Text, "other notes", TextRange { 0, 0 } };
        rig.select(0, 5);
        for (const QString &step : script.split(' ')) {
            if (step == "b") {
                rig.events.announce(FakeAccessibility::ref("part"), 100);
            } else if (step == "a") {
                rig.events.announce(FakeAccessibility::ref("notes"), 200);
            } else if (step == "n") {
                rig.a11y.elements["notes"].selection = TextRange { 0, 5 };
                rig.a11y.focused[200] = "notes";
                rig.events.announce(FakeAccessibility::ref("notes"), 200);
            } else if (step == "r") {
                rig.clock.advance(ClipboardMonitor::DebounceDelay);
                QVERIFY(rig.a11y.calls.contains("focusedElement 100"));
            } else {
                rig.clock.advance(100ms);
            }
            QCoreApplication::processEvents();
        }
        rig.settle();
        QStringList shown;
        for (int i = 0; i < rig.island.shown.size(); ++i)
            shown
                << QStringLiteral("%1@%2").arg(rig.island.shown.at(i)).arg(rig.island.sources.value(i)->pid);
        QCOMPARE(shown, island);
        QVERIFY(rig.keys.posted.isEmpty());
    }

    // mousepad takes PRIMARY about 4.5 ms after its last announcement of a gesture: that change
    // belongs to the gesture and does not restart its wait.
    void primaryAfterTheLastAnnouncement()
    {
        Rig rig(true, true);
        rig.workspace.active = {};
        rig.workspace.applications[100] = WindowInfo { (quint64(1) << 32) | 100, 100, {}, {} };
        QSignalSpy started(&rig.monitor, &ClipboardMonitor::checkStarted);
        rig.select(0, 5);
        rig.announce();
        rig.clock.advance(5ms);
        rig.clipboard.foreignSelect(QStringLiteral("hello"));
        rig.clock.advance(ClipboardMonitor::DebounceDelay - 5ms - 1ms);
        QCOMPARE(started.size(), 0);
        rig.clock.advance(1ms);
        QCOMPARE(started.size(), 1);
        rig.settle();
        QCOMPARE(rig.island.shown, QStringList { "hello" });
    }

    void enableTwice()
    {
        Rig rig;
        rig.select(0, 5);
        rig.monitor.setIsEnabled(true);
        QVERIFY(rig.input.isRunning());
        rig.dragSelect();
        rig.settle();
        QCOMPARE(rig.reads(), 1);
        QCOMPARE(rig.island.shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestClipboardMonitor)
#include "tst_clipboardmonitor.moc"
