#include "core/appstate.h"
#include "core/roadunderway.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeglobalshortcuts.h"
#include "platform/fake/memorysettingsstore.h"
#include "selection/alertpresenter.h"
#include "selection/hotkeymanager.h"
#include "selection/islandpresenter.h"
#include "selection/textaccess.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QKeyCombination SuperShiftI(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_I);
const QKeyCombination SuperShiftU(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_U);

struct Log
{
    QStringList events;
};

struct FakeReader : TextAccess
{
    Log *log;
    Clock *clock;
    bool trusted = true;
    std::optional<QString> accessible;
    std::optional<QString> viaCopy;

    FakeReader(Log *l, Clock *c)
        : log(l)
        , clock(c)
    {
    }
    bool isTrusted() override { return trusted; }
    QCoro::Task<bool> checkPermission() override
    {
        log->events << "permission request";
        co_return trusted;
    }
    QCoro::Task<std::optional<QString>> selectedText() override
    {
        log->events << "read";
        co_return accessible;
    }
    QCoro::Task<std::optional<QString>> selectedTextViaCopy() override
    {
        log->events << "read via copy";
        // A copy waits for the target application.
        co_await clock->sleep(50ms);
        co_return viaCopy;
    }
    bool activates = false;
    std::optional<TextSource> activeSource() override { return std::nullopt; }
    QCoro::Task<bool> activate(TextSource source) override
    {
        log->events << QStringLiteral("activate %1").arg(source.windowId);
        co_return activates;
    }
    // Not used by the hot keys.
    QCoro::Task<bool> replaceSelectedText(QString) override { co_return false; }
    void copyToClipboard(QString) override { }
};

struct FakeIsland : IslandPresenter
{
    Log *log;
    explicit FakeIsland(Log *l)
        : log(l)
    {
    }
    QList<std::optional<TextSource>> sources;
    void show(
        const QString &text, std::chrono::milliseconds interval, std::optional<TextSource> source) override
    {
        sources << source;
        log->events << QStringLiteral("show '%1' %2ms").arg(text).arg(interval.count());
    }
    void showAndGenerate(const QString &text, std::optional<TextSource> source) override
    {
        sources << source;
        log->events << QStringLiteral("improve '%1'").arg(text);
    }
    // The hot keys do not follow the island's hiding.
    void whenHidden(QObject *, std::function<void()>) override { }
    bool holdsKeyboard() const override { return holding; }
    std::optional<TextSource> shownSource() const override { return shown; }
    bool holding = false;
    std::optional<TextSource> shown;
};

struct FakeAlerts : AlertPresenter
{
    Log *log;
    int answer = 1;
    explicit FakeAlerts(Log *l)
        : log(l)
    {
    }
    QCoro::Task<int> present(QString title, QString text, QStringList buttons) override
    {
        log->events << QStringLiteral("alert %1 | %2 | %3").arg(title, text, buttons.join(','));
        co_return answer;
    }
};

struct Rig
{
    Log log;
    FakeClock clock;
    MemorySettingsStore settings;
    FakeGlobalShortcuts shortcuts;
    FakeReader reader { &log, &clock };
    FakeIsland island { &log };
    FakeAlerts alerts { &log };
    AppState state { &settings, &clock };
    HotKeyManager manager { { &shortcuts, &settings, &clock, &reader, &island, &alerts }, &state };

    explicit Rig(bool signIn = true)
    {
        if (signIn) {
            state.session()->setUser(User { "u1", "user@example.com" });
            QCoreApplication::processEvents();
        }
        manager.onVoiceHotkeyPressed = [this] { log.events << "voice"; };
        manager.onSignInRequested = [this] { log.events << "open settings"; };
    }
    ~Rig()
    {
        // A read still waiting on the clock finishes while the reader and the manager exist;
        // left suspended, its coroutine frames would never be freed.
        clock.advance(std::chrono::hours(1));
    }
    void turn() { QCoreApplication::processEvents(); }
};

} // namespace

class TestHotKeyManager : public QObject
{
    Q_OBJECT
private slots:
    void displayText_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("text");
        QTest::newRow("improve default") << SuperShiftI << "Super+Shift+I";
        QTest::newRow("voice default") << SuperShiftU << "Super+Shift+U";
        QTest::newRow("ctrl alt f5") << QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F5)
                                     << "Ctrl+Alt+F5";
        QTest::newRow("all four, space") << QKeyCombination(
            Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_Space)
                                         << "Super+Ctrl+Alt+Shift+Space";
        QTest::newRow("keypad") << QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, Qt::Key_1)
                                << "Ctrl+Keypad 1";
    }
    void displayText()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, text);
        QCOMPARE(HotKeyManager::displayText(keys), text);
    }

    // Defaults, a stored choice, a choice made while running, and a combination that is taken.
    void bindings()
    {
        {
            Rig rig;
            rig.manager.setupHotKeys();
            QCOMPARE(rig.shortcuts.bindings.value("improveText"), SuperShiftI);
            QCOMPARE(rig.shortcuts.bindings.value("voiceInput"), SuperShiftU);
            QCOMPARE(rig.manager.shortcutText("improveText"), QStringLiteral("Super+Shift+I"));
        }
        {
            // A choice stored by an earlier run replaces the default; the action stays the same.
            Rig rig;
            const QKeyCombination chosen(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P);
            rig.settings.setValue(HotKeyManager::settingsKey("improveText"), "Ctrl+Alt+P");
            rig.manager.setupHotKeys();
            QVERIFY(!rig.shortcuts.press(SuperShiftI));
            QVERIFY(rig.shortcuts.press(chosen));
            QVERIFY(rig.log.events.contains("read"));
        }
        {
            // Chosen while running: re-bound at once, the old keys released, and kept.
            Rig rig;
            rig.manager.setupHotKeys();
            const QKeyCombination chosen(Qt::MetaModifier, Qt::Key_F9);
            QCOMPARE(rig.manager.setShortcut("voiceInput", chosen), ShortcutStatus::Registered);
            QCOMPARE(rig.shortcuts.bindings.value("voiceInput"), chosen);
            QVERIFY(!rig.shortcuts.press(SuperShiftU));
            QVERIFY(rig.shortcuts.press(chosen));
            rig.turn();
            QCOMPARE(rig.log.events, QStringList { "voice" });
            QCOMPARE(rig.settings.value(HotKeyManager::settingsKey("voiceInput")).toString(),
                QStringLiteral("Meta+F9"));
        }
        {
            Rig rig;
            ConsoleCapture console;
            rig.shortcuts.taken << SuperShiftI;
            rig.manager.setupHotKeys();
            QCOMPARE(rig.manager.status("improveText"), ShortcutStatus::Taken);
            QCOMPARE(rig.manager.status("voiceInput"), ShortcutStatus::Registered);
            QVERIFY(console.contains(
                "[HotKeyManager] improveText (Super+Shift+I) is taken by another application"));
        }
    }

    // What the preferences file holds passes the recorder's rules; anything else binds the default.
    void storedShortcutsAreChecked_data()
    {
        QTest::addColumn<QString>("improve");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QKeyCombination>("improveBound");
        QTest::addColumn<QKeyCombination>("voiceBound"); // empty: nothing bound
        const QKeyCombination ctrlAltP(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P);
        QTest::newRow("bare key") << "A"
                                  << "" << SuperShiftI << SuperShiftU;
        QTest::newRow("shift only") << "Shift+A"
                                    << "Shift+F5" << SuperShiftI << SuperShiftU;
        QTest::newRow("modifier alone") << "Meta"
                                        << "Ctrl+Alt" << SuperShiftI << SuperShiftU;
        QTest::newRow("two keys") << "Ctrl+A, Ctrl+B"
                                  << "Meta+A, B" << SuperShiftI << SuperShiftU;
        QTest::newRow("unreadable") << "Ctrl+Nope"
                                    << "\x01" << SuperShiftI << SuperShiftU;
        // The keypad's 1 is its own key, not the main row's.
        QTest::newRow("keypad kept") << "Ctrl+Alt+Num+1"
                                     << ""
                                     << QKeyCombination(
                                            Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier,
                                            Qt::Key_1)
                                     << SuperShiftU;
        QTest::newRow("valid") << "Ctrl+Alt+P"
                               << "Meta+F9" << ctrlAltP << QKeyCombination(Qt::MetaModifier, Qt::Key_F9);
        QTest::newRow("voice on improve's keys") << "Ctrl+Alt+P"
                                                 << "Ctrl+Alt+P" << ctrlAltP << SuperShiftU;
        QTest::newRow("voice on improve's keys, its default too")
            << "Meta+Shift+U"
            << "Meta+Shift+U" << SuperShiftU << QKeyCombination();
    }
    void storedShortcutsAreChecked()
    {
        QFETCH(QString, improve);
        QFETCH(QString, voice);
        QFETCH(QKeyCombination, improveBound);
        QFETCH(QKeyCombination, voiceBound);
        Rig rig;
        rig.settings.setValue(HotKeyManager::settingsKey("improveText"), improve);
        if (!voice.isEmpty())
            rig.settings.setValue(HotKeyManager::settingsKey("voiceInput"), voice);
        rig.manager.setupHotKeys();
        QCOMPARE(rig.shortcuts.bindings.value("improveText"), improveBound);
        QCOMPARE(rig.shortcuts.bindings.value("voiceInput"), voiceBound);
        QCOMPARE(rig.manager.shortcut("improveText"), improveBound);
        QCOMPARE(rig.manager.shortcut("voiceInput"), voiceBound);
        // A bare key is never grabbed, whatever was stored.
        QVERIFY(!rig.shortcuts.press(QKeyCombination(Qt::Key_A)));
    }

    // One press, one action, however often the handlers were set up. A press's console line is
    // detail: written only where corvelle.selection's debug lines are enabled.
    void oncePerPress_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<int>("lines"); // per hot key
        QTest::newRow("by default") << QString() << 0;
        QTest::newRow("selection detail on") << QStringLiteral("corvelle.selection.debug=true") << 1;
    }
    void oncePerPress()
    {
        QFETCH(QString, rules);
        QFETCH(int, lines);
        struct Rules
        {
            explicit Rules(const QString &rules) { QLoggingCategory::setFilterRules(rules); }
            ~Rules() { QLoggingCategory::setFilterRules(QString()); }
        } scoped(rules);
        Rig rig;
        ConsoleCapture console;
        rig.reader.accessible = "some text";
        rig.manager.setupHotKeys();
        rig.manager.setupHotKeys();
        rig.shortcuts.press(SuperShiftI);
        rig.shortcuts.press(SuperShiftU);
        rig.turn();
        rig.clock.advance(100ms);
        QCOMPARE(console.lines.count("Improve text hotkey triggered!"), lines);
        QCOMPARE(console.lines.count("Voice input hotkey triggered!"), lines);
        QCOMPARE(rig.log.events, (QStringList { "read", "voice", "improve 'some text'" }));
    }

    void improveRoad_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<QString>("viaCopy");
        QTest::addColumn<QStringList>("atOnce"); // after the press and one turn of the event loop
        QTest::addColumn<QStringList>("later"); // after 0.1 s more

        const QString none;
        QTest::newRow("signed out") << false << true << "text" << none
                                    << QStringList { "alert Authentication Required | Please sign in to use "
                                                     "Corvelle. | Sign In,Cancel" }
                                    << QStringList {};
        QTest::newRow("not trusted") << true << false << "text" << none
                                     << QStringList { "permission request" } << QStringList {};
        QTest::newRow("accessible selection")
            << true << true << "  some text " << none << QStringList { "read" }
            << QStringList { "improve '  some text '" };
        QTest::newRow("copied selection")
            << true << true << none << "copied" << QStringList { "read", "read via copy" }
            << QStringList { "improve 'copied'" };
        QTest::newRow("nothing selected")
            << true << true << none << none << QStringList { "read", "read via copy", "show '' 3000ms" }
            << QStringList {};
    }
    void improveRoad()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, trusted);
        QFETCH(QString, accessible);
        QFETCH(QString, viaCopy);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, later);

        Rig rig(signedIn);
        rig.reader.trusted = trusted;
        if (!accessible.isNull())
            rig.reader.accessible = accessible;
        if (!viaCopy.isNull())
            rig.reader.viaCopy = viaCopy;
        rig.manager.setupHotKeys();
        rig.shortcuts.press(SuperShiftI);
        rig.turn();
        if (signedIn && trusted && accessible.isNull())
            rig.clock.advance(50ms); // the copy's own wait
        QCOMPARE(rig.log.events, atOnce);
        rig.clock.advance(99ms);
        QCOMPARE(rig.log.events, atOnce);
        rig.clock.advance(1ms);
        QCOMPARE(rig.log.events, atOnce + later);
    }

    // A press while the island's questions hold the keyboard reads the window the island's text
    // came from, once it has the keyboard back; never our own island (which has no selection
    // to give and would be taken for an application that cannot be read).
    void pressWhileTheIslandHoldsTheKeyboard_data()
    {
        QTest::addColumn<bool>("holding");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("activates");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("window comes back")
            << true << true << true << QStringList { "activate 42", "read", "improve 'text'" };
        QTest::newRow("window gone") << true << true << false << QStringList { "activate 42" };
        QTest::newRow("no window known") << true << false << true << QStringList {};
        QTest::newRow("island without the keyboard")
            << false << true << true << QStringList { "read", "improve 'text'" };
    }
    void pressWhileTheIslandHoldsTheKeyboard()
    {
        QFETCH(bool, holding);
        QFETCH(bool, known);
        QFETCH(bool, activates);
        QFETCH(QStringList, events);
        Rig rig;
        rig.reader.accessible = QStringLiteral("text");
        rig.reader.activates = activates;
        rig.island.holding = holding;
        if (known)
            rig.island.shown = TextSource { 42, 7, QStringLiteral("editor"), {}, {} };
        rig.manager.setupHotKeys();
        rig.shortcuts.press(SuperShiftI);
        rig.turn();
        rig.clock.advance(100ms);
        QCOMPARE(rig.log.events, events);
        // Not left reading: the next press is taken.
        rig.island.holding = false;
        rig.shortcuts.press(SuperShiftI);
        rig.turn();
        QCOMPARE(rig.log.events.count("read"), events.count("read") + 1);
    }

    // From the press until the island improves (or says nothing was read) the application
    // counts as busy, so the selection monitor's own read of the same selection, ending late
    // on a busy machine, is dropped rather than shown over this road. The flag is lowered
    // only where the press raised it.
    void busyUntilTheIslandHasIt_data()
    {
        QTest::addColumn<QString>("viaCopy");
        QTest::addColumn<bool>("otherRoad"); // another road holds the flag up already
        QTest::addColumn<QString>("last");
        QTest::newRow("read") << "copied" << false << "improve 'copied'";
        QTest::newRow("nothing read") << QString() << false << "show '' 3000ms";
        QTest::newRow("beside another road") << "copied" << true << "improve 'copied'";
    }
    void busyUntilTheIslandHasIt()
    {
        QFETCH(QString, viaCopy);
        QFETCH(bool, otherRoad);
        QFETCH(QString, last);
        Rig rig;
        if (!viaCopy.isNull())
            rig.reader.viaCopy = viaCopy;
        std::optional<RoadUnderWay> other;
        if (otherRoad)
            other.emplace(&rig.state);
        rig.manager.setupHotKeys();
        rig.shortcuts.press(SuperShiftI);
        QVERIFY(rig.state.isProcessing());
        rig.clock.advance(50ms); // the copy's own wait; what it read waits 0.1 s more
        QCOMPARE(rig.state.isProcessing(), otherRoad || !viaCopy.isNull());
        rig.clock.advance(100ms);
        QCOMPARE(rig.log.events.last(), last);
        QCOMPARE(rig.state.isProcessing(), otherRoad);
    }

    // A second press while the copy is still reading does not start a second read.
    void pressWhileReading()
    {
        Rig rig;
        rig.reader.viaCopy = "copied";
        rig.manager.setupHotKeys();
        rig.shortcuts.press(SuperShiftI);
        rig.shortcuts.press(SuperShiftI);
        rig.clock.advance(50ms);
        rig.clock.advance(100ms);
        QCOMPARE(rig.log.events, (QStringList { "read", "read via copy", "improve 'copied'" }));
        rig.shortcuts.press(SuperShiftI);
        QCOMPARE(rig.log.events.count("read"), 2);
    }

    // Another program's request (`corvelle --improve-selection`) takes the press's road and
    // answers, once the read ended, why it did not start: no user (the alert shows, as for a
    // press), a read already under way, or nothing read in the window.
    void improveOnRequest_data()
    {
        QTest::addColumn<std::optional<QString>>("viaCopy");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a selection read")
            << std::optional<QString>("copied") << QString() << "improve 'copied'";
        QTest::newRow("nothing read") << std::optional<QString>() << "Nothing could be read in this window"
                                      << "show '' 3000ms";
    }
    void improveOnRequest()
    {
        QFETCH(std::optional<QString>, viaCopy);
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        Rig signedOut(false);
        QCOMPARE(QCoro::waitFor(signedOut.manager.improveOnRequest()),
            QStringLiteral("Please sign in to Corvelle first"));
        signedOut.turn();
        QCOMPARE(signedOut.log.events.size(), 1);
        QVERIFY(signedOut.log.events.first().startsWith("alert Authentication Required"));

        Rig rig;
        rig.reader.viaCopy = viaCopy;
        // The answer waits for the read: the caller is told what happened.
        QCoro::Task<QString> first = rig.manager.improveOnRequest();
        QVERIFY(!first.isReady());
        QCOMPARE(QCoro::waitFor(rig.manager.improveOnRequest()),
            QStringLiteral("Corvelle is already reading the selection"));
        rig.clock.advance(50ms);
        rig.clock.advance(100ms);
        QVERIFY(first.isReady());
        QCOMPARE(QCoro::waitFor(std::move(first)), answer);
        QCOMPARE(rig.log.events, (QStringList { "read", "read via copy", shown }));
    }

    void authAlert_data()
    {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("opensSettings");
        QTest::newRow("improve, sign in") << "improve" << 0 << true;
        QTest::newRow("improve, cancel") << "improve" << 1 << false;
        QTest::newRow("voice, sign in") << "voice" << 0 << true;
        QTest::newRow("voice, closed") << "voice" << -1 << false;
    }
    void authAlert()
    {
        QFETCH(QString, shortcut);
        QFETCH(int, button);
        QFETCH(bool, opensSettings);
        Rig rig(false);
        rig.alerts.answer = button;
        rig.manager.setupHotKeys();
        rig.shortcuts.press(shortcut == "improve" ? SuperShiftI : SuperShiftU);
        QVERIFY(rig.log.events.isEmpty()); // the alert comes one turn later
        rig.turn();
        QCOMPARE(rig.log.events.size(), opensSettings ? 2 : 1);
        QVERIFY(rig.log.events.first().startsWith("alert Authentication Required"));
        QCOMPARE(rig.log.events.contains("open settings"), opensSettings);
        QVERIFY(!rig.log.events.contains("voice"));
    }

    // The voice callback runs one turn after the press, not inside it; unset, nothing happens.
    void voice()
    {
        Rig rig;
        rig.manager.setupHotKeys();
        rig.shortcuts.press(SuperShiftU);
        QVERIFY(rig.log.events.isEmpty());
        rig.turn();
        QCOMPARE(rig.log.events, QStringList { "voice" });

        rig.manager.onVoiceHotkeyPressed = nullptr;
        rig.shortcuts.press(SuperShiftU);
        rig.turn();
        QCOMPARE(rig.log.events, QStringList { "voice" });
    }
};

QTEST_GUILESS_MAIN(TestHotKeyManager)
#include "tst_hotkeymanager.moc"
