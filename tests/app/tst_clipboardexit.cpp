// The real binary ended by a signal (a logout, `kill`, a service stop) at points of a round trip
// through the clipboard: the selection read by a copy (the editor is off the accessibility bus)
// and the rewrite pasted through the clipboard. The user's clipboard (text, HTML, an image and
// an application's own format) is what it was, byte for byte, once the binary has gone.

#include "appbinary.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"

#include <QProcess>
#include <QSettings>
#include <QTest>

#include <csignal>

namespace {

bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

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

} // namespace

class TestClipboardExit : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    QProcess app;
    QString log;

    bool logged(const QString &line)
    {
        log += QString::fromUtf8(app.readAll());
        return log.contains(line);
    }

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
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << (log + QString::fromUtf8(app.readAll()));
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(appbinary::kProcessCeiling);
        }
        log.clear();
    }

    void endedDuringARoundTrip_data()
    {
        QTest::addColumn<bool>("atArrival"); // else idle once the round trip is over
        QTest::addColumn<int>("signal");
        QTest::newRow("idle after the round trip, SIGTERM") << false << int(SIGTERM);
        QTest::newRow("as the rewrite is pasted, SIGTERM") << true << int(SIGTERM);
        QTest::newRow("idle after the round trip, SIGHUP") << false << int(SIGHUP);
    }
    void endedDuringARoundTrip()
    {
        QFETCH(bool, atArrival);
        QFETCH(int, signal);
        QProcessEnvironment env = appbinary::environment(backend->baseUrl());
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvelle.selection.debug=true"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(CORVELLE_APP_PATH), {});
        QVERIFY(app.waitForStarted(appbinary::kProcessCeiling));
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(QStringLiteral("[Application] The windows are ready")), appbinary::kProcessCeiling);

        const std::unique_ptr<FixtureApp> editor = editorOffTheBus();
        QVERIFY(editor->isReady());
        const QString original = QStringLiteral("write a poem about the sea");
        editor->ask("set edit " + original, "OK");
        QVERIFY(xdotool({ "windowactivate", "--sync", QString::number(editor->windowId("edit")) }));
        QVERIFY(!editor->ask("focus edit", "FOCUSED").isEmpty());
        editor->ask(QStringLiteral("select edit 0 %1").arg(original.size()), "OK");
        editor->ask("clip-rich", "OK");
        const QString before = editor->ask("clip-digest", "DIGEST ");
        QVERIFY2(before.contains("image/png=") && before.contains("application/x-corvelle-note="),
            qPrintable(before));

        QVERIFY(xdotool({ "key", "super+shift+i" }));
        // The rewrite goes in: the paste has been fetched, the restore has not come yet.
        QVERIFY(QTest::qWaitFor([&] { return editor->text("edit") != original; }, 60000));
        if (!atArrival) {
            QTRY_COMPARE_WITH_TIMEOUT(editor->ask("clip-digest", "DIGEST "), before, 20000);
            QTest::qWait(1000); // idle
        }
        QCOMPARE(::kill(pid_t(app.processId()), signal), 0);
        QVERIFY(app.waitForFinished(appbinary::kProcessCeiling));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(logged(QStringLiteral("[Application] Ending on signal %1").arg(signal)), qPrintable(log));
        QTRY_COMPARE_WITH_TIMEOUT(editor->ask("clip-digest", "DIGEST "), before, 20000);
    }
};

QTEST_MAIN(TestClipboardExit)
#include "tst_clipboardexit.moc"
