// The real binary against the user's local service as the package runs it (the unit beside the
// program, the port named in the runtime folder), restarted while Corvelle runs: the next request
// goes to the service's new port, and a program of another user that takes the old port receives
// nothing, not even a connection.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "processlog.h"
#include "stepceiling.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
const QString kGenerate = QStringLiteral("/api/v1/prompts/generate");

// A program of another user on a loopback port: a listener the kernel counts as nobody's (made
// while our file-system uid is theirs), which keeps whatever reaches it.
class OtherUsersListener
{
public:
    explicit OtherUsersListener(quint16 port)
    {
        ::setfsuid(kNobody);
        m_listening = m_server.listen(QHostAddress::LocalHost, port);
        ::setfsuid(::getuid());
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                    [this, socket] { m_received += socket->readAll(); });
            }
        });
    }
    bool isListening() const { return m_listening; }
    int connections() const { return m_connections; }
    QByteArray received() const { return m_received; }

private:
    QTcpServer m_server;
    bool m_listening = false;
    int m_connections = 0;
    QByteArray m_received;
};

} // namespace

class TestServiceRestart : public QObject
{
    Q_OBJECT

    QTemporaryDir prefix {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("packaged-XXXXXX"))
    };
    QString portFile;
    std::unique_ptr<DevBackendProcess> service;
    QProcess app;
    ProcessLog log { app };

    // The service as its unit starts it: on a port of its own, named in the runtime folder.
    bool startService()
    {
        // Its accounts kept in a file, as the packaged service keeps them: the session outlives
        // a restart.
        service = std::make_unique<DevBackendProcess>(QStringList { QStringLiteral("--port-file"), portFile,
            QStringLiteral("--data"), prefix.filePath(QStringLiteral("service.json")) });
        return service->isReady();
    }

    // Other applications' request to improve a text, on the session bus: "" when it was taken.
    static QString improve(const QString &text)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.tamberlow.Corvelle"),
            QStringLiteral("/com/tamberlow/Corvelle"), QStringLiteral("com.tamberlow.Corvelle.Services"),
            QStringLiteral("ImprovePrompt"));
        call << text;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, StepCeilingMs);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString()
                                                          : reply.errorMessage();
    }

    // The request once the program can take one: while the session is loaded at start, or the
    // road before is still ending, it is declined for that (with no effect), and asked again.
    static QString improveWhenReady(const QString &text)
    {
        const QStringList notYet { QStringLiteral("Please sign in to Corvelle first"),
            QStringLiteral("Corvelle is already improving a prompt") };
        QString answer;
        (void)QTest::qWaitFor(
            [&] {
                answer = improve(text);
                return !notYet.contains(answer);
            },
            StepCeilingMs);
        return answer;
    }

    // The program installed as the package lays it out: bin/corvelle and the service's unit.
    bool install()
    {
        const QString program = prefix.filePath(QStringLiteral("bin/corvelle"));
        const QString unit = prefix.filePath(QStringLiteral("lib/systemd/user/corvelle-devbackend.service"));
        if (!prefix.isValid() || !QDir().mkpath(prefix.filePath(QStringLiteral("bin")))
            || !QDir().mkpath(QFileInfo(unit).path()))
            return false;
        QFile file(unit);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // A link, not a copy, where the file system allows: the program is large.
        return ::link(QFile::encodeName(buildPath(CORVELLE_APP_PATH)).constData(),
                   QFile::encodeName(program).constData())
            == 0
            || QFile::copy(buildPath(CORVELLE_APP_PATH), program);
    }

    // The installed program, configured with the default that stands for the packaged service.
    bool startApp()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString standsFor = QStringLiteral("http://127.0.0.1:8787");
        env.insert(QStringLiteral("CORVELLE_API_BASE_URL"), standsFor);
        env.insert(QStringLiteral("CORVELLE_AUTH_URL"), standsFor);
        env.insert(
            QStringLiteral("CORVELLE_UPDATE_FEED_URL"), standsFor + QStringLiteral("/updates/latest.json"));
        log.clear();
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(prefix.filePath(QStringLiteral("bin/corvelle")), {});
        return app.waitForStarted(appbinary::kProcessCeiling);
    }

private slots:
    void initTestCase()
    {
        if (::getuid() != 0)
            QSKIP("a program of another user needs root");
        QVERIFY(install());
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(!runtime.isEmpty());
        portFile = runtime + QStringLiteral("/corvelle-devbackend.port");
        QVERIFY2(startService(), qPrintable(service->errorString()));

        const QJsonObject session
            = service->signUpConfirmed(QStringLiteral("restart@example.com"), QStringLiteral("password-1"));
        QVERIFY(appbinary::storeSession(session));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.sync();

        QVERIFY(startApp());

        // Signed in once the profile has come: then a request is taken, and reaches the service.
        QTRY_VERIFY_WITH_TIMEOUT(
            service->requestCount(QStringLiteral("GET"), QStringLiteral("/api/v1/profile")) > 0,
            StepCeilingMs);
        QCOMPARE(improveWhenReady(QStringLiteral("before the restart")), QString());
        QTRY_COMPARE_WITH_TIMEOUT(service->requestCount(QStringLiteral("POST"), kGenerate), 1, StepCeilingMs);
    }

    void cleanupTestCase()
    {
        appbinary::stop(app);
        service.reset();
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo("app: %s", qPrintable(log.textSinceMark()));
    }

    // Stopped as `systemctl --user restart` stops it (its port file goes), or killed (the file
    // stays, naming the old port); another user's program takes the old port before the service
    // is back on a new one.
    void followsTheServiceToItsNewPort_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("clean stop") << false;
        QTest::newRow("killed") << true;
    }
    void followsTheServiceToItsNewPort()
    {
        QFETCH(bool, killed);
        log.mark();
        const quint16 oldPort = service->port();
        if (killed) {
            service->process().kill();
            QVERIFY(service->process().waitForFinished(StepCeilingMs));
        } else {
            service->stop();
        }
        OtherUsersListener theirs(oldPort);
        QVERIFY(theirs.isListening());

        // While the service is away, a request is taken and fails (the next one is taken only
        // once this one's road has ended), and is not sent to the other user.
        QCOMPARE(improveWhenReady(QStringLiteral("while it is away")), QString());

        QVERIFY2(startService(), qPrintable(service->errorString()));
        QVERIFY(service->port() != oldPort);
        QCOMPARE(improveWhenReady(QStringLiteral("after the restart")), QString());
        QTRY_COMPARE_WITH_TIMEOUT(service->requestCount(QStringLiteral("POST"), kGenerate), 1, StepCeilingMs);
        QCOMPARE(theirs.connections(), 0);
        QCOMPARE(theirs.received(), QByteArray());
    }

    // Started while its file names a port that another user's program holds: a signed-in user's
    // request is told the service cannot be used and why, not to sign in; nothing is sent there.
    // Once the service is back, a request is taken again, with no restart of Corvelle.
    void signedInUserIsToldWhy()
    {
        appbinary::stop(app);
        const quint16 oldPort = service->port();
        service->process().kill();
        QVERIFY(service->process().waitForFinished(StepCeilingMs));
        OtherUsersListener theirs(oldPort);
        QVERIFY(theirs.isListening());
        QVERIFY(startApp());
        QTRY_VERIFY_WITH_TIMEOUT(
            log.text().contains(QLatin1String("Failed to load user profile")), StepCeilingMs);
        const QString answer = improve(QStringLiteral("while it cannot be used"));
        QVERIFY2(answer.contains(QLatin1String("cannot be used"))
                && answer.contains(QLatin1String("another user's")),
            qPrintable(answer));
        QCOMPARE(theirs.connections(), 0);

        QVERIFY2(startService(), qPrintable(service->errorString()));
        // Each answer that says why asks for the account again; the one after it is loaded is taken.
        QString again;
        (void)QTest::qWaitFor(
            [&] {
                again = improve(QStringLiteral("once it is back"));
                return !again.contains(QLatin1String("cannot be used"));
            },
            StepCeilingMs);
        QCOMPARE(again, QString());
        QTRY_COMPARE_WITH_TIMEOUT(service->requestCount(QStringLiteral("POST"), kGenerate), 1, StepCeilingMs);
        QCOMPARE(theirs.connections(), 0);
    }
};

QTEST_MAIN(TestServiceRestart)
#include "tst_servicerestart.moc"
