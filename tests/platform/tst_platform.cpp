#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/qsettingsstore.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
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
        clock.singleShot(300ms, &context, [&] { log << QString("b@%1").arg(t0.msecsTo(clock.now())); });
        clock.singleShot(100ms, &context, [&] { log << QString("a@%1").arg(t0.msecsTo(clock.now())); });
        clock.advance(99ms);
        QVERIFY(log.isEmpty());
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
        clock.advance(3500ms);
        QCOMPARE(ticks, 3);
        timer->stop();
        clock.advance(5000ms);
        QCOMPARE(ticks, 3);

        bool fired = false;
        {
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
        clock.advance(199ms);
        QVERIFY(log.isEmpty());
        clock.advance(301ms);
        QCOMPARE(log, (QStringList { "fast", "slow" }));
    }

    void settingsDefaultsAndChangeSignal()
    {
        MemorySettingsStore store;
        store.registerDefaults({ { "showSelectionPopup", true } });
        QSignalSpy spy(&store, &SettingsStore::changed);
        QCOMPARE(store.value("showSelectionPopup").toBool(), true);
        QVERIFY(!store.contains("showSelectionPopup")); // defaults are not written
        store.setValue("showSelectionPopup", false);
        QCOMPARE(store.value("showSelectionPopup").toBool(), false);
        store.remove("showSelectionPopup");
        QCOMPARE(store.value("showSelectionPopup").toBool(), true);
        store.remove("never-written"); // no signal for a no-op
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("showSelectionPopup"));
    }

    void qsettingsStorePersistsAcrossInstances()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("c.ini");
        {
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
        const QString path = QSettingsStore().fileName();
        QVERIFY2(path.endsWith(QStringLiteral("/Tamberlow/Corvelle.ini")), qPrintable(path));
        QFile readme(QStringLiteral(CORVELLE_README_PATH));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(readme.readAll())
                    .contains(QStringLiteral("`~/.config/Tamberlow/Corvelle.ini`")));
    }

    void consoleCaptureRestoresSink()
    {
        QStringList outer;
        ConsoleSink previous = setConsoleSink([&](const QString &l) { outer << l; });
        {
            ConsoleCapture capture;
            consoleLine("[APIClient] inner");
            QCOMPARE(capture.lines, QStringList { "[APIClient] inner" });
        }
        consoleLine("outer");
        QCOMPARE(outer, QStringList { "outer" });
        setConsoleSink(previous);
    }

    // Each category's lines obey the logging rules (QT_LOGGING_RULES sets the same rules):
    // debug lines are off until enabled; a capture of everything ignores the rules.
    void consoleFollowsLoggingRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("everything");
        QTest::addColumn<QStringList>("shown");
        const QStringList byDefault { "api info", "auth info", "auth warning", "plain" };
        const QStringList all { "api info", "api debug", "auth info", "auth warning", "auth debug", "plain" };
        QTest::newRow("defaults") << QString() << false << byDefault;
        QTest::newRow("one category's detail")
            << "corvelle.api.debug=true" << false
            << QStringList { "api info", "api debug", "auth info", "auth warning", "plain" };
        QTest::newRow("all detail") << "corvelle.*.debug=true" << false << all;
        QTest::newRow("info off, warnings stay")
            << "corvelle.auth.info=false" << false << QStringList { "api info", "auth warning", "plain" };
        QTest::newRow("all off") << "corvelle.*=false" << false << QStringList {};
        QTest::newRow("everything ignores rules") << "corvelle.*=false" << true << all;
    }
    void consoleFollowsLoggingRules()
    {
        QFETCH(QString, rules);
        QFETCH(bool, everything);
        QFETCH(QStringList, shown);
        QLoggingCategory::setFilterRules(rules);
        {
            ConsoleCapture capture(
                everything ? ConsoleCapture::Lines::everything : ConsoleCapture::Lines::asShown);
            consoleLine(lcApi(), "api info");
            consoleDebug(lcApi(), "api debug");
            consoleLine(lcAuth(), "auth info");
            consoleWarning(lcAuth(), "auth warning");
            consoleDebug(lcAuth(), "auth debug");
            consoleLine("plain");
            QCOMPARE(capture.lines, shown);
        }
        QLoggingCategory::setFilterRules(QString());
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
