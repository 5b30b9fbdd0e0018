// Round trip through the real Secret Service (gnome-keyring in the test session).
#include "platform/linux/keychainstorage.h"

#include <QCoroTask>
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
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
