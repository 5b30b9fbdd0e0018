// No keychain to keep the sign-in in. A session bus with no keychain at all (nothing running,
// nothing to start): every call fails at once, said as missing, not as locked. Then the Secret
// Service (gnome-keyring in the test session) with no default keyring, as for a user whose login
// made none, and no prompt that can open to make one (the prompter has no display): a write is
// refused at once, and the storage says it keeps nothing.
#include "platform/linux/keychainstorage.h"
#include "privatebus.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kService = QStringLiteral("com.tamberlow.corvelle.test");

QDBusMessage call(const QString &service, const QString &path, const QString &interface,
    const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
}

// A coroutine that throws into QCoro::waitFor hangs in QCoro 0.8: the error comes as a value.
QCoro::Task<QString> write(SecureStorage &storage, QByteArray secret)
{
    try {
        co_await storage.write(kService, QStringLiteral("session"), secret);
        co_return QString();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

QCoro::Task<QString> read(SecureStorage &storage)
{
    try {
        co_await storage.read(kService, QStringLiteral("session"));
        co_return QString();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}

// Far below D-Bus's 25 s time-out that a call into no keychain used to wait out, far above what
// two calls to a bus take on a loaded machine.
constexpr qint64 kAtOnceMs = 10000;
} // namespace

class TestKeyringMissing : public QObject
{
    Q_OBJECT
private slots:
    // What the bus offers decides: a keychain that runs or can be started is asked (here the
    // call itself goes on to the test session's keyring); none, and the call fails at once.
    void keychainOnTheBus_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("activatable");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("found");
        const QString secrets = QStringLiteral("org.freedesktop.secrets");
        QTest::newRow("nothing on the bus") << ""
                                            << "" << true << false;
        QTest::newRow("no session bus") << ""
                                        << "" << false << false;
        QTest::newRow("Secret Service running") << secrets << "" << true << true;
        QTest::newRow("Secret Service to start") << "" << secrets << true << true;
        QTest::newRow("KWallet running") << "org.kde.kwalletd5"
                                         << "" << true << true;
        QTest::newRow("KWallet 6 to start") << ""
                                            << "org.kde.kwalletd6" << true << true;
    }
    void keychainOnTheBus()
    {
        QFETCH(QString, running);
        QFETCH(QString, activatable);
        QFETCH(bool, connected);
        QFETCH(bool, found);
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), "the private bus did not start");
        QDBusConnection connection
            = connected ? bus.connection() : QDBusConnection(QStringLiteral("no such connection"));
        QCOMPARE(connection.isConnected(), connected);
        if (!running.isEmpty())
            QVERIFY(connection.registerService(running));
        if (!activatable.isEmpty())
            QVERIFY(bus.addActivatable(activatable));

        KeychainStorage storage(connection);
        QSignalSpy has(&storage, &SecureStorage::hasKeychainChanged);
        QElapsedTimer clock;
        clock.start();
        const QString readError = QCoro::waitFor(read(storage));
        const QString writeError = QCoro::waitFor(write(storage, "secret"));
        if (found) {
            QVERIFY(storage.hasKeychain());
            QCOMPARE(has.size(), 0);
            QVERIFY2(readError != KeychainStorage::NoKeychainMessage, qPrintable(readError));
            QVERIFY2(writeError != KeychainStorage::NoKeychainMessage, qPrintable(writeError));
            return;
        }
        QVERIFY2(clock.elapsed() < kAtOnceMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(readError, KeychainStorage::NoKeychainMessage);
        QCOMPARE(writeError, KeychainStorage::NoKeychainMessage);
        QVERIFY(!storage.hasKeychain());
        QCOMPARE(has.size(), 1);
        QVERIFY(!storage.keepsWrites());
        // Missing is not locked: nothing waits for an unlock.
        QVERIFY(!storage.isWaitingForUnlock());
    }

    // A keychain started after a call found none is found by the next call.
    void keychainStartedLaterIsFound()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), "the private bus did not start");
        KeychainStorage storage(bus.connection());
        QCOMPARE(QCoro::waitFor(read(storage)), KeychainStorage::NoKeychainMessage);
        QVERIFY(!storage.hasKeychain());
        QVERIFY(bus.connection().registerService(QStringLiteral("org.freedesktop.secrets")));
        QVERIFY(QCoro::waitFor(read(storage)) != KeychainStorage::NoKeychainMessage);
        QVERIFY(storage.hasKeychain());
    }

    // A keychain to be started that never comes up (its daemon hangs before it claims its
    // name): the first call gives up within a few seconds, not D-Bus's 25 s, and says there is
    // none; the calls after it fail at once. It is asked again in the background, and once it
    // answers the calls go to it.
    void silentKeychainIsNoneUntilItAnswers()
    {
        PrivateBus bus;
        QVERIFY2(!bus.address().isEmpty(), "the private bus did not start");
        QVERIFY(bus.addSilentActivatable(QStringLiteral("org.freedesktop.secrets")));
        KeychainStorage storage(bus.connection());
        QSignalSpy has(&storage, &SecureStorage::hasKeychainChanged);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QCoro::waitFor(read(storage)), KeychainStorage::NoKeychainMessage);
        const qint64 first = clock.elapsed();
        QVERIFY(!storage.hasKeychain());
        QCOMPARE(has.size(), 1);
        QVERIFY(!storage.isWaitingForUnlock());
        clock.restart();
        QCOMPARE(QCoro::waitFor(write(storage, "secret")), KeychainStorage::NoKeychainMessage);
        const qint64 second = clock.elapsed();
        QVERIFY(!storage.keepsWrites());
        QVERIFY2(first < kAtOnceMs, qPrintable(QString::number(first)));
        // Not asked again: no wait of its own.
        QVERIFY2(second < KeychainStorage::AnswerCeiling.count(), qPrintable(QString::number(second)));

        // The daemon comes up at last.
        QVERIFY(bus.connection().registerService(QStringLiteral("org.freedesktop.secrets")));
        QTRY_VERIFY_WITH_TIMEOUT(storage.hasKeychain(), StepCeilingMs);
        QVERIFY(storage.keepsWrites());
        QVERIFY(QCoro::waitFor(read(storage)) != KeychainStorage::NoKeychainMessage);
    }

    void refusedWriteIsSaid()
    {
        // Prompters the bus starts from now on find no display.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        const QDBusMessage cleared
            = call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"),
                { QVariant::fromValue(QMap<QString, QString> { { QStringLiteral("DISPLAY"), QString() },
                    { QStringLiteral("WAYLAND_DISPLAY"), QString() } }) });
        QVERIFY2(cleared.type() == QDBusMessage::ReplyMessage, qPrintable(cleared.errorMessage()));
        // The test keyring's default collection goes: there is no keyring to write into.
        const QDBusMessage deleted = call(QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets/aliases/default"),
            QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Delete"));
        QVERIFY2(deleted.type() == QDBusMessage::ReplyMessage, qPrintable(deleted.errorMessage()));

        KeychainStorage storage;
        QSignalSpy keeps(&storage, &SecureStorage::keepsWritesChanged);
        QVERIFY(storage.keepsWrites());
        const QString refused = QCoro::waitFor(write(storage, "secret"));
        QVERIFY2(refused.startsWith(QStringLiteral("Keychain error")), qPrintable(refused));
        QVERIFY(!storage.keepsWrites());
        QCOMPARE(keeps.size(), 1);
        // Not mistaken for a keychain waiting to be unlocked: nothing waits.
        QVERIFY(!storage.isWaitingForUnlock());
    }
};

QTEST_GUILESS_MAIN(TestKeyringMissing)
#include "tst_keyringmissing.moc"
