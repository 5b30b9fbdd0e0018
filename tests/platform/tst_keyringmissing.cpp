// The Secret Service (gnome-keyring in the test session) with no default keyring, as for a user
// whose login made none, and no prompt that can open to make one (the prompter has no
// display): a write is refused at once, and the storage says it keeps nothing.
#include "platform/linux/keychainstorage.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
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
} // namespace

class TestKeyringMissing : public QObject
{
    Q_OBJECT
private slots:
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
