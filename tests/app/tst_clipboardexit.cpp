// The real binary ended by a signal (a logout, `kill`, a service stop), the machine's shutdown
// (logind's PrepareForShutdown) or the session bus going away, at points of a round trip through
// the clipboard: the selection read by a copy (the editor is off the accessibility bus) and the
// rewrite pasted through the clipboard. The user's clipboard (text, HTML, an image and an
// application's own format) is what it was, byte for byte, once the binary has gone.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "processlog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The editor off the accessibility bus: no session bus to find it on.
std::unique_ptr<FixtureApp> editorOffTheBus()
{
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray atspi = qgetenv("AT_SPI_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvelle-no-bus");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    auto fixture = std::make_unique<FixtureApp>();
    qputenv("DBUS_SESSION_BUS_ADDRESS", session);
    if (!atspi.isEmpty())
        qputenv("AT_SPI_BUS_ADDRESS", atspi);
    return fixture;
}

// logind on a private system bus: it hands out delay locks and announces the shutdown.
class StandInLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList locks; // "what:mode" of each lock taken
    int held = -1; // our end of the last lock: it reads EOF once the lock is let go

    ~StandInLogind() override
    {
        if (held >= 0)
            ::close(held);
    }
    bool lockReleased() const
    {
        pollfd fd { held, POLLIN, 0 };
        return held >= 0 && ::poll(&fd, 1, 0) == 1;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(
        const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        Q_UNUSED(who)
        Q_UNUSED(why)
        locks << what + ':' + mode;
        int ends[2] = { -1, -1 };
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        if (held >= 0)
            ::close(held);
        held = ends[0];
        QDBusUnixFileDescriptor lock(ends[1]); // a copy of it goes to the caller
        ::close(ends[1]);
        return lock;
    }
};

// A way to this run's session bus that can be cut: each connection through it is passed on byte
// for byte, and cut() ends them all, as the bus going away would (the bus itself is the run's).
class BusDoor : public QObject
{
public:
    BusDoor(const QString &busPath, const QString &path)
        : m_busPath(busPath)
    {
        m_server.listen(path);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *in = m_server.nextPendingConnection()) {
                in->setParent(this);
                auto *out = new QLocalSocket(this);
                out->connectToServer(m_busPath);
                if (!out->waitForConnected(10000)) {
                    in->abort();
                    continue;
                }
                connect(in, &QLocalSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QLocalSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                out->write(in->readAll());
                m_sockets << in << out;
            }
        });
    }
    bool isOpen() const { return m_server.isListening(); }
    void cut()
    {
        m_server.close();
        for (QLocalSocket *socket : std::as_const(m_sockets))
            socket->abort();
    }

private:
    QString m_busPath;
    QLocalServer m_server;
    QList<QLocalSocket *> m_sockets;
};

} // namespace

class TestClipboardExit : public QObject
{
    Q_OBJECT

public:
    // Where in the round trip the end comes. CopyAsked: the editor is stopped, so its copy of
    // the selection comes after our end (the user's content is another application's then).
    enum class Point { Idle, AtArrival, AwaitingBackend, CopyAsked };
    // How it comes.
    enum class Ending { Signal, Shutdown, SessionBusGone };
    Q_ENUM(Point)
    Q_ENUM(Ending)

private:
    std::unique_ptr<DevBackendProcess> backend;
    QProcess systemBus;
    QString systemBusAddress;
    StandInLogind logind;
    QProcess app;
    ProcessLog log { app };

    // Whether the program said `words`, in a line of their own or within one.
    bool logged(const QString &words) { return log.text().contains(words); }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        QJsonObject session
            = backend->signIn(QStringLiteral("exit@example.com"), QStringLiteral("password-1"));
        if (session.isEmpty())
            session
                = backend->signUpConfirmed(QStringLiteral("exit@example.com"), QStringLiteral("password-1"));
        QVERIFY(appbinary::storeSession(session));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.sync();

        // The binary's system bus: a private one, with logind standing in.
        systemBus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        QVERIFY(systemBus.waitForStarted(appbinary::kProcessCeiling));
        QVERIFY(QTest::qWaitFor([&] { return systemBus.canReadLine(); }, appbinary::kProcessCeiling));
        systemBusAddress = QString::fromUtf8(systemBus.readLine()).trimmed();
        QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress, QStringLiteral("system"));
        QVERIFY2(bus.isConnected(), qPrintable(systemBusAddress));
        QVERIFY(bus.registerObject(
            QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << log.text();
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(appbinary::kProcessCeiling);
        }
        ::kill(pid_t(backend->processId()), SIGCONT);
        log.clear();
    }

    void endedDuringARoundTrip_data()
    {
        QTest::addColumn<Point>("point");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("signal");
        QTest::newRow("idle after the round trip, SIGTERM") << Point::Idle << Ending::Signal << int(SIGTERM);
        QTest::newRow("as the rewrite is pasted, SIGTERM")
            << Point::AtArrival << Ending::Signal << int(SIGTERM);
        QTest::newRow("idle after the round trip, SIGHUP") << Point::Idle << Ending::Signal << int(SIGHUP);
        QTest::newRow("waiting for the backend, SIGTERM")
            << Point::AwaitingBackend << Ending::Signal << int(SIGTERM);
        QTest::newRow("the copy asked and not come, SIGTERM")
            << Point::CopyAsked << Ending::Signal << int(SIGTERM);
        QTest::newRow("idle after the round trip, shutdown") << Point::Idle << Ending::Shutdown << 0;
        QTest::newRow("as the rewrite is pasted, shutdown") << Point::AtArrival << Ending::Shutdown << 0;
        QTest::newRow("waiting for the backend, shutdown") << Point::AwaitingBackend << Ending::Shutdown << 0;
        QTest::newRow("as the rewrite is pasted, session bus gone")
            << Point::AtArrival << Ending::SessionBusGone << 0;
    }
    void endedDuringARoundTrip()
    {
        QFETCH(Point, point);
        QFETCH(Ending, ending);
        QFETCH(int, signal);
        QProcessEnvironment env = appbinary::environment(backend->baseUrl());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvelle.selection.debug=true"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), systemBusAddress);
        // The session bus the binary sees goes away in one row: it reaches the bus through a door.
        QTemporaryDir doorDir;
        std::unique_ptr<BusDoor> door;
        if (ending == Ending::SessionBusGone) {
            const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
            static const QRegularExpression pathOf(QStringLiteral("^unix:path=([^,]+)"));
            const QRegularExpressionMatch bus = pathOf.match(address);
            if (!bus.hasMatch())
                QSKIP(qPrintable("The session bus is not at a socket path: " + address));
            door = std::make_unique<BusDoor>(bus.captured(1), doorDir.filePath(QStringLiteral("bus")));
            QVERIFY(door->isOpen());
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                QStringLiteral("unix:path=") + doorDir.filePath(QStringLiteral("bus")));
        }
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        logind.locks.clear();
        app.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(app.waitForStarted(appbinary::kProcessCeiling));
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(QStringLiteral("[Application] The windows are ready")), appbinary::kProcessCeiling);
        // The shutdown waits for us: a delay lock is held while we run.
        QTRY_COMPARE_WITH_TIMEOUT(logind.locks, QStringList { QStringLiteral("shutdown:delay") }, 20000);

        const std::unique_ptr<FixtureApp> editor = editorOffTheBus();
        QVERIFY(editor->isReady());
        std::unique_ptr<FixtureApp> elsewhere;
        if (point == Point::CopyAsked) {
            elsewhere = editorOffTheBus();
            QVERIFY(elsewhere->isReady());
        }
        FixtureApp &board = elsewhere ? *elsewhere : *editor; // whose the user's content is
        const QString original = QStringLiteral("write a poem about the sea");
        QCOMPARE(editor->focusField("edit", original), QString());
        editor->ask(QStringLiteral("select edit 0 %1").arg(original.size()), "OK");
        board.ask("clip-rich", "OK");
        const QString before = board.ask("clip-digest", "DIGEST ");
        QVERIFY2(before.contains("image/png=") && before.contains("application/x-corvelle-note="),
            qPrintable(before));
        (void)editor->keys();

        if (point == Point::AwaitingBackend) // the rewrite's request waits on a stopped backend
            QCOMPARE(::kill(pid_t(backend->processId()), SIGSTOP), 0);
        if (point == Point::CopyAsked)
            QCOMPARE(::kill(pid_t(editor->pid()), SIGSTOP), 0);
        QVERIFY(xdotool({ "key", "super+shift+i" }));
        switch (point) {
        case Point::AtArrival:
            // The rewrite goes in: the paste has been fetched, the restore has not come yet.
            QVERIFY(QTest::qWaitFor([&] { return editor->text("edit") != original; }, 60000));
            break;
        case Point::Idle:
            QVERIFY(QTest::qWaitFor([&] { return editor->text("edit") != original; }, 60000));
            QTRY_COMPARE_WITH_TIMEOUT(editor->ask("clip-digest", "DIGEST "), before, 20000);
            QTest::qWait(1000); // idle
            break;
        case Point::AwaitingBackend:
            // The questions are given up on: the rewrite's request is under way.
            QTRY_VERIFY_WITH_TIMEOUT(
                logged(QStringLiteral("No context questions within 10 s: rewriting without them")), 60000);
            break;
        case Point::CopyAsked:
            QTRY_VERIFY_WITH_TIMEOUT(
                logged(QStringLiteral("[Copy] No copy within the wait: a late one will be undone")), 30000);
            break;
        }
        switch (ending) {
        case Ending::Signal:
            QCOMPARE(::kill(pid_t(app.processId()), signal), 0);
            break;
        case Ending::Shutdown: {
            QDBusMessage announce = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"));
            announce << true;
            QVERIFY(QDBusConnection(QStringLiteral("system")).send(announce));
            break;
        }
        case Ending::SessionBusGone:
            door->cut();
            break;
        }
        QVERIFY(app.waitForFinished(appbinary::kProcessCeiling));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        const QString said = ending == Ending::Signal
            ? QStringLiteral("[Application] Ending on signal %1").arg(signal)
            : ending == Ending::Shutdown
            ? QStringLiteral("[Application] Ending: the machine is shutting down")
            : QStringLiteral("[Application] Ending: the session bus went away");
        // GLib's shared session bus connection (the keychain's) raises SIGTERM when the bus
        // closes, and that may come first: either way the end is the same.
        const bool saidBySignal = ending == Ending::SessionBusGone
            && logged(QStringLiteral("[Application] Ending on signal %1").arg(SIGTERM));
        QVERIFY2(logged(said) || saidBySignal, qPrintable(log.text()));
        if (ending == Ending::Shutdown) {
            // The lock is let go with the process. The clipboard is checked below, as for every
            // ending: in about one run in ten it is not yet answered at this instant, though the
            // content comes back (an open fault, not yet found).
            QVERIFY(logind.lockReleased());
        }
        if (point == Point::CopyAsked) {
            // The editor copies now, after our end; its copy does not stay.
            QCOMPARE(::kill(pid_t(editor->pid()), SIGCONT), 0);
            QString keys;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (keys += editor->keys()).contains(QStringLiteral("Ctrl+C")), qPrintable(keys), 20000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(board.ask("clip-digest", "DIGEST "), before, 20000);
    }
};

QTEST_MAIN(TestClipboardExit)
#include "tst_clipboardexit.moc"
