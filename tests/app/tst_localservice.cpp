// The packaged development backend is each user's own: each request finds its user's service by
// the port it names at that moment and goes only to a listener of its own user; the service
// serves its own user only, and nobody whose owner the kernel cannot tell.
#include "app/localservice.h"
#include "core/config.h"
#include "core/serviceroute.h"
#include "devbackendprocess.h"
#include "platform/fake/fakelocalservicehost.h"
#include "platform/linux/socketowner.h"
#include "platform/linux/systemdlocalservice.h"
#include "stepceiling.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A socket that the kernel counts as `user`'s, as that user's program would hold it: made while
// our file-system uid is theirs (root only).
template <typename Make> auto asUser(uid_t user, Make make)
{
    ::setfsuid(user);
    auto made = make();
    ::setfsuid(::getuid());
    return made;
}

// A listener at `address`:`port` (0: any free one), owned by `user`.
std::unique_ptr<QTcpServer> listener(const QHostAddress &address, quint16 port, uid_t user = ::getuid())
{
    return asUser(user, [&] {
        auto server = std::make_unique<QTcpServer>();
        return server->listen(address, port) ? std::move(server) : nullptr;
    });
}

// The local service as another user's program would see it from the same runtime folder.
class SeenBy : public SystemdLocalService
{
public:
    SeenBy(const QString &runtimeDir, uid_t user)
        : SystemdLocalService(runtimeDir)
        , m_user(user)
    {
    }
    uid_t user() const override { return m_user; }

private:
    uid_t m_user;
};

using Listener = LocalServiceHost::Listener;

// Whether the kernel's table of TCP sockets lists the listener at `address`:`port` before any
// other listener at that port.
bool listedFirst(const QHostAddress &address, quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    table.readLine(); // the heading
    while (!table.atEnd()) {
        // "sl local_address rem_address st ...": the address as the kernel holds it (network
        // order) printed as a native number, then the port; 0A a listener.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        const QList<QByteArray> local = fields.value(1).split(':');
        if (fields.value(3) != "0A" || local.size() != 2 || local[1].toUInt(nullptr, 16) != port)
            continue;
        return ntohl(local[0].toUInt(nullptr, 16)) == address.toIPv4Address();
    }
    return false;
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
        const QString place = LocalService::codePlace(config, packaged);
        QCOMPARE(place.isEmpty(), codesIn.isEmpty());
        QVERIFY2(place.contains(codesIn), qPrintable(place));
    }

    // Each request that stands for the service goes to the port its file names now, and only
    // when this user's program listens there; otherwise it is refused with the reason. Other
    // addresses pass unchanged.
    void routes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("portFile"); // null: no file
        QTest::addColumn<int>("listenerKind");
        QTest::addColumn<uint>("listenerUid");
        QTest::addColumn<QString>("routed"); // empty: refused
        QTest::addColumn<QString>("because"); // a word of the refusal
        const int user = int(Listener::Kind::User), nothing = int(Listener::Kind::Nothing),
                  unknown = int(Listener::Kind::Unknown);
        const QString api = QStringLiteral("http://127.0.0.1:8787/api/v1/profile?x=1");
        QTest::newRow("ours") << api << QByteArray("40123\n") << user << 1000u
                              << "http://127.0.0.1:40123/api/v1/profile?x=1" << QString();
        QTest::newRow("localhost, checked where it connects")
            << "http://localhost:8787/auth/v1/token" << QByteArray("40123\n") << user << 1000u
            << "http://127.0.0.1:40123/auth/v1/token" << QString();
        QTest::newRow("another user's")
            << api << QByteArray("40123\n") << user << 1001u << QString() << "another user's";
        QTest::newRow("root's") << api << QByteArray("40123\n") << user << 0u << QString()
                                << "another user's";
        QTest::newRow("nothing listens")
            << api << QByteArray("40123\n") << nothing << 0u << QString() << "not running";
        QTest::newRow("owner unknown")
            << api << QByteArray("40123\n") << unknown << 1000u << QString() << "cannot be told";
        QTest::newRow("no file") << api << QByteArray() << user << 1000u << QString() << "not running";
        QTest::newRow("not a port") << api << QByteArray("port\n") << user << 1000u << QString()
                                    << "names no port";
        QTest::newRow("port 0") << api << QByteArray("0\n") << user << 1000u << QString() << "names no port";
        QTest::newRow("out of range")
            << api << QByteArray("70000\n") << user << 1000u << QString() << "names no port";
        QTest::newRow("another service")
            << "https://api.example.com/api/v1/profile" << QByteArray() << nothing << 0u
            << "https://api.example.com/api/v1/profile" << QString();
        QTest::newRow("another local port") << "http://127.0.0.1:9000/x" << QByteArray() << nothing << 0u
                                            << "http://127.0.0.1:9000/x" << QString();
    }
    void routes()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, portFile);
        QFETCH(int, listenerKind);
        QFETCH(uint, listenerUid);
        QFETCH(QString, routed);
        QFETCH(QString, because);
        FakeLocalServiceHost host;
        if (!portFile.isNull())
            host.portFileText = portFile;
        host.listeners.insert(40123, Listener { Listener::Kind(listenerKind), uid_t(listenerUid) });
        const LocalServiceRouter router(host);
        const ServiceRoute route = router.route(QUrl(url));
        QCOMPARE(route.url, QUrl(routed));
        QCOMPARE(route.refusal.isEmpty(), !routed.isEmpty());
        QVERIFY2(route.refusal.contains(because), qPrintable(route.refusal));
        if (!routed.isEmpty())
            return;
        // A reason the user can act on.
        QVERIFY2(route.refusal.contains(QLatin1String("systemctl --user start corvelle-devbackend")),
            qPrintable(route.refusal));
    }

    // Without the user's runtime folder the service's port cannot be found, and nothing is sent.
    void noRuntimeFolder()
    {
        FakeLocalServiceHost host;
        host.portFilePath.clear();
        host.portFileText = "40123\n";
        host.listeners.insert(40123, Listener { Listener::Kind::User, host.uid });
        const ServiceRoute route
            = LocalServiceRouter(host).route(QUrl(QStringLiteral("http://127.0.0.1:8787/x")));
        QVERIFY(route.url.isEmpty());
        QVERIFY2(route.refusal.contains(QLatin1String("XDG_RUNTIME_DIR")), qPrintable(route.refusal));
    }

    // The service came back on another port: the next request goes there, with no new start.
    void followsTheServiceAcrossRestarts()
    {
        FakeLocalServiceHost host;
        host.portFileText = "40123\n";
        host.listeners.insert(40123, Listener { Listener::Kind::User, host.uid });
        const LocalServiceRouter router(host);
        const QUrl url(QStringLiteral("http://127.0.0.1:8787/api/v1/prompts/generate"));
        QCOMPARE(router.route(url).url.port(), 40123);
        // Stopped: its file is gone and the old port is free, then another user's.
        host.portFileText.reset();
        host.listeners.clear();
        QVERIFY(!router.route(url).refusal.isEmpty());
        host.listeners.insert(40123, Listener { Listener::Kind::User, host.uid + 1 });
        QVERIFY(!router.route(url).refusal.isEmpty());
        // Back on a new port.
        host.portFileText = "40200\n";
        host.listeners.insert(40200, Listener { Listener::Kind::User, host.uid });
        QCOMPARE(router.route(url).url.port(), 40200);
        QCOMPARE(host.starts, 0);
    }

    // A request the router refuses fails at once with the reason and never connects: the
    // listener it would have reached sees no connection. One it routes reaches the service.
    void refusedRequestsConnectNowhere()
    {
        auto theirs = listener(QHostAddress::LocalHost, 0);
        QVERIFY(theirs);
        FakeLocalServiceHost host;
        host.portFileText = QByteArray::number(theirs->serverPort());
        host.listeners.insert(theirs->serverPort(), Listener { Listener::Kind::User, host.uid + 1 });
        const LocalServiceRouter router(host);
        RoutedNetworkAccess network(&router);
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:8787/auth/v1/token?grant_type=password")));
        std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray("{\"password\":\"secret\"}")));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(StepCeilingMs));
        QCOMPARE(reply->error(), QNetworkReply::ConnectionRefusedError);
        QVERIFY2(RoutedNetworkAccess::refusal(*reply).contains(QLatin1String("another user's")),
            qPrintable(RoutedNetworkAccess::refusal(*reply)));
        QVERIFY(!theirs->hasPendingConnections());

        // Now the listener is ours: the same request reaches it.
        host.listeners.insert(theirs->serverPort(), Listener { Listener::Kind::User, host.uid });
        std::unique_ptr<QNetworkReply> sent(network.post(request, QByteArray("{}")));
        QTRY_VERIFY_WITH_TIMEOUT(theirs->hasPendingConnections(), StepCeilingMs);
    }

    // Who listens where a connection to 127.0.0.1:port arrives, from the kernel: only that
    // listener counts, whatever other users hold on other loopback addresses at the same port.
    void kernelListeners_data()
    {
        QTest::addColumn<QString>("oursAt"); // empty: none of ours
        QTest::addColumn<QString>("theirsAt"); // empty: none of theirs
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("ours"); // the listener found is ours, not theirs
        const int user = int(Listener::Kind::User), nothing = int(Listener::Kind::Nothing);
        QTest::newRow("ours on loopback") << "127.0.0.1" << QString() << user << true;
        QTest::newRow("theirs on any address") << QString() << "0.0.0.0" << user << false;
        QTest::newRow("theirs on any address, IPv6 taking IPv4") << QString() << "any" << user << false;
        QTest::newRow("theirs on another loopback address") << QString() << "127.0.0.5" << nothing << false;
        QTest::newRow("ours on loopback, theirs on another loopback address") << "127.0.0.1"
                                                                              << "127.0.0.5" << user << true;
        QTest::newRow("nothing") << QString() << QString() << nothing << false;
    }
    void kernelListeners()
    {
        QFETCH(QString, oursAt);
        QFETCH(QString, theirsAt);
        QFETCH(int, kind);
        QFETCH(bool, ours);
        if (!theirsAt.isEmpty() && ::getuid() != 0)
            QSKIP("a listener of another user needs root");
        // A free port, then listeners on it.
        quint16 port = 0;
        {
            auto probe = listener(QHostAddress::LocalHost, 0);
            QVERIFY(probe);
            port = probe->serverPort();
        }
        std::unique_ptr<QTcpServer> theirs, mine;
        if (!theirsAt.isEmpty()) {
            // "any": one IPv6 socket that takes IPv4 too.
            theirs = listener(
                theirsAt == QLatin1String("any") ? QHostAddress(QHostAddress::Any) : QHostAddress(theirsAt),
                port, kNobody);
            QVERIFY(theirs);
        }
        if (!oursAt.isEmpty()) {
            mine = listener(QHostAddress(oursAt), port);
            QVERIFY(mine);
        }
        const Listener found = SystemdLocalService(QString()).listenerAt(port);
        QCOMPARE(int(found.kind), kind);
        if (found.kind == Listener::Kind::User)
            QCOMPARE(found.uid, ours ? ::getuid() : kNobody);
    }

    // Our own service on 127.0.0.1 is used though another user listens on 127.0.0.5 at its port,
    // even where the kernel's table of sockets lists theirs first.
    void anotherLoopbackAddressDoesNotCount()
    {
        if (::getuid() != 0)
            QSKIP("a listener of another user needs root");
        const QHostAddress elsewhere(QStringLiteral("127.0.0.5"));
        std::unique_ptr<QTcpServer> ours, theirs;
        // The table's order follows a hash of address and port: a few ports give the order that a
        // reader taking the first listener at the port would get wrong.
        for (int attempt = 0; attempt < 100 && !(ours && listedFirst(elsewhere, ours->serverPort()));
             ++attempt) {
            theirs.reset();
            ours = listener(QHostAddress::LocalHost, 0);
            QVERIFY(ours);
            theirs = listener(elsewhere, ours->serverPort(), kNobody);
            QVERIFY(theirs);
        }
        QVERIFY(listedFirst(elsewhere, ours->serverPort()));
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        SystemdLocalService host(runtime.path());
        QVERIFY(writeFile(host.portFile(), QByteArray::number(ours->serverPort()) + '\n'));
        const LocalService::Found found = LocalService::find(host);
        QVERIFY2(found.port == ours->serverPort(), qPrintable(found.problem));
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

        const SystemdLocalService root(rootRuntime.path());
        const SeenBy nobody(rootRuntime.path(), kNobody);
        QCOMPARE(root.listenerAt(ours.port()).uid, uid_t(0));
        QCOMPARE(root.listenerAt(theirs.port()).uid, kNobody);

        QVERIFY(writeFile(root.portFile(), QByteArray::number(ours.port()) + '\n'));
        QCOMPARE(LocalService::find(root).port, std::optional<quint16>(ours.port()));
        // The same file read by the other user's program: not theirs, not used.
        QVERIFY(!LocalService::find(nobody).port);

        // A file naming the other user's port (stale, or written by someone else): refused.
        QVERIFY(writeFile(root.portFile(), QByteArray::number(theirs.port()) + '\n'));
        const LocalService::Found refused = LocalService::find(root);
        QVERIFY(!refused.port);
        QVERIFY(!refused.problem.isEmpty());
        QCOMPARE(LocalService::find(nobody).port, std::optional<quint16>(theirs.port()));

        // Each service serves its own user and turns the other away.
        QCOMPARE(ours.send("GET", QStringLiteral("/updates/latest.json")).status, 200);
        const DevHttpReply turnedAway = theirs.send("GET", QStringLiteral("/updates/latest.json"));
        QCOMPARE(turnedAway.status, 403);
        QCOMPARE(turnedAway.json().value("detail").toString(),
            QStringLiteral("This service belongs to another user"));
    }

    // The other end of a connection: its owner while it is open; once its program has closed it
    // (time-wait, an orphaned FIN-WAIT-2) the kernel cannot tell whose it was.
    void peerOwner()
    {
        auto server = listener(QHostAddress::LocalHost, 0);
        QVERIFY(server);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server->serverPort());
        QVERIFY(client.waitForConnected(StepCeilingMs));
        QVERIFY(server->waitForNewConnection(StepCeilingMs));
        std::unique_ptr<QTcpSocket> accepted(server->nextPendingConnection());
        const auto peer = [&] {
            return socketowner::peerOf(accepted->peerAddress().toIPv4Address(), accepted->peerPort(),
                accepted->localAddress().toIPv4Address(), accepted->localPort());
        };
        QVERIFY(peer().isUser(::getuid()));
        // Closed as a program closes it (not reset): the kernel keeps its end a while, unowned.
        client.close();
        QCOMPARE(int(peer().kind), int(socketowner::Owner::Kind::Unknown));
    }

    // A service run by root refuses a request whose sender closed before the service looked at
    // it: the kernel reports uid 0 for such a socket, root's own.
    void closedPeerIsRefusedByRoot()
    {
        if (::getuid() != 0)
            QSKIP("the service must run as root");
        DevBackendProcess service({}, 10000, QProcessEnvironment::systemEnvironment(), true);
        QVERIFY2(service.isReady(), qPrintable(service.errorString()));
        // Held still, the service accepts nothing: the request waits in the kernel, and its
        // sender is gone before the service sees it.
        QVERIFY(::kill(pid_t(service.processId()), SIGSTOP) == 0);
        {
            QTcpSocket sender;
            sender.connectToHost(QHostAddress::LocalHost, service.port());
            QVERIFY(sender.waitForConnected(StepCeilingMs));
            sender.write("GET /updates/latest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            QVERIFY(sender.waitForBytesWritten(StepCeilingMs));
            sender.disconnectFromHost();
        }
        QVERIFY(::kill(pid_t(service.processId()), SIGCONT) == 0);
        // Either it was turned away (what the service says then) or it was served (counted).
        QTRY_VERIFY_WITH_TIMEOUT(service.consoleText().contains("its user could not be told")
                || service.requestCount(QStringLiteral("GET"), QStringLiteral("/updates/latest.json")) > 0,
            StepCeilingMs);
        QCOMPARE(service.requestCount(QStringLiteral("GET"), QStringLiteral("/updates/latest.json")), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalService)
#include "tst_localservice.moc"
