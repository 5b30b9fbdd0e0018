// The onboarding window's content against the development backend: every step and screen drawn
// light and dark, the step flow to completion, the already signed-in welcome, the reset road
// ending in a new password that then signs in, and the permissions step's two ways out.
#include "../kit/screenshot.h"
#include "../settings/accountstack.h"

#include "../support/marker.h"
#include "../support/qmlservices.h"
#include "core/onboardingmanager.h"
#include "core/sharedlookup.h"
#include "onboarding/onboardingwelcome.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"
#include "selection/hotkeymanager.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using Scheme = ColorSchemeSource::Scheme;

namespace {

// Whether a password sign-in succeeds, without letting the coroutine throw into waitFor.
QCoro::Task<bool> signsIn(AuthService *auth, QString email, QString password)
{
    try {
        co_await auth->signIn(email, password);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

} // namespace
using WelcomeScreen = OnboardingWelcome::Screen;

class TestOnboardingView : public QObject
{
    Q_OBJECT

    FakePlatform m_platform;
    FakeColorSchemeSource &m_scheme = m_platform.colorScheme;
    FakePermissions &m_permissions = m_platform.permissions;
    std::unique_ptr<QmlServices> m_services;
    // The account services the welcome screens (made by QML) find.
    AccountFlowModel::Dependencies m_account;
    std::unique_ptr<SharedLookup<AccountFlowModel::Dependencies>> m_accountLookup;
    std::unique_ptr<DevBackendProcess> m_backend;
    std::unique_ptr<AccountStack> s;
    std::unique_ptr<QmlScene> m_scene;
    QQuickItem *m_view = nullptr;

    OnboardingManager *manager() { return OnboardingManager::shared(); }
    void setDark(bool dark) { m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight); }

    void load()
    {
        m_scene = std::make_unique<QmlScene>();
        m_view = m_scene->load("import Corvelle\nOnboardingView {}\n", QSize(520, 600));
        QVERIFY(m_view);
    }
    QQuickItem *visibleItem(const QString &name)
    {
        const auto all = m_scene->findAll(name);
        for (QQuickItem *item : all)
            if (item->isVisible() && item->opacity() > 0)
                return item;
        return nullptr;
    }
    void click(const QString &name)
    {
        QQuickItem *item = nullptr;
        QVERIFY2(
            QTest::qWaitFor([&] { return (item = visibleItem(name)) != nullptr; }, 3000), qPrintable(name));
        QTest::qWait(250); // the step's entrance
        QTest::mouseClick(m_scene->window.get(), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    OnboardingWelcome *welcome()
    {
        const auto all = m_view->findChildren<OnboardingWelcome *>();
        return all.isEmpty() ? nullptr : all.first();
    }
    bool welcomeReaches(WelcomeScreen screen)
    {
        return QTest::qWaitFor([&] { return welcome() && welcome()->screen() == screen; }, 10000);
    }
    bool stepReaches(OnboardingStep step)
    {
        return QTest::qWaitFor([&] { return manager()->currentStep() == step; }, 10000);
    }
    void keys(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_scene->window.get(), c.toLatin1());
    }
    QString text(const QString &name)
    {
        QQuickItem *item = visibleItem(name);
        return item ? item->property("text").toString() : QString();
    }
    // Light and dark of what shows now.
    void shots(const QString &name)
    {
        for (const bool dark : { false, true }) {
            setDark(dark);
            QTest::qWait(260);
            const QImage image = m_scene->window->grabWindow();
            QVERIFY(!image.isNull());
            const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
            if (!dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(QDir(dir).filePath(
                    QStringLiteral("onboarding_%1_%2.png")
                        .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
            }
        }
        setDark(false);
    }

    // The control the keyboard is on: the nearest named item around the focused one (a field's
    // entry counts as its field), with the named item around a row's own button.
    QString focused()
    {
        QQuickItem *item = m_scene->window->activeFocusItem();
        QStringList names;
        for (; item && names.size() < 2; item = item->parentItem()) {
            const QString name = item->objectName();
            if (name.isEmpty() || name == QLatin1String("entry") || name == QLatin1String("hiddenInput"))
                continue;
            names << name;
            if (name != QLatin1String("grantButton"))
                break;
        }
        return names.join(QLatin1Char('@'));
    }
    void press(int key)
    {
        QTest::keyClick(m_scene->window.get(), Qt::Key(key));
        QCoreApplication::processEvents();
    }
    // The controls Tab visits from where the keyboard is, until it comes back there.
    QStringList tabRound()
    {
        const QString start = focused();
        QStringList seen;
        for (int i = 0; i < 30; ++i) {
            press(Qt::Key_Tab);
            const QString now = focused();
            if (now == start)
                return seen;
            seen << now;
        }
        return seen << QStringLiteral("...no way back");
    }
    // Tabs forward to `name`; false when a whole round passes without it.
    bool tabTo(const QString &name)
    {
        for (int i = 0; i < 30 && focused() != name; ++i)
            press(Qt::Key_Tab);
        return focused() == name;
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
    }

    void init()
    {
        QVERIFY(m_backend->reset());
        s = std::make_unique<AccountStack>(*m_backend);
        QVERIFY(s->started());
        // The account stack's clock, the rest fakes.
        Platform p = m_platform.ports();
        p.clock = &s->clock;
        Platform::install(p);
        m_services = std::make_unique<QmlServices>(p);
        setDark(false);
        m_permissions.accessibility = false;
        m_permissions.inputMonitoring = false;
        m_permissions.microphone = false;
        m_account = { &s->state, s->manager.get(), s->auth.get(), s->prompts.get(), &s->clock,
            s->model->localCodePlace() };
        m_accountLookup = std::make_unique<SharedLookup<AccountFlowModel::Dependencies>>(m_account);
        QCOMPARE(manager()->currentStep(), OnboardingStep::Welcome);
    }

    void cleanup()
    {
        m_scene.reset();
        m_view = nullptr;
        m_accountLookup.reset();
        m_services.reset();
        s.reset();
    }

    // Every welcome screen, then a sign-in, the four tutorial pages and the permissions step,
    // ending in completion.
    void stepsInOrder()
    {
        const QString email = QStringLiteral("ada@dev.test");
        QVERIFY(!m_backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        load();
        QVERIFY(welcomeReaches(WelcomeScreen::SignInForm));
        QVERIFY(visibleItem(QStringLiteral("welcomeHeader")));
        QVERIFY(visibleItem(QStringLiteral("googleMark")));
        QVERIFY(visibleItem(QStringLiteral("appleMark")));
        shots(QStringLiteral("welcome_signin"));
        welcome()->flow()->toggleRegistering();
        QVERIFY(visibleItem(QStringLiteral("fullNameField")));
        shots(QStringLiteral("welcome_register"));
        welcome()->flow()->toggleRegistering();

        click(QStringLiteral("forgotPasswordLink"));
        QVERIFY(welcomeReaches(WelcomeScreen::ForgotPassword));
        QVERIFY(!visibleItem(QStringLiteral("welcomeHeader")));
        shots(QStringLiteral("welcome_forgot"));
        click(QStringLiteral("backToSignIn"));
        click(QStringLiteral("codeSignInLink"));
        QVERIFY(welcomeReaches(WelcomeScreen::CodeSignIn));
        shots(QStringLiteral("welcome_codesignin"));
        click(QStringLiteral("backToSignIn"));
        QVERIFY(welcomeReaches(WelcomeScreen::SignInForm));

        s->state.flows()->setEmailConfirmationPending(QStringLiteral("new@dev.test"));
        QVERIFY(welcomeReaches(WelcomeScreen::EmailConfirmationCode));
        QCOMPARE(text(QStringLiteral("screenTitle")), QStringLiteral("Verify Your Email"));
        shots(QStringLiteral("welcome_confirmcode"));
        click(QStringLiteral("codeBackButton"));
        QVERIFY(welcomeReaches(WelcomeScreen::SignInForm));

        // A wrong password shows the service's message; the right one moves on to the tutorial.
        welcome()->flow()->signIn()->setEmail(email);
        welcome()->flow()->signIn()->setPassword(QStringLiteral("wrong-password"));
        click(QStringLiteral("submitButton"));
        QVERIFY(QTest::qWaitFor([&] { return !welcome()->flow()->errorMessage().isEmpty(); }, 10000));
        QVERIFY(visibleItem(QStringLiteral("errorRow")));
        shots(QStringLiteral("welcome_error"));
        QCOMPARE(manager()->currentStep(), OnboardingStep::Welcome);
        welcome()->flow()->signIn()->setPassword(QStringLiteral("password-1"));
        click(QStringLiteral("submitButton"));
        QVERIFY(stepReaches(OnboardingStep::Tutorial));

        const QStringList titles { "Select Your Prompt", "The Banner Appears", "AI Improves Your Prompt",
            "Instant Replace" };
        for (int page = 0; page < 4; ++page) {
            QTRY_COMPARE(text(QStringLiteral("pageTitle")), titles[page]);
            QCOMPARE(bool(visibleItem(QStringLiteral("backButton"))), page > 0);
            QCOMPARE(visibleItem(QStringLiteral("forwardButton"))->property("title").toString(),
                page == 3 ? QStringLiteral("Continue") : QStringLiteral("Next"));
            QCOMPARE(visibleItem(QStringLiteral("stepIndicator"))->property("currentStep").toInt(), page + 1);
            shots(QStringLiteral("tutorial_%1").arg(page));
            if (page == 1) {
                QCOMPARE(text(QStringLiteral("shortcutHint")),
                    QStringLiteral("Press ")
                        + HotKeyManager::displayText(
                            HotKeyManager::defaultShortcut(HotKeyManager::ImproveText)));
                QVERIFY(!text(QStringLiteral("shortcutHint")).contains(QChar(0x2318))); // no command sign
            }
            if (page == 1) { // back and forward again
                click(QStringLiteral("backButton"));
                QTRY_COMPARE(text(QStringLiteral("pageTitle")), titles[0]);
                QVERIFY(!visibleItem(QStringLiteral("backButton")));
            }
            if (page == 1)
                click(QStringLiteral("forwardButton"));
            click(QStringLiteral("forwardButton"));
        }
        QVERIFY(stepReaches(OnboardingStep::Permissions));
        QTRY_VERIFY(visibleItem(QStringLiteral("accessibilityNotice")));
        // With the notice and wrapped descriptions the page still fits the window.
        QTest::qWait(250);
        QQuickItem *indicator = visibleItem(QStringLiteral("stepIndicator"));
        QVERIFY(indicator);
        QCOMPARE_LE(indicator->mapToScene(QPointF(0, indicator->height())).y(), 600 - 16);
        shots(QStringLiteral("permissions_missing"));

        QSignalSpy completed(m_view, SIGNAL(completed()));
        m_permissions.accessibility = true;
        m_permissions.microphone = true;
        s->clock.advance(std::chrono::milliseconds(1000));
        QTRY_VERIFY(!visibleItem(QStringLiteral("accessibilityNotice")));
        shots(QStringLiteral("permissions_granted"));
        click(QStringLiteral("finishButton"));
        QTRY_COMPARE(completed.count(), 1);
        QVERIFY(manager()->isOnboardingComplete());
        QVERIFY(m_platform.settings.value(QStringLiteral("hasCompletedOnboarding")).toBool());
        QCOMPARE(manager()->currentStep(), OnboardingStep::Welcome);
        // The finished view starts nothing again: a step it loaded would move on in this thread.
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(manager()->currentStep(), OnboardingStep::Welcome);
        QCOMPARE(completed.count(), 1);
    }

    // A user already signed in when the welcome step comes up moves on once, to the tutorial.
    void alreadySignedInAdvancesOnce()
    {
        const QString email = QStringLiteral("bo@dev.test");
        QVERIFY(!m_backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        QString password = QStringLiteral("password-1");
        QVERIFY(QCoro::waitFor(signsIn(s->auth.get(), email, password)));
        QVERIFY(QTest::qWaitFor([&] { return s->state.session()->isAuthenticated(); }, 10000));
        load();
        QVERIFY(stepReaches(OnboardingStep::Tutorial));
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(manager()->currentStep(), OnboardingStep::Tutorial);
        // Back to the start for the next test.
        manager()->completeOnboarding();
    }

    // Reset by code: the new password is asked for before the step ends, and then signs in.
    void resetRoadEndsInANewPassword()
    {
        const QString email = QStringLiteral("cy@dev.test");
        QVERIFY(!m_backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        load();
        click(QStringLiteral("forgotPasswordLink"));
        QVERIFY(welcomeReaches(WelcomeScreen::ForgotPassword));
        welcome()->flow()->signIn()->setForgotPasswordEmail(email);
        click(QStringLiteral("sendButton"));
        QVERIFY(welcomeReaches(WelcomeScreen::RecoveryCode));
        QVERIFY(!visibleItem(QStringLiteral("welcomeHeader")));
        // No e-mail comes from a service on this computer: the screen says where the code is,
        // whole, inside the window.
        QTRY_VERIFY(
            text(QStringLiteral("localCodePlace")).contains(QLatin1String("the terminal it runs in")));
        QQuickItem *place = visibleItem(QStringLiteral("localCodePlace"));
        const QRectF placeRect = place->mapRectToScene(QRectF(0, 0, place->width(), place->height()));
        QVERIFY2(QRectF(QPointF(0, 0), m_scene->window->size()).contains(placeRect),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(placeRect.x())
                           .arg(placeRect.y())
                           .arg(placeRect.width())
                           .arg(placeRect.height())));
        QVERIFY(place->property("lineCount").toInt() >= 2); // wrapped, not cut
        shots(QStringLiteral("welcome_recoverycode"));

        // "Back" returns to the request with the address that was sent.
        click(QStringLiteral("codeBackButton"));
        QVERIFY(welcomeReaches(WelcomeScreen::ForgotPassword));
        QTRY_COMPARE(text(QStringLiteral("requestEmailField")), email);
        click(QStringLiteral("sendButton"));
        QVERIFY(welcomeReaches(WelcomeScreen::RecoveryCode));

        // A wrong code typed into the boxes: said as such, and empty boxes that take the right
        // code.
        QString wrong = m_backend->lastCode(email);
        wrong[0] = wrong[0] == u'1' ? u'2' : u'1';
        QTRY_VERIFY(visibleItem(QStringLiteral("codeInput"))
            && visibleItem(QStringLiteral("codeInput"))->property("isFocused").toBool());
        keys(wrong);
        QVERIFY(QTest::qWaitFor([&] { return welcome()->flow()->code()->otpHasError(); }, 10000));
        const QString said = welcome()->flow()->errorMessage();
        QCOMPARE(said, QStringLiteral("That code is wrong or has expired. Check it, or ask for a new one."));
        QTRY_COMPARE(text(QStringLiteral("errorLine")), said);
        QQuickItem *boxes = visibleItem(QStringLiteral("codeInput"));
        QVERIFY(boxes);
        QTRY_COMPARE(boxes->property("digits").toString(), QString());
        shots(QStringLiteral("welcome_recoverycode_refused"));
        keys(m_backend->lastCode(email));
        QVERIFY(welcomeReaches(WelcomeScreen::SetNewPassword));
        QVERIFY(s->state.session()->isAuthenticated());
        QCOMPARE(manager()->currentStep(), OnboardingStep::Welcome); // not before the password
        shots(QStringLiteral("welcome_newpassword"));
        welcome()->flow()->passwordChange()->setNewPassword(QStringLiteral("password-2"));
        welcome()->flow()->passwordChange()->setConfirmPassword(QStringLiteral("password-2"));
        click(QStringLiteral("savePasswordButton"));
        QVERIFY(QTest::qWaitFor([&] { return !welcome()->flow()->successMessage().isEmpty(); }, 10000));
        s->clock.advance(std::chrono::milliseconds(1500));
        QVERIFY(stepReaches(OnboardingStep::Tutorial));

        // The new password signs in; the old one no longer does.
        QCoro::waitFor(s->auth->signOut());
        QVERIFY(QTest::qWaitFor([&] { return !s->state.session()->isAuthenticated(); }, 10000));
        const QString oldPassword = QStringLiteral("password-1");
        const QString newPassword = QStringLiteral("password-2");
        QVERIFY(!QCoro::waitFor(signsIn(s->auth.get(), email, oldPassword)));
        QVERIFY(QCoro::waitFor(signsIn(s->auth.get(), email, newPassword)));
        QVERIFY(QTest::qWaitFor([&] { return s->state.session()->isAuthenticated(); }, 10000));
        manager()->completeOnboarding();
    }

    // The first day's road by keyboard alone: every control in order of its place on the step,
    // each with its ring, Return and Space pressing the one the keyboard is on; the form's first
    // field has the keyboard when it opens.
    void keyboardAloneWalksTheRoad()
    {
        const QString email = QStringLiteral("kai@dev.test");
        QVERIFY(!m_backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        load();
        QVERIFY(welcomeReaches(WelcomeScreen::SignInForm));
        m_scene->window->requestActivate();
        QTRY_COMPARE(focused(), QStringLiteral("emailField"));
        QCOMPARE(tabRound(),
            QStringList({ "passwordField", "eyeButton", "codeSignInLink", "forgotPasswordLink",
                "googleButton", "appleButton", "modeToggle" }));
        // Each control shows where the keyboard is.
        for (const QString name : { "codeSignInLink", "googleButton", "modeToggle" }) {
            QVERIFY(tabTo(name));
            QQuickItem *control = visibleItem(name);
            bool ringShown = false;
            for (QQuickItem *child : control->childItems())
                ringShown = ringShown
                    || (child->isVisible() && child->property("border").value<QObject *>()
                        && child->property("controlRadius").isValid());
            QVERIFY2(ringShown, qPrintable(name));
        }

        // Space on a link presses it; the next screen's field has the keyboard.
        QVERIFY(tabTo(QStringLiteral("forgotPasswordLink")));
        press(Qt::Key_Space);
        QVERIFY(welcomeReaches(WelcomeScreen::ForgotPassword));
        QTRY_COMPARE(focused(), QStringLiteral("requestEmailField"));
        QVERIFY(tabTo(QStringLiteral("backToSignIn")));
        press(Qt::Key_Return);
        QVERIFY(welcomeReaches(WelcomeScreen::SignInForm));
        QTRY_COMPARE(focused(), QStringLiteral("emailField"));

        keys(email);
        press(Qt::Key_Tab);
        QCOMPARE(focused(), QStringLiteral("passwordField"));
        keys(QStringLiteral("password-1"));
        QVERIFY(tabTo(QStringLiteral("submitButton")));
        press(Qt::Key_Space);
        QVERIFY(stepReaches(OnboardingStep::Tutorial));

        // The tutorial: Next (and Back from the second page) by Tab and Return.
        for (int page = 0; page < 4; ++page) {
            QTRY_VERIFY(visibleItem(QStringLiteral("forwardButton")));
            QTest::qWait(250); // the step's entrance
            QVERIFY2(tabTo(QStringLiteral("forwardButton")), qPrintable(QString::number(page)));
            if (page == 1) {
                QVERIFY(tabTo(QStringLiteral("backButton")));
                press(Qt::Key_Return);
                QTRY_VERIFY(!visibleItem(QStringLiteral("backButton")));
                QVERIFY(tabTo(QStringLiteral("forwardButton")));
                press(Qt::Key_Return);
                QTRY_VERIFY(visibleItem(QStringLiteral("backButton")));
                QVERIFY(tabTo(QStringLiteral("forwardButton")));
            }
            press(Qt::Key_Return);
        }
        QVERIFY(stepReaches(OnboardingStep::Permissions));
        QTRY_VERIFY(visibleItem(QStringLiteral("configureLaterButton")));
        QTest::qWait(250);

        // Accessibility is off: "Finish Setup" is out of the way, each Grant and "Configure
        // later" are not.
        QVERIFY(tabTo(QStringLiteral("grantButton@accessibilityRow")));
        QCOMPARE(tabRound(),
            QStringList(
                { "grantButton@inputMonitoringRow", "grantButton@microphoneRow", "configureLaterButton" }));
        QVERIFY(tabTo(QStringLiteral("grantButton@inputMonitoringRow")));
        press(Qt::Key_Space);
        QVERIFY(m_platform.settingsPanes.opened == QList<SettingsPane>({ SettingsPane::Keyboard }));
        press(Qt::Key_Tab);
        press(Qt::Key_Return);
        QVERIFY(m_platform.settingsPanes.opened
            == QList<SettingsPane>({ SettingsPane::Keyboard, SettingsPane::Microphone }));

        // Granted while its Grant has the keyboard: the keyboard goes on to the next control, not
        // into the hidden button. Then Finish joins the round, in its place above "Configure later".
        QVERIFY(tabTo(QStringLiteral("grantButton@accessibilityRow")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("activeFocusOnTab")));
        m_permissions.accessibility = true;
        s->clock.advance(std::chrono::milliseconds(1000));
        QTRY_VERIFY(!visibleItem(QStringLiteral("accessibilityNotice")));
        QCOMPARE(focused(), QStringLiteral("grantButton@inputMonitoringRow"));
        QVERIFY(m_scene->window->activeFocusItem()->isVisible());
        QVERIFY(tabTo(QStringLiteral("grantButton@inputMonitoringRow")));
        QCOMPARE(
            tabRound(), QStringList({ "grantButton@microphoneRow", "finishButton", "configureLaterButton" }));
        QSignalSpy completed(m_view, SIGNAL(completed()));
        QVERIFY(tabTo(QStringLiteral("finishButton")));
        press(Qt::Key_Space);
        QTRY_COMPARE(completed.count(), 1);
        QVERIFY(manager()->isOnboardingComplete());
    }

    // "Finish Setup" waits for accessibility; "Configure later" always completes.
    void configureLaterAlwaysWorks()
    {
        manager()->nextStep();
        manager()->nextStep();
        load();
        QTRY_VERIFY(visibleItem(QStringLiteral("finishButton")));
        QVERIFY(visibleItem(QStringLiteral("finishButton"))->property("isDisabled").toBool());
        QSignalSpy completed(m_view, SIGNAL(completed()));
        click(QStringLiteral("finishButton"));
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(completed.count(), 0);
        click(QStringLiteral("configureLaterButton"));
        QTRY_COMPARE(completed.count(), 1);
        QVERIFY(manager()->isOnboardingComplete());

        // Setup is over: its page, kept in the hidden window, asks the desktop no more.
        QVERIFY(reachMarker(postedEventsHandled()));
        const int probes = m_permissions.probes;
        s->clock.advance(std::chrono::milliseconds(5000));
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(m_permissions.probes, probes);
    }
};

QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
