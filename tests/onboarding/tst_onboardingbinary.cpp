// The real `corvelle` binary on a fresh profile: the onboarding window opens by itself, its close
// button quits the application, finishing it hides the window and opens the popover half a
// second later, and a keyboard alone signs up and goes through to the end.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "screenreader.h"
#include "silentkeychain.h"
#include "xdotool.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTest>

namespace {

using appbinary::visibleWindows;
using Window = appbinary::Window;

void saveScreen(const QString &name)
{
    appbinary::saveScreen(QStringLiteral("onboarding_binary_") + name);
}

} // namespace

class TestOnboardingBinary : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> m_backend;
    QProcess m_app;

    void start()
    {
        m_app.setProcessEnvironment(appbinary::environment(m_backend->baseUrl()));
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
    }
    std::optional<Window> onboardingWindow()
    {
        for (const Window &w : visibleWindows(m_app.processId()))
            if (w.name == QLatin1String("Welcome to Corvelle"))
                return w;
        return std::nullopt;
    }
    bool popoverShown() { return appbinary::popoverShown(m_app.processId()); }
    // A click at a point of the onboarding window's 520x600 content.
    bool clickAt(const Window &window, QPoint point)
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QStringLiteral("--window"), window.id, QString::number(point.x()),
                QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1") });
        return p.waitForFinished(10000) && p.exitCode() == 0;
    }
    // Keys as a keyboard user presses them, one chord after another ("Tab Tab Return").
    static void key(const QString &keys)
    {
        for (const QString &k : keys.split(QLatin1Char(' ')))
            xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), k });
    }
    static void type(const QString &text)
    {
        xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    }
    // The session a sign-in leaves, where the application looks for it at start.
    bool storeSignedInSession()
    {
        const QString email = QStringLiteral("onboarding@example.com");
        return appbinary::storeSession(m_backend->signUpConfirmed(email, QStringLiteral("password-1")));
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        QVERIFY(!settings.value(QStringLiteral("hasCompletedOnboarding")).toBool());
        // The desktop here has no tray: its one-time notice would sit over the onboarding window
        // and take the keys these cases send (tst_notray covers it).
        settings.setValue(QStringLiteral("noTrayExplained"), true);
    }

    void cleanup() { appbinary::stop(m_app); }

    // A first start opens the onboarding; closing its window ends the application.
    void closeButtonQuits()
    {
        start();
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = onboardingWindow()).has_value(), StepCeilingMs);
        QCOMPARE(window->geometry.size(), QSize(520, 600));
        // What the close button does is said in the window.
        screenreader::Reader reader;
        QTRY_VERIFY_WITH_TIMEOUT(
            reader.find(m_app.processId(), QStringLiteral("Closing this window quits Corvelle.")).has_value(),
            StepCeilingMs);
        saveScreen(QStringLiteral("opened"));
        // The window manager's close: WM_DELETE_WINDOW, as the title bar's button sends it.
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->id });
        xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4") });
        QVERIFY2(m_app.waitForFinished(appbinary::kProcessCeiling),
            qPrintable(QString::fromUtf8(m_app.readAll())));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    // Signed in already: the welcome moves on; through the tutorial and "Configure later" the
    // window hides, and the popover follows half a second later.
    void finishingOpensThePopover()
    {
        QVERIFY(storeSignedInSession());
        start();
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = onboardingWindow()).has_value(), StepCeilingMs);
        // The stored session signs in; the tutorial comes in.
        screenreader::Reader reader;
        const auto shown
            = [&](const QString &name) { return reader.find(m_app.processId(), name).has_value(); };
        const auto names = [&] {
            QStringList out;
            for (const screenreader::Element &e : reader.elements(m_app.processId()))
                out << e.name;
            return out.join(QLatin1Char('|'));
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Next")), StepCeilingMs);
        QTest::qWait(400); // its entrance
        // "Next" three times, then "Continue", at the tutorial's lower right; each click once
        // the page before it has changed.
        for (int i = 0; i < 4; ++i) {
            const QString before = names();
            QVERIFY(clickAt(*window, kForwardButton));
            QTRY_VERIFY_WITH_TIMEOUT(names() != before, StepCeilingMs);
            QTest::qWait(400); // the page's entrance
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Configure later")), StepCeilingMs);
        saveScreen(QStringLiteral("permissions"));
        // Stamped before the click: the application cannot start its wait before the click is
        // sent, while the click's sender may return after the application has taken it.
        QElapsedTimer sinceFinish;
        sinceFinish.start();
        QVERIFY(clickAt(*window, kConfigureLater));
        QTRY_VERIFY_WITH_TIMEOUT(!onboardingWindow().has_value(), StepCeilingMs);
        QVERIFY(!popoverShown() || sinceFinish.elapsed() >= 400);
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), StepCeilingMs);
        QVERIFY2(sinceFinish.elapsed() >= 450, qPrintable(QString::number(sinceFinish.elapsed())));
        saveScreen(QStringLiteral("popover"));
        QVERIFY(QTest::qWaitFor(
            [] {
                return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
                    QStringLiteral("Corvelle"))
                    .value(QStringLiteral("hasCompletedOnboarding"))
                    .toBool();
            },
            5000));
    }

    // A keychain that does not answer (its daemon hangs, as one started on demand that never
    // comes up): the start says within a few seconds that there is no keychain, as where there
    // is none, the sign-up and code pages answer without waiting for it, and the sign-in lives
    // in memory. When the keychain answers again, the session goes into it. On D-Bus's time-outs
    // each of these steps took half a minute or more.
    void silentKeychainHoldsNothingUp()
    {
        namespace role = screenreader;
        screenreader::Reader reader;
        const auto shown = [&](const QString &name) {
            return reader.find(m_app.processId(), name, { role::PushButton }).has_value();
        };
        const auto alert = [this]() -> std::optional<Window> {
            for (const Window &w : visibleWindows(m_app.processId()))
                if (w.name == QLatin1String("No keychain"))
                    return w;
            return std::nullopt;
        };
        const QString email = QStringLiteral("silent.keychain@example.com");
        const QString service = QString::fromLatin1(AuthClient::kStorageService);
        const QString account = QString::fromLatin1(AuthClient::kSessionAccount);
        // A first start again: no session, onboarding not done.
        KeychainStorage keychain;
        QCoro::waitFor(keychain.remove(service, account));
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"))
            .setValue(QStringLiteral("hasCompletedOnboarding"), false);

        // The floor, in this run's conditions: a first start with a keychain that answers, to
        // its first window. A busy machine slows every start; the keychain's wait is on top.
        QElapsedTimer clock;
        clock.start();
        start();
        QTRY_VERIFY_WITH_TIMEOUT(onboardingWindow().has_value(), StepCeilingMs);
        const qint64 floor = clock.elapsed();
        appbinary::stop(m_app);

        SilentKeychain silent;
        QVERIFY2(silent.isSilent(), "the test keychain could not be held");
        clock.restart();
        start();
        std::optional<Window> told;
        QTRY_VERIFY_WITH_TIMEOUT((told = alert()).has_value(), StepCeilingMs);
        const qint64 toldAfter = clock.elapsed();
        saveScreen(QStringLiteral("silent_keychain"));
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), told->id });
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(!alert().has_value(), StepCeilingMs);

        // As a keyboard user signs up (below): the Register toggle, then the form.
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = onboardingWindow()).has_value(), StepCeilingMs);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->id });
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Register")), StepCeilingMs);
        key(QStringLiteral("Tab Tab Tab Tab Tab Tab Tab Return"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Create Account")), StepCeilingMs);
        key(QStringLiteral("Tab Tab"));
        type(email);
        key(QStringLiteral("Tab"));
        type(QStringLiteral("silent-1234"));
        // Stamped before the key: the application cannot start before the key is sent.
        clock.restart();
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Back to Sign In")), StepCeilingMs);
        const qint64 answered = clock.elapsed();
        saveScreen(QStringLiteral("silent_keychain_code"));
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = m_backend->lastCode(email)).isEmpty(), StepCeilingMs);
        clock.restart();
        type(code);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Next")), StepCeilingMs);
        const qint64 signedIn = clock.elapsed();
        qInfo().noquote() << QStringLiteral(
            "told after %1 ms (a start's first window after %4 ms), the code page after %2 ms, "
            "signed in after %3 ms")
                                 .arg(toldAfter)
                                 .arg(answered)
                                 .arg(signedIn)
                                 .arg(floor);

        silent.answerAgain();
        std::optional<QByteArray> stored;
        QTRY_VERIFY_WITH_TIMEOUT(
            (stored = QCoro::waitFor(keychain.read(service, account))).has_value(), StepCeilingMs);
        const QJsonObject session = QJsonDocument::fromJson(*stored).object();
        QCOMPARE(session.value(QStringLiteral("user")).toObject().value(QStringLiteral("email")).toString(),
            email);
        QVERIFY2(toldAfter < floor + 5000,
            qPrintable(QStringLiteral("told after %1 ms, a start's first window after %2 ms")
                           .arg(toldAfter)
                           .arg(floor)));
        QVERIFY2(answered < 5000, qPrintable(QStringLiteral("the code page after %1 ms").arg(answered)));
        QVERIFY2(signedIn < 5000, qPrintable(QStringLiteral("signed in after %1 ms").arg(signedIn)));
    }

    // A keyboard user from the first screen to the popover, without the pointer: the e-mail field
    // has the keyboard, Tab moves between the fields and to the Register toggle, Return presses
    // it and submits the form; the code is typed; Right and Return page through the tutorial;
    // Return finishes. Comes last: it completes the onboarding.
    void signUpByKeyboardAlone()
    {
        namespace role = screenreader;
        screenreader::Reader reader;
        const QString email = QStringLiteral("keys.only@example.com");
        const QString password = QStringLiteral("no-mouse-1234");
        const auto shown = [&](const QString &name) {
            return reader.find(m_app.processId(), name, { role::PushButton }).has_value();
        };
        const auto names = [&] {
            QStringList out;
            for (const screenreader::Element &e : reader.elements(m_app.processId()))
                out << e.name;
            return out.join(QLatin1Char('|'));
        };
        // A first start again: no session, onboarding not done.
        KeychainStorage keychain;
        QCoro::waitFor(keychain.remove(QString::fromLatin1(AuthClient::kStorageService),
            QString::fromLatin1(AuthClient::kSessionAccount)));
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"))
            .setValue(QStringLiteral("hasCompletedOnboarding"), false);
        start();
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = onboardingWindow()).has_value(), StepCeilingMs);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window->id });
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Register")), StepCeilingMs);

        // From the e-mail field: password, its eye, the code and reset links, Google, Apple, then
        // the Register toggle (Sign In is out of the round while the form is empty).
        key(QStringLiteral("Tab Tab Tab Tab Tab Tab Tab Return"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Create Account")), StepCeilingMs);
        key(QStringLiteral("Tab")); // round to the first field, the name shown now
        type(QStringLiteral("Kay Board"));
        key(QStringLiteral("Tab"));
        type(email);
        key(QStringLiteral("Tab"));
        type(password);
        saveScreen(QStringLiteral("keyboard_form"));
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Back to Sign In")), StepCeilingMs);
        QString code;
        QTRY_VERIFY_WITH_TIMEOUT(!(code = m_backend->lastCode(email)).isEmpty(), StepCeilingMs);
        type(code);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Next")), StepCeilingMs);
        for (int page = 0; page < 3; ++page) {
            const QString before = names();
            key(page == 1 ? QStringLiteral("Return") : QStringLiteral("Right"));
            QTRY_VERIFY_WITH_TIMEOUT(names() != before, StepCeilingMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Continue")), StepCeilingMs);
        key(QStringLiteral("Left"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Next")), StepCeilingMs);
        key(QStringLiteral("Right"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Continue")), StepCeilingMs);
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("Finish Setup")), StepCeilingMs);
        saveScreen(QStringLiteral("keyboard_permissions"));
        key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(!onboardingWindow().has_value(), StepCeilingMs);
        QTRY_VERIFY_WITH_TIMEOUT(popoverShown(), StepCeilingMs);
        // Each field got its own text.
        const QJsonObject session = m_backend->signIn(email, password);
        QCOMPARE(session.value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("user_metadata"))
                     .toObject()
                     .value(QStringLiteral("full_name"))
                     .toString(),
            QStringLiteral("Kay Board"));
    }

private:
    static constexpr QPoint kForwardButton { 450, 513 };
    static constexpr QPoint kConfigureLater { 264, 544 };
};

QTEST_MAIN(TestOnboardingBinary)
#include "tst_onboardingbinary.moc"
