// The run command (scripts/run.sh) as a new user meets it on their first day, on the real binaries
// of this build tree: port 8787 held by another program, a session in the keyring that its
// backend does not know, a sign-in, and a restart that keeps them signed in.

#include "app/appdelegate.h"
#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "processlog.h"
#include "screenreader.h"
#include "sniwatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

namespace role = screenreader;
constexpr int kDeadline = 30000;
// A process's end (the application quitting, the run command taking the backend along): generous,
// for a machine loaded with four times its cores.
constexpr int kEndCeiling = 60000;
const QString kEmail = QStringLiteral("run.command@example.com");
const QString kPassword = QStringLiteral("harbour-light-42");

void clickAt(QPoint p)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) });
    xdotool({ QStringLiteral("click"), QStringLiteral("1") });
}

void type(const QString &text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

bool corvelleOnTheBus()
{
    return QDBusConnection::sessionBus()
        .interface()
        ->isServiceRegistered(QStringLiteral("com.tamberlow.Corvelle"))
        .value();
}

} // namespace

class TestRunCommand : public QObject
{
    Q_OBJECT

    SniWatcher m_watcher;
    screenreader::Reader m_reader;
    QProcess m_run;
    ProcessLog m_output { m_run }; // the current run's terminal
    QTcpServer m_squatter; // another program on port 8787
    quint16 m_port = 0;

    // The terminal's lines so far.
    QString output() { return m_output.text(); }
    // Waits for the terminal to show `text` while the command runs: the application's lines
    // reach the pipe as they are written, not when it exits.
    bool said(const QString &text)
    {
        return QTest::qWaitFor([&] { return m_output.mentions(text); }, kDeadline);
    }
    // Starts the run command on this build tree; the backend's port once it says where it listens.
    bool start()
    {
        m_output.clear();
        m_watcher.itemService.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVELLE_BUILD_DIR"), buildPath(CORVELLE_BUILD_TREE));
        m_run.setProcessEnvironment(env);
        m_run.setProcessChannelMode(QProcess::MergedChannels);
        m_run.start(buildPath(CORVELLE_RUN_COMMAND), { QStringLiteral("--autoconfirm") });
        if (!m_run.waitForStarted(5000))
            return false;
        static const QRegularExpression listens(
            QStringLiteral("The development backend listens on http://127.0.0.1:(\\d+)"));
        QRegularExpressionMatch match;
        if (!QTest::qWaitFor([&] { return (match = listens.match(output())).hasMatch(); }, kDeadline)) {
            qWarning().noquote() << output();
            return false;
        }
        m_port = quint16(match.captured(1).toUInt());
        // Up with its tray icon.
        return QTest::qWaitFor(
            [this] { return corvelleOnTheBus() && !m_watcher.itemService.isEmpty(); }, kDeadline);
    }
    // Quits from the tray menu, as the user does: the command ends and takes the backend along.
    bool quit()
    {
        if (!m_watcher.clickMenu(QStringLiteral("Quit")))
            return false;
        const bool ended = m_run.waitForFinished(kEndCeiling);
        output();
        return ended && m_run.exitStatus() == QProcess::NormalExit && m_run.exitCode() == 0
            && QTest::qWaitFor([] { return !corvelleOnTheBus(); }, kDeadline);
    }
    // Ends what a failed case left running, so that the next one never meets a running Corvelle.
    void endTheRun()
    {
        if (const qint64 pid = appPid(); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        if (m_run.state() != QProcess::NotRunning && !m_run.waitForFinished(kEndCeiling)) {
            m_run.kill();
            m_run.waitForFinished(10000);
        }
        if (!QTest::qWaitFor([] { return !corvelleOnTheBus(); }, kDeadline)) {
            if (const qint64 pid = appPid(); pid > 0)
                ::kill(pid_t(pid), SIGKILL);
            (void)QTest::qWaitFor([] { return !corvelleOnTheBus(); }, kDeadline);
        }
    }
    qint64 appPid()
    {
        return QDBusConnection::sessionBus()
            .interface()
            ->servicePid(QStringLiteral("com.tamberlow.Corvelle"))
            .value();
    }
    std::optional<screenreader::Element> shown(const QString &name, QList<uint> roles = {})
    {
        return m_reader.find(appPid(), name, roles);
    }
    // Waits for a control to show and stand still, then clicks its middle.
    bool press(const QString &name, QList<uint> roles = {})
    {
        std::optional<screenreader::Element> last;
        QPoint at;
        const bool settled = QTest::qWaitFor(
            [&] {
                const auto now = shown(name, roles);
                const bool still = now && last && now->rect == last->rect;
                last = now;
                if (still)
                    at = now->rect.center();
                return still;
            },
            kDeadline);
        if (settled)
            clickAt(at);
        return settled;
    }
    QString describe() { return screenreader::Reader::describe(m_reader.elements(appPid())); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_watcher.publish());
        // A returning user whose keyring holds a session of a backend that is gone: one started
        // without a data file, as the run command did before.
        DevBackendProcess earlier;
        QVERIFY2(earlier.isReady(), qPrintable(earlier.errorString()));
        QVERIFY(
            appbinary::storeSession(earlier.signUpConfirmed(kEmail, QStringLiteral("an-older-password"))));
        QSettings profile(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        profile.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        profile.sync();
        // Port 8787 is another program's (if this fails, some other program has it already).
        m_squatter.listen(QHostAddress::LocalHost, 8787);
    }

    void cleanup()
    {
        if (m_run.state() != QProcess::NotRunning || corvelleOnTheBus()) {
            qWarning().noquote() << "ending the run this case left behind; its terminal:\n" << output();
            endTheRun();
        }
    }

    // The backend moves to a free port and Corvelle follows it; the stored session, which that
    // backend refuses, opens the sign-in with a word on why. Signing in there keeps the session.
    void refusedSessionAsksForSignIn()
    {
        QVERIFY(start());
        QVERIFY2(m_port != 8787, qPrintable(output()));
        QVERIFY2(
            output().contains(QLatin1String("Port 8787 is taken by another program")), qPrintable(output()));
        QVERIFY2(QTest::qWaitFor(
                     [&] { return shown(QStringLiteral("Corvelle Settings"), { role::Frame }).has_value(); },
                     kDeadline),
            qPrintable(output() + describe()));
        QVERIFY2(
            QTest::qWaitFor([&] { return shown(AppDelegate::SessionRefusedMessage).has_value(); }, kDeadline),
            qPrintable(describe()));

        // The account lives in this backend's data file from now on.
        DevBackendProcess target(DevBackendProcess::AttachTo { m_port });
        QVERIFY(!target.signUpConfirmed(kEmail, kPassword).isEmpty());
        QVERIFY(press(QStringLiteral("Email"), { role::Text, role::Entry }));
        type(kEmail);
        // On to the password by Tab (it lies below the window's fold), Return signs in.
        xdotool({ QStringLiteral("key"), QStringLiteral("Tab") });
        type(kPassword);
        xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
        QVERIFY2(QTest::qWaitFor([&] { return shown(QStringLiteral("Sign Out")).has_value(); }, kDeadline),
            qPrintable(describe()));
        // The note is gone with the sign-in.
        QVERIFY(!shown(AppDelegate::SessionRefusedMessage));
        QVERIFY(quit());
    }

    // Started again, the same data file: signed in at once, no sign-in asked for.
    void restartKeepsTheUserSignedIn()
    {
        QVERIFY(start());
        QVERIFY(m_watcher.clickMenu(QStringLiteral("Settings...")));
        QVERIFY2(QTest::qWaitFor([&] { return shown(QStringLiteral("Sign Out")).has_value(); }, kDeadline),
            qPrintable(output() + describe()));
        QVERIFY(!shown(AppDelegate::SessionRefusedMessage));
        // The profile's load shows nowhere a screen reader sees (its e-mail is plain text): the
        // console tells whether it loaded.
        QVERIFY2(said(QStringLiteral("[SupabaseManager] Initial session loaded")), qPrintable(output()));
        QVERIFY2(!output().contains(QLatin1String("Failed to load user profile")), qPrintable(output()));
        QVERIFY(quit());
    }

    // A backend that cannot start is reported, and Corvelle is not started against nothing.
    void backendFailureIsReported()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVELLE_BUILD_DIR"), buildPath(CORVELLE_BUILD_TREE));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(buildPath(CORVELLE_RUN_COMMAND), { QStringLiteral("--no-such-option") });
        QVERIFY(run.waitForFinished(kDeadline));
        const QString said = QString::fromUtf8(run.readAll());
        QVERIFY2(run.exitCode() != 0, qPrintable(said));
        QVERIFY2(said.contains(QLatin1String("The development backend did not start")), qPrintable(said));
        QVERIFY(!said.contains(QLatin1String("Starting Corvelle")));
        QVERIFY(!corvelleOnTheBus());
    }
};

QTEST_MAIN(TestRunCommand)
#include "tst_runcommand.moc"
