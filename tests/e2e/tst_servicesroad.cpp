// The services road and the status menu's improve road end to end: a real X server, window
// manager, session and accessibility buses, the fixture application as the user's editor, and
// the development backend doing the rewrite.
#include "../platform/fixtureapp.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "stepceiling.h"
#include "support/mainroad.h"
#include "support/roadinput.h"

#include "platform/servicesentry.h"
#include "selection/serviceprovider.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QProcess>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

struct CommandResult
{
    int exitCode = -1;
    QString output;
};

// `corvelle --improve-selection`, while our event loop keeps serving the bus.
CommandResult runImproveSelectionCommand()
{
    QProcess p;
    p.start(buildPath(CORVELLE_APP_PATH), { QStringLiteral("--improve-selection") });
    static_cast<void>(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000));
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
        QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed() };
}

} // namespace

class TestServicesRoad : public QObject
{
    Q_OBJECT

    static inline const QString UserEmail = QStringLiteral("e2e-user@example.com");

    std::unique_ptr<DevBackendProcess> backend;
    std::unique_ptr<MainRoad> env;
    std::unique_ptr<ServiceProvider> provider;

    bool startProvider()
    {
        if (!provider) {
            provider = std::make_unique<ServiceProvider>(ServiceProvider::Collaborators { &env->servicesEntry,
                env->gateway.get(), &env->a11y, &env->clipboard, &env->workspace, &env->clock,
                env->prompts.get(), env->state.get(), env->toast.get() });
        }
        return provider->start();
    }
    bool focus(FixtureApp &app, const QString &field) { return focusField(env->workspace, app, field); }
    // Puts an image (and nothing else) on the clipboard from the fixture; returns what the
    // fixture then sees there.
    QString putImageOnClipboard(FixtureApp &app)
    {
        const quint64 before = env->clipboard.serial();
        app.ask("clip-image", "OK");
        if (!QTest::qWaitFor([&] { return env->clipboard.serial() != before; }, 5000))
            return {};
        return app.ask("clip", "CLIP ");
    }
    // Waits until the toast has shown a final outcome and returns its message.
    QString outcomeToast()
    {
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const auto s = env->overlay->status();
                return s == OverlayWindowController::OverlayStatus::Success
                    || s == OverlayWindowController::OverlayStatus::Error;
            },
            20000));
        return env->overlay->message();
    }
    // Slows the backend's next rewrite down so a test can act while it runs.
    bool slowNextRewrite()
    {
        return backend->script(QJsonObject { { "method", "POST" }, { "path", "/api/v1/prompts/generate" },
            { "delay_ms", 1500 }, { "times", 1 } });
    }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        const QString token = backend->accessTokenFor(UserEmail);
        QVERIFY(!token.isEmpty());
        env = std::make_unique<MainRoad>(backend->baseUrl());
        QVERIFY2(QCoro::waitFor(env->realA11y.enable()) && QCoro::waitFor(env->realA11y.isTrusted()),
            "the accessibility bus is not available");
        QVERIFY(env->signIn(token));
    }
    void init()
    {
        // Each test starts from an idle toast.
        env->overlay->hide();
        QTRY_COMPARE(env->overlay->status(), OverlayWindowController::OverlayStatus::Idle);
    }
    void cleanupTestCase()
    {
        provider.reset();
        env.reset();
        backend.reset();
    }

    // Runs first, before any instance holds the entry's name.
    void commandLineWithoutARunningInstance()
    {
        const CommandResult result = runImproveSelectionCommand();
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));
        QCOMPARE(result.output, QStringLiteral("Corvelle is not running. Start Corvelle, then try again."));
    }

    // The text another program sends through the entry is improved and written over the
    // selection it came from: through the field's editable text where it has one, else by a
    // paste. The user's clipboard (an image) is exactly as it was.
    void improvePromptOverDBus_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("QLineEdit, editable text") << "line"
                                                  << "hello "
                                                  << "";
        QTest::newRow("Qt Quick TextField, paste") << "qml"
                                                   << "quick "
                                                   << " fox";
    }
    void improvePromptOverDBus()
    {
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QVERIFY(startProvider());
        FixtureApp app;
        QVERIFY(app.isReady());
        const QString clipboardBefore = putImageOnClipboard(app);
        QVERIFY2(clipboardBefore.contains("image/png") && !clipboardBefore.contains("sha1=-"),
            qPrintable(clipboardBefore));
        const ClipboardSnapshot ours = QCoro::waitFor(env->clipboard.snapshot());
        QVERIFY(focus(app, field));
        app.ask(QStringLiteral("select %1 6 11").arg(field), "OK");
        const QString selected = app.text(field).mid(6, 5);

        const QDBusMessage reply = callImprovePrompt(selected);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(reply.arguments().value(0).toString(), QString());
        QCOMPARE(outcomeToast().left(12), QStringLiteral("Done! Using "));
        QTRY_VERIFY(!provider->isBusy());

        const QString improved = backend->lastOutput(*env->api->accessToken());
        QVERIFY(improved.contains(selected, Qt::CaseInsensitive));
        QTRY_COMPARE(app.text(field), before + improved + after);
        QCOMPARE(app.ask("clip", "CLIP "), clipboardBefore);
        QCOMPARE(QCoro::waitFor(env->clipboard.snapshot()), ours);
        QVERIFY(!env->state->isProcessing());
    }

    // The desktop-shortcut form hands PRIMARY's text to this instance over the bus.
    void commandLineHandsTheSelectionOver()
    {
        QVERIFY(startProvider());
        FixtureApp app;
        QVERIFY(focus(app, "line"));
        const quint64 primary = env->clipboard.selectionSerial();
        QCOMPARE(QCoro::waitFor(env->keys.post(EditChord::SelectAll)), ChordOutcome::Sent);
        QTRY_VERIFY(env->clipboard.selectionSerial() != primary);

        const CommandResult result = runImproveSelectionCommand();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, QStringLiteral("Corvelle is improving the selected text."));
        QCOMPARE(outcomeToast().left(12), QStringLiteral("Done! Using "));
        QTRY_VERIFY(!provider->isBusy());
        const QString improved = backend->lastOutput(*env->api->accessToken());
        QVERIFY(improved.contains(QStringLiteral("hello world"), Qt::CaseInsensitive));
        QTRY_COMPARE(app.text("line"), improved);
    }

    // The status menu's road reads the selection, improves it and pastes it back into the
    // window it came from; the clipboard is as it was.
    void statusMenuRoadReplacesTheSelection_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("QLineEdit") << "line"
                                   << "hello "
                                   << "";
        QTest::newRow("Qt Quick TextField") << "qml"
                                            << "quick "
                                            << " fox";
    }
    void statusMenuRoadReplacesTheSelection()
    {
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(QString, after);
        FixtureApp app;
        const QString clipboardBefore = putImageOnClipboard(app);
        QVERIFY(clipboardBefore.contains("image/png"));
        QVERIFY(focus(app, field));
        app.ask(QStringLiteral("select %1 6 11").arg(field), "OK");
        const QString selected = app.text(field).mid(6, 5);

        env->menuImprover->improveSelectedText();
        QCOMPARE(outcomeToast().left(12), QStringLiteral("Done! Using "));
        QTRY_VERIFY(!env->state->isProcessing());
        const QString improved = backend->lastOutput(*env->api->accessToken());
        QVERIFY(improved.contains(selected, Qt::CaseInsensitive));
        QTRY_COMPARE(app.text(field), before + improved + after);
        QCOMPARE(app.ask("clip", "CLIP "), clipboardBefore);
    }

    // The window the text came from is closed while the backend works: nothing is pasted
    // anywhere, the result waits on the clipboard, and the user is told so.
    void windowClosedMeanwhileCopiesInstead_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("services") << "services";
        QTest::newRow("status menu") << "status menu";
    }
    void windowClosedMeanwhileCopiesInstead()
    {
        QFETCH(QString, road);
        FixtureApp app;
        QVERIFY(focus(app, "qml"));
        app.ask("select qml 6 11", "OK");
        const quint64 qmlWindow = app.windowId("qml");
        QVERIFY(slowNextRewrite());
        app.keys(); // forget the chords seen so far

        if (road == QLatin1String("services")) {
            QVERIFY(startProvider());
            QCOMPARE(callImprovePrompt(QStringLiteral("brown")).arguments().value(0).toString(), QString());
        } else {
            env->menuImprover->improveSelectedText();
        }
        // The road is under way from before its read; the toast says when the rewrite is asked for.
        QTRY_COMPARE_WITH_TIMEOUT(
            env->overlay->status(), OverlayWindowController::OverlayStatus::Processing, StepCeilingMs);
        QCOMPARE(app.ask("close qml", "CLOSED"), QStringLiteral("CLOSED qml"));
        QTRY_VERIFY(!env->workspace.windowExists(qmlWindow));

        QCOMPARE(outcomeToast(), QStringLiteral("Copied to clipboard"));
        QTRY_VERIFY(!env->state->isProcessing());
        const QString improved = backend->lastOutput(*env->api->accessToken());
        QVERIFY(improved.contains(QStringLiteral("brown"), Qt::CaseInsensitive));
        QCOMPARE(env->clipboard.text(), improved);
        // The fixture's other window got no paste either.
        QVERIFY2(!app.keys().contains(QStringLiteral("Ctrl+V")), "a paste reached the fixture");
        QCOMPARE(app.text("line"), QStringLiteral("hello world"));
    }
};

QTEST_MAIN(TestServicesRoad)
#include "tst_servicesroad.moc"
