// The packaged development backend is each user's own: the program finds its user's service by
// the port it names and never talks to a program of another user's; the service serves its own
// user only.
#include "app/localservice.h"
#include "core/config.h"
#include "devbackendprocess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A kernel TCP table's heading and one row: local address, remote address, state, uid.
QByteArray tcpTable(const QList<std::tuple<QByteArray, QByteArray, int>> &rows)
{
    QByteArray table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                       "timeout inode\n";
    int n = 0;
    for (const auto &[local, state, uid] : rows)
        table += QByteArray::number(n++).rightJustified(4) + ": " + local + " 00000000:0000 " + state
            + " 00000000:00000000 00:00000000 00000000  " + QByteArray::number(uid).rightJustified(5)
            + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
    return table;
}

} // namespace

class TestLocalService : public QObject
{
    Q_OBJECT
private slots:
    // The packaged service is used only for the configuration that points at it, and only where
    // its unit is installed beside the program. A service on this computer sends no e-mail: the
    // code screens say where its codes are (the packaged one's journal, else the terminal of the
    // one the developer started).
    void applies_data()
    {
        QTest::addColumn<QString>("apiBaseUrl");
        QTest::addColumn<bool>("unitInstalled");
        QTest::addColumn<bool>("applies");
        QTest::addColumn<QString>("codesIn"); // empty: e-mailed
        const QString journal = QStringLiteral("journalctl --user -u corvelle-devbackend -f");
        const QString terminal = QStringLiteral("the terminal it runs in");
        QTest::newRow("default, packaged") << "http://127.0.0.1:8787" << true << true << journal;
        QTest::newRow("localhost, packaged") << "http://localhost:8787" << true << true << journal;
        QTest::newRow("default, not packaged") << "http://127.0.0.1:8787" << false << false << terminal;
        QTest::newRow("another local port") << "http://127.0.0.1:9000" << true << false << terminal;
        QTest::newRow("a real service") << "https://api.example.com" << true << false << QString();
    }
    void applies()
    {
        QFETCH(QString, apiBaseUrl);
        QFETCH(bool, unitInstalled);
        QFETCH(bool, applies);
        QFETCH(QString, codesIn);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const QString bin = prefix.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        if (unitInstalled) {
            QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("lib/systemd/user"))));
            QVERIFY(writeFile(
                prefix.filePath(QStringLiteral("lib/systemd/user/corvelle-devbackend.service")), {}));
        }
        Config config = Config::defaults();
        config.apiBaseUrl = QUrl(apiBaseUrl);
        config.authUrl = QUrl(apiBaseUrl);
        const bool packaged = LocalService::applies(config, bin);
        QCOMPARE(packaged, applies);
        // Said of the configuration once the service's port is in it, as the program says it.
        const QString place = LocalService::codePlace(LocalService::pointedAt(config, 40123), packaged);
        QCOMPARE(place.isEmpty(), codesIn.isEmpty());
        QVERIFY2(place.contains(codesIn), qPrintable(place));
    }

    // The URLs that stand for the service follow its port; others are left alone.
    void pointedAt()
    {
        Config config = Config::defaults();
        config.apiBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:8787"));
        config.authUrl = QUrl(QStringLiteral("http://localhost:8787"));
        config.updateFeedUrl = QUrl(QStringLiteral("https://updates.example.com/latest.json"));
        const Config pointed = LocalService::pointedAt(config, 40123);
        QCOMPARE(pointed.apiBaseUrl, QUrl(QStringLiteral("http://127.0.0.1:40123")));
        QCOMPARE(pointed.authUrl, QUrl(QStringLiteral("http://localhost:40123")));
        QCOMPARE(pointed.updateFeedUrl, config.updateFeedUrl);
        QCOMPARE(pointed.authPublicKey, config.authPublicKey);
    }

    // Who listens on a port, read from the kernel's table: loopback or any address, listening
    // sockets only (connections on that port belong to whoever made them).
    void listenerOwner_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("owner"); // -1: nobody listens
        // 127.0.0.1 as the kernel prints it on a little-endian machine, and port 40123 (9CBB).
        QTest::newRow("ours on loopback") << tcpTable({ { "0100007F:9CBB", "0A", 1000 } }) << 1000;
        QTest::newRow("another's on any address") << tcpTable({ { "00000000:9CBB", "0A", 1001 } }) << 1001;
        QTest::newRow("a connection, not a listener") << tcpTable({ { "0100007F:9CBB", "01", 1001 } }) << -1;
        QTest::newRow("another port") << tcpTable({ { "0100007F:9CBC", "0A", 1000 } }) << -1;
        QTest::newRow("another address") << tcpTable({ { "0A00000A:9CBB", "0A", 1001 } }) << -1;
        QTest::newRow("empty") << tcpTable({}) << -1;
    }
    void listenerOwner()
    {
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
            QSKIP("the rows are written as a little-endian kernel prints them");
        QFETCH(QByteArray, table);
        QFETCH(int, owner);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("tcp"));
        QVERIFY(writeFile(path, table));
        const std::optional<uid_t> found = LocalService::listenerOwner(40123, path);
        QCOMPARE(found ? int(*found) : -1, owner);
    }

    // Two users' services on one computer: each user's program finds its own by the port its
    // runtime folder names, a port held by the other user's service is never used, and each
    // service answers its own user only.
    void twoUsersEachReachTheirOwn()
    {
        if (::getuid() != 0)
            QSKIP("running a service as another user needs root");
        QTemporaryDir rootRuntime;
        QVERIFY(rootRuntime.isValid());
        DevBackendProcess ours;
        QVERIFY2(ours.isReady(), qPrintable(ours.errorString()));
        DevBackendProcess theirs({}, 10000, QProcessEnvironment::systemEnvironment(), false, kNobody);
        QVERIFY2(theirs.isReady(), qPrintable(theirs.errorString()));

        QCOMPARE(LocalService::listenerOwner(ours.port()), std::optional<uid_t>(0));
        QCOMPARE(LocalService::listenerOwner(theirs.port()), std::optional<uid_t>(kNobody));

        const QString portFile = LocalService::portFile(rootRuntime.path());
        QVERIFY(writeFile(portFile, QByteArray::number(ours.port()) + '\n'));
        QCOMPARE(LocalService::find(rootRuntime.path(), 0).port, std::optional<quint16>(ours.port()));
        // The same file read by the other user's program: not theirs, not used.
        QVERIFY(!LocalService::find(rootRuntime.path(), kNobody).port);

        // A file naming the other user's port (stale, or written by someone else): refused.
        QVERIFY(writeFile(portFile, QByteArray::number(theirs.port()) + '\n'));
        const LocalService::Found refused = LocalService::find(rootRuntime.path(), 0);
        QVERIFY(!refused.port);
        QVERIFY(!refused.problem.isEmpty());
        QCOMPARE(LocalService::find(rootRuntime.path(), kNobody).port, std::optional<quint16>(theirs.port()));

        // Each service serves its own user and turns the other away.
        QCOMPARE(ours.send("GET", QStringLiteral("/updates/latest.json")).status, 200);
        const DevHttpReply turnedAway = theirs.send("GET", QStringLiteral("/updates/latest.json"));
        QCOMPARE(turnedAway.status, 403);
        QCOMPARE(turnedAway.json().value("detail").toString(),
            QStringLiteral("This service belongs to another user"));
    }

    void nothingToFind_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("not a port") << QByteArray("port\n");
        QTest::newRow("port 0") << QByteArray("0\n");
        QTest::newRow("out of range") << QByteArray("70000\n");
    }
    void nothingToFind()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        if (!content.isNull())
            QVERIFY(writeFile(LocalService::portFile(runtime.path()), content));
        const LocalService::Found found = LocalService::find(runtime.path(), ::getuid());
        QVERIFY(!found.port);
        QVERIFY(!found.problem.isEmpty());
        QVERIFY(!LocalService::find(QString(), ::getuid()).port);
    }
};

QTEST_GUILESS_MAIN(TestLocalService)
#include "tst_localservice.moc"
