/*
 * Tests PermissionStatusChecker against a fake clock and a fake permissions port. The first check
 * is posted as an event rather than run in the constructor. Without a port the checker logs a
 * critical message and never probes or grants anything. While monitoring it polls on a single
 * one-second timer, and destroying it cancels both the timer and any check still posted.
 * ConsoleCapture records console lines, showing that a line is logged only when the accessibility
 * answer changes.
 */
#include "core/permissionstatuschecker.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakepermissions.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString trueLine = QStringLiteral("🔐 AXIsProcessTrusted() = true");
const QString falseLine = QStringLiteral("🔐 AXIsProcessTrusted() = false");
} // namespace

class TestPermissionChecker : public QObject
{
    Q_OBJECT
private slots:
    void firstCheckIsPosted()
    {
        FakeClock clock;
        FakePermissions permissions;
        permissions.accessibility = true;
        permissions.microphone = true;
        ConsoleCapture console;
        // Construction alone probes nothing and reports nothing granted, even though the fake
        // grants both permissions.
        PermissionStatusChecker checker(&permissions, &clock);
        QVERIFY(!checker.accessibilityGranted());
        QVERIFY(!checker.microphoneGranted());
        QCOMPARE(permissions.probes, 0);

        // Delivering the posted event runs the first check; input monitoring stays false because
        // the fake never grants it.
        QCoreApplication::sendPostedEvents();
        QVERIFY(checker.accessibilityGranted());
        QVERIFY(!checker.inputMonitoringGranted());
        QVERIFY(checker.microphoneGranted());
        QCOMPARE(console.lines, QStringList { trueLine });
        // The first check by itself starts no monitoring, so no timer is left running.
        QVERIFY(!checker.isMonitoring());
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    // Made without a permissions port (a platform that installs none): a clear error, and
    // nothing is ever probed or granted.
    void withoutPortsRefusesClearly()
    {
        FakeClock clock;
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression("PermissionStatusChecker: no permissions port"));
        PermissionStatusChecker checker(nullptr, &clock);
        checker.startMonitoring();
        checker.checkPermissions();
        QCoreApplication::sendPostedEvents();
        clock.advance(3s);
        QVERIFY(!checker.isMonitoring());
        QVERIFY(!checker.accessibilityGranted() && !checker.inputMonitoringGranted()
            && !checker.microphoneGranted());
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    // Polls once a second while shown but logs the probe only when its answer changes.
    void pollsOnceASecondWithOneTimer()
    {
        FakeClock clock;
        FakePermissions permissions;
        PermissionStatusChecker checker(&permissions, &clock);
        QCoreApplication::sendPostedEvents();
        ConsoleCapture console;
        QSignalSpy notified(&checker, &PermissionStatusChecker::inputMonitoringGrantedChanged);

        checker.startMonitoring();
        // A second start keeps the single timer, although each call posts its own immediate check.
        checker.startMonitoring();
        QCOMPARE(clock.activeTimerCount(), 1);
        QVERIFY(checker.isMonitoring());
        QCoreApplication::sendPostedEvents(); // the two immediate checks

        clock.advance(999ms);
        QVERIFY(console.lines.isEmpty()); // the same answer as the first check
        permissions.accessibility = true; // granted while the screen is shown
        clock.advance(1ms);
        QVERIFY(checker.accessibilityGranted());
        clock.advance(2s);
        // Every check notifies, also when nothing changed; the console hears of each change once.
        QCOMPARE(console.lines, QStringList { trueLine });
        // Five notifications come from the two immediate checks plus ticks at 1 s, 2 s and 3 s:
        // 999 ms fires nothing, 1 ms more fires one tick, and 2 s more fires two.
        QCOMPARE(notified.count(), 5);
        permissions.accessibility = false;
        clock.advance(3s);
        // Three more ticks run here, but only the first to see false adds a line.
        QCOMPARE(console.lines, (QStringList { trueLine, falseLine }));

        checker.stopMonitoring();
        QVERIFY(!checker.isMonitoring());
        QCOMPARE(clock.activeTimerCount(), 0);
        clock.advance(5s);
        QCOMPARE(console.lines.size(), 2);
    }

    void destructionStopsPollingAndDropsPostedCheck()
    {
        FakeClock clock;
        FakePermissions permissions;
        ConsoleCapture console;
        {
            PermissionStatusChecker checker(&permissions, &clock);
            checker.startMonitoring();
            QCOMPARE(clock.activeTimerCount(), 1);
        }
        // The destructor must cancel the timer, and the posted check delivered afterwards must
        // probe nothing.
        QCOMPARE(clock.activeTimerCount(), 0);
        QCoreApplication::sendPostedEvents();
        clock.advance(3s);
        QCOMPARE(permissions.probes, 0);
        QVERIFY(console.lines.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPermissionChecker)
#include "tst_permissionchecker.moc"
