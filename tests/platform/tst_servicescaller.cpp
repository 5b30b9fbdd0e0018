// The hand-off of a second start to the running instance, on the test's private session bus
// (tests/run-x11.sh): an instance that is quitting is waited for, not taken for a failure.
#include "platform/linux/dbusservicescaller.h"
#include "platform/servicesentry.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using Status = ServicesCaller::Reply::Status;

class TestServicesCaller : public QObject
{
    Q_OBJECT
private slots:
    void quittingInstance_data()
    {
        QTest::addColumn<bool>("holdsName");
        QTest::addColumn<int>("letsGoAfterMs");
        QTest::addColumn<int>("status");
        QTest::newRow("none running") << false << 0 << int(Status::NoInstance);
        // Its object is gone already; the name follows a moment later.
        QTest::newRow("quitting") << true << 300 << int(Status::NoInstance);
        QTest::newRow("holds the name without answering") << true << -1 << int(Status::Failed);
    }
    void quittingInstance()
    {
        QFETCH(bool, holdsName);
        QFETCH(int, letsGoAfterMs);
        QFETCH(int, status);
        const QString name = QString::fromLatin1(ServicesEntry::ServiceName);
        QDBusConnection other
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
        const auto closeOther
            = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("other")); });
        QVERIFY(other.isConnected());
        if (holdsName)
            QVERIFY(other.registerService(name));
        if (letsGoAfterMs >= 0)
            QTimer::singleShot(letsGoAfterMs, this, [&] { other.unregisterService(name); });

        DBusServicesCaller caller;
        QElapsedTimer clock;
        clock.start();
        const ServicesCaller::Reply reply = QCoro::waitFor(caller.activate());
        QCOMPARE(int(reply.status), status);
        if (status == int(Status::Failed)) {
            QVERIFY(!reply.reason.isEmpty());
            // It waited (a coarse timer may fire up to 5% early).
            QVERIFY(clock.elapsed() >= DBusServicesCaller::EndingWait.count() * 9 / 10);
        }
        other.unregisterService(name);
    }
};

QTEST_MAIN(TestServicesCaller)
#include "tst_servicescaller.moc"
