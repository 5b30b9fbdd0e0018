// Round trip through the real Secret Service (gnome-keyring in the test session).
#include "platform/linux/keychainstorage.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

namespace {
// A coroutine that throws into QCoro::waitFor hangs in QCoro 0.8: turn errors into values.
QCoro::Task<QString> roundTrip(SecureStorage &storage)
{
    try {
        const QString service = QStringLiteral("com.tamberlow.corvelle.test");
        co_await storage.remove(service, "absent");
        if (co_await storage.read(service, "absent"))
            co_return QStringLiteral("absent item was found");
        const QByteArray secret("{\"access_token\":\"a\x01\xff\"}", 22);
        co_await storage.write(service, "session", secret);
        const auto back = co_await storage.read(service, "session");
        if (!back || *back != secret)
            co_return QStringLiteral("read back differs");
        co_await storage.remove(service, "session");
        if (co_await storage.read(service, "session"))
            co_return QStringLiteral("item survived removal");
        co_return QString();
    } catch (const std::exception &e) {
        co_return QString::fromUtf8(e.what());
    }
}
} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT
private slots:
    void writeReadRemove()
    {
        KeychainStorage storage;
        const QString problem = QCoro::waitFor(roundTrip(storage));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Locked, the keychain holds a read on its unlock prompt (nobody answers it here): the
    // storage says it waits, and does not take it for missing. Last: the keyring stays locked
    // for the rest of the run, and the read is left waiting.
    void lockedKeychainIsSaid()
    {
        // An item to read: a missing one is found missing without an unlock.
        {
            KeychainStorage writer;
            QCoro::waitFor(
                writer.write(QStringLiteral("com.tamberlow.corvelle.test"), QStringLiteral("locked"), "s"));
        }
        QDBusMessage lock = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
            QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath> {
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default")) });
        const QDBusMessage locked = QDBusConnection::sessionBus().call(lock, QDBus::Block, 10000);
        QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));

        auto storage = std::make_unique<KeychainStorage>();
        QSignalSpy waiting(storage.get(), &SecureStorage::waitingForUnlockChanged);
        auto read = storage->read(QStringLiteral("com.tamberlow.corvelle.test"), QStringLiteral("locked"));
        QTRY_VERIFY_WITH_TIMEOUT(storage->isWaitingForUnlock(), 20000);
        QCOMPARE(waiting.size(), 1);
        // Locked is not missing: the keychain is there, waiting for its password.
        QVERIFY(storage->hasKeychain());
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
