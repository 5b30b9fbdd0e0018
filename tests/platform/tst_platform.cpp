/*
 * Tests the platform layer's fakes, stores and console logging. The fake clock fires single shots,
 * repeating timers and coroutine sleeps only when `advance` moves it. The in-memory and INI-file
 * settings stores serve defaults and signal changes. The console prefixes each line with its tag,
 * follows the Qt logging rules, skips formatting lines that are off and gathers lines from several
 * threads. Each test builds its own objects, and tests that change the message handler, console
 * sink or filter rules set them back at their end.
 */
#include "buildpath.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/qsettingsstore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace std::chrono_literals;

namespace {
// The coroutine suspends in `clock.sleep` and appends the tag only once the fake clock has been
// advanced past `d`, so the order in `log` shows the order of resumption.
QCoro::Task<> sleepThenRecord(Clock &clock, std::chrono::milliseconds d, QStringList &log, QString tag)
{
    co_await clock.sleep(d);
    log << tag;
}
} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT
private slots:
    void fakeClockFiresInDueOrderAtDueTime()
    {
        FakeClock clock;
        const QDateTime t0 = clock.now();
        QStringList log;
        QObject context;
        // Registered first but due later, so the log shows that firing follows due time, not
        // registration order; each callback records the fake time elapsed since t0.
        clock.singleShot(300ms, &context, [&] { log << QString("b@%1").arg(t0.msecsTo(clock.now())); });
        clock.singleShot(100ms, &context, [&] { log << QString("a@%1").arg(t0.msecsTo(clock.now())); });
        // 99 ms is one short of the earliest due time, so nothing may fire yet.
        clock.advance(99ms);
        QVERIFY(log.isEmpty());
        // One advance passes both due times, yet each callback sees `now()` at its own due time
        // (100, 300), not at the advance's end (99 + 1000 = 1099).
        clock.advance(1000ms);
        QCOMPARE(log, (QStringList { "a@100", "b@300" }));
        QCOMPARE(t0.msecsTo(clock.now()), 1099);
    }

    void fakeRepeatingTimerAndCancelByContext()
    {
        FakeClock clock;
        auto timer = clock.createTimer();
        timer->setSingleShot(false);
        int ticks = 0;
        connect(timer.get(), &Timer::timeout, [&] { ++ticks; });
        timer->start(1000ms);
        // 3500 ms covers ticks at 1000, 2000 and 3000; the fourth would be due at 4000.
        clock.advance(3500ms);
        QCOMPARE(ticks, 3);
        timer->stop();
        clock.advance(5000ms);
        QCOMPARE(ticks, 3);

        bool fired = false;
        {
            // The context dies before its 10 ms are up, and the single shot tied to it must then
            // never fire.
            QObject context;
            clock.singleShot(10ms, &context, [&] { fired = true; });
        }
        clock.advance(1s);
        QVERIFY(!fired);
    }

    void fakeClockResumesCoroutines()
    {
        FakeClock clock;
        QStringList log;
        auto slow = sleepThenRecord(clock, 500ms, log, "slow");
        auto fast = sleepThenRecord(clock, 200ms, log, "fast");
        // 199 + 301 = 500 ms reaches both sleeps; "fast" (200 ms) resumes before "slow" (500 ms)
        // although it was created later.
        clock.advance(199ms);
        QVERIFY(log.isEmpty());
        clock.advance(301ms);
        QCOMPARE(log, (QStringList { "fast", "slow" }));
    }

    void settingsDefaultsAndChangeSignal()
    {
        MemorySettingsStore store;
        // A registered default answers `value()` but is not a stored entry, so `remove` brings it
        // back.
        store.registerDefaults({ { "showSelectionPopup", true } });
        QSignalSpy spy(&store, &SettingsStore::changed);
        QCOMPARE(store.value("showSelectionPopup").toBool(), true);
        QVERIFY(!store.contains("showSelectionPopup")); // defaults are not written
        store.setValue("showSelectionPopup", false);
        QCOMPARE(store.value("showSelectionPopup").toBool(), false);
        store.remove("showSelectionPopup");
        QCOMPARE(store.value("showSelectionPopup").toBool(), true);
        store.remove("never-written"); // no signal for a no-op
        // One signal for `setValue` and one for removing the written key; removing a key never
        // written gives none. Each signal carries the key.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("showSelectionPopup"));
    }

    void qsettingsStorePersistsAcrossInstances()
    {
        // The temporary directory holds the INI file and removes it at scope end.
        QTemporaryDir dir;
        const QString file = dir.filePath("c.ini");
        {
            // The first store is destroyed before the second is made on the same path.
            QSettingsStore store(file);
            store.setValue("popupMuteEndDate", QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
            store.setValue("hasCompletedOnboarding", true);
        }
        QSettingsStore again(file);
        QCOMPARE(
            again.value("popupMuteEndDate").toDateTime(), QDateTime(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(again.boolValue("hasCompletedOnboarding"), true);
        QVERIFY(!again.contains("hasSeenBannerTooltip"));
    }

    // The README tells users where their preferences are: the file the store really uses.
    void readmeNamesThePreferencesFile()
    {
        // A default-constructed store's path, which the README must name in its `~/.config` form.
        const QString path = QSettingsStore().fileName();
        QVERIFY2(path.endsWith(QStringLiteral("/Tamberlow/Corvelle.ini")), qPrintable(path));
        QFile readme(buildPath(CORVELLE_README_PATH));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(readme.readAll())
                    .contains(QStringLiteral("`~/.config/Tamberlow/Corvelle.ini`")));
    }

    // A capture takes the lines while it lives and gives the sink and the handler back: the
    // application's handler keeps writing to the sink that was there.
    void consoleCaptureRestoresSink()
    {
        const LogTag api { "APIClient", lcApi };
        QStringList outer;
        // The sink it replaced is returned and put back at the end; meanwhile this sink collects
        // lines outside any capture into `outer`.
        ConsoleSink previous = setConsoleSink([&](const QString &l) { outer << l; });
        // Returns the handler it replaced, the test framework's, which is reinstalled at the end.
        const QtMessageHandler testHandler = installConsoleHandler();
        {
            ConsoleCapture capture;
            api.info(u"inner");
            // While the capture lives its lines go to it alone, not to `outer`.
            QCOMPARE(capture.lines, QStringList { "[APIClient] inner" });
        }
        api.info(u"outer");
        qInstallMessageHandler(testHandler);
        setConsoleSink(previous);
        // `outer` holds only the line written after the capture ended, so the capture gave the
        // sink back.
        QCOMPARE(outer, QStringList { "[APIClient] outer" });
    }

    // The tag and the text make the line byte for byte; arguments fill %1, %2… as arg() does.
    void consoleLineIsTagAndText()
    {
        const LogTag tag { "PortalRemoteDesktop", lcPlatform };
        ConsoleCapture capture;
        tag.warning(u"The desktop took no keyboard");
        tag.info(QStringLiteral("ends in a space "));
        tag.info(QLatin1String("Latin-1 and 100% plain"));
        // Arguments fill in one pass, as multi-argument `QString::arg` does: the "%1" inside the
        // third argument is not filled again, and 0.5 shows as "0.5".
        tag.info(u"Read %1 characters in %2 s (%3)", 12, 0.5, QStringLiteral("%1 stays"));
        // With no arguments the text is taken as it is, "%1" included.
        tag.info(u"Nothing to fill: %1");
        QCOMPARE(capture.lines,
            QStringList({ "[PortalRemoteDesktop] The desktop took no keyboard",
                "[PortalRemoteDesktop] ends in a space ", "[PortalRemoteDesktop] Latin-1 and 100% plain",
                "[PortalRemoteDesktop] Read 12 characters in 0.5 s (%1 stays)",
                "[PortalRemoteDesktop] Nothing to fill: %1" }));
    }

    // Each category's lines obey the logging rules (QT_LOGGING_RULES sets the same rules):
    // debug lines are off until enabled; a capture of everything ignores the rules while it
    // lives. Lines of Qt's own categories go to the handler before ours, not to the console.
    void consoleFollowsLoggingRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("everything");
        QTest::addColumn<QStringList>("shown");
        // Debug lines are off by default; the `lcApp` line carries no bracketed tag.
        const QStringList byDefault { "[A] api info", "[B] auth info", "[B] auth warning", "plain" };
        const QStringList all { "[A] api info", "[A] api debug", "[B] auth info", "[B] auth warning",
            "[B] auth debug", "plain" };
        QTest::newRow("defaults") << QString() << false << byDefault;
        QTest::newRow("one category's detail")
            << "corvelle.api.debug=true" << false
            << QStringList { "[A] api info", "[A] api debug", "[B] auth info", "[B] auth warning", "plain" };
        QTest::newRow("all detail") << "corvelle.*.debug=true" << false << all;
        // Rules work per level: auth's info is off while its warning stays.
        QTest::newRow("info off, warnings stay")
            << "corvelle.auth.info=false" << false
            << QStringList { "[A] api info", "[B] auth warning", "plain" };
        QTest::newRow("all off") << "corvelle.*=false" << false << QStringList {};
        // The same rules as "all off", but a capture of everything shows every line, debug lines
        // included.
        QTest::newRow("everything ignores rules") << "corvelle.*=false" << true << all;
    }
    void consoleFollowsLoggingRules()
    {
        QFETCH(QString, rules);
        QFETCH(bool, everything);
        QFETCH(QStringList, shown);
        const LogTag api { "A", lcApi };
        const LogTag auth { "B", lcAuth };
        QLoggingCategory::setFilterRules(rules);
        {
            ConsoleCapture capture(
                everything ? ConsoleCapture::Lines::everything : ConsoleCapture::Lines::asShown);
            api.info(u"api info");
            api.debug(u"api debug");
            auth.info(u"auth info");
            auth.warning(u"auth warning");
            auth.debug(u"auth debug");
            qCInfo(lcApp) << "plain";
            // The test framework's handler takes Qt's own warning, and no row's expected lines
            // contain it.
            QTest::ignoreMessage(QtWarningMsg, "Qt's own");
            qWarning("Qt's own");
            QCOMPARE(capture.lines, shown);
        }
        // The rules hold again once the capture of everything is gone.
        QCOMPARE(lcAuth().isDebugEnabled(), !everything && shown.contains("[B] auth debug"));
        QLoggingCategory::setFilterRules(QString());
    }

    // A line that is off is not formatted: its arguments are not even turned into text.
    void consoleLineOffCostsNoText()
    {
        // Turning the value into text bumps `*made` and yields the new count.
        struct Counted
        {
            int *made;
            operator QString() const { return QString::number(++*made); }
        };
        int made = 0;
        const LogTag tag { "T", lcSelection };
        ConsoleCapture capture;
        // `lcSelection` debug is off by default, so the argument is never converted.
        tag.debug(u"detail %1", Counted { &made });
        QCOMPARE(made, 0);
        // Info is on: one conversion, yielding "1".
        tag.info(u"line %1", Counted { &made });
        QCOMPARE(made, 1);
        QCOMPARE(capture.lines, QStringList { "[T] line 1" });
    }

    // Lines from other threads (the input monitor, the readers) arrive whole, none lost.
    void consoleTakesLinesFromThreads()
    {
        // Both threads log at the same time; the checks count lines and look for each thread's
        // last line rather than rely on their order.
        constexpr int perThread = 2000;
        const LogTag tag { "T", lcSelection };
        ConsoleCapture capture;
        std::unique_ptr<QThread> other(QThread::create([&] {
            for (int i = 0; i < perThread; ++i)
                tag.info(u"other %1", i);
        }));
        other->start();
        for (int i = 0; i < perThread; ++i)
            tag.info(u"main %1", i);
        // The 60 s bound keeps a hung thread from stalling the run.
        QVERIFY(other->wait(60000));
        QCOMPARE(capture.lines.size(), 2 * perThread);
        // The other thread's lines are counted here; the main thread's make up the rest of the
        // 4000.
        QCOMPARE(capture.countStartingWith("[T] other "), perThread);
        QVERIFY(capture.contains("[T] other 1999") && capture.contains("[T] main 1999"));
    }
};

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
