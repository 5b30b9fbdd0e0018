// The account flows end to end: each road driven through AccountFlowModel against the
// development backend, checking the screen the Account tab would show after each step.
#include "accountstack.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using Screen = AccountFlowModel::Screen;

namespace {
// Ceilings for what the backend answers: generous, as a loaded machine running the sanitizer
// build can take seconds per request. The client keeps the product's own deadline.
constexpr int kCeiling = 60000;
// A default AuthClientOptions supplies the request deadline the client uses, so the late-answer
// test can script a reply that falls past it.
const std::chrono::milliseconds kDeadline = AuthClientOptions {}.requestTimeout;
} // namespace

class TestAccountFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    // Rebuilt in init() for every test, while the backend process is started once for the whole
    // case.
    std::unique_ptr<AccountStack> s;

    AccountFlowModel &m() { return *s->model; }
    // Returns false if loading has not ended after kCeiling ms, so callers wrap it in QVERIFY.
    bool settles()
    {
        return QTest::qWaitFor([this] { return !m().isLoading(); }, kCeiling);
    }
    bool reaches(Screen screen)
    {
        return QTest::qWaitFor([&] { return m().screen() == screen; }, kCeiling);
    }
    // When its QVERIFY fails, it returns only from this helper, but the test is already marked
    // failed.
    void signInAs(const QString &email, const QString &password)
    {
        m().signIn()->setEmail(email);
        m().signIn()->setPassword(password);
        m().signInWithPassword();
        QVERIFY(reaches(Screen::Profile));
    }

private slots:
    // One development backend serves every test; init() resets it instead of starting a new one.
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
    }
    void init()
    {
        QVERIFY(backend->reset());
        s = std::make_unique<AccountStack>(*backend);
        QVERIFY(s->started());
        // Every test starts from the signed-out sign-in form.
        QCOMPARE(m().screen(), Screen::SignInForm);
    }
    void cleanup()
    {
        // Prints the stack's console lines only for a failed test, and before s.reset() destroys
        // them.
        if (QTest::currentTestFailed())
            for (const QString &line : std::as_const(s->console.lines))
                qInfo("  console: %s", qPrintable(line));
        s.reset();
    }

    void signUpConfirmResendAndProfile()
    {
        const QString email = QStringLiteral("ann@dev.test");
        // Switches the form to registration, so submitCredentials signs up instead of signing in.
        m().toggleRegistering();
        m().signIn()->setFullName(QStringLiteral("Ann"));
        m().signIn()->setEmail(email);
        m().signIn()->setPassword(QStringLiteral("password-1"));
        m().submitCredentials();
        QVERIFY(reaches(Screen::EmailConfirmationCode));
        QCOMPARE(m().codeEmail(), email);
        // Reaching the code screen clears all three credential fields of the form.
        QVERIFY(m().signIn()->email().isEmpty() && m().signIn()->password().isEmpty()
            && m().signIn()->fullName().isEmpty());

        // A resend confirms itself on the code screen; the old code no longer opens anything.
        const QString first = backend->lastCode(email);
        // A resend issues a new code, so lastCode changes and the first code becomes stale.
        m().resendCode();
        QTRY_COMPARE_WITH_TIMEOUT(m().successMessage(), QStringLiteral("Confirmation email sent!"), kCeiling);
        QVERIFY(backend->lastCode(email) != first);
        // The stale code is refused; the code form then flags the error and empties its boxes.
        m().verifyCode(first);
        QTRY_COMPARE_WITH_TIMEOUT(
            m().errorMessage(), QStringLiteral("Invalid code. Please try again."), kCeiling);
        QVERIFY(m().code()->otpHasError());
        QVERIFY(m().code()->otpCode().isEmpty());

        m().verifyCode(backend->lastCode(email));
        QVERIFY(reaches(Screen::Profile));
        QVERIFY(m().successMessage().isEmpty()); // the confirmation stayed on its screen
        // The name arrives with the profile load, which can end after the screen change, so this
        // is polled.
        QTRY_COMPARE_WITH_TIMEOUT(m().profile()->userName(), QStringLiteral("Ann"), kCeiling);
        QCOMPARE(m().profile()->editedName(), QStringLiteral("Ann"));

        // An empty name is not saved; a real one is, and its message clears after 2 s.
        m().startNameEdit();
        m().profile()->setEditedName(QString());
        QVERIFY(!m().profile()->canSaveName());
        m().saveProfileName();
        // An empty name starts no request, so loading is false at once instead of after a round
        // trip.
        QVERIFY(!m().isLoading());
        m().profile()->setEditedName(QStringLiteral("Ann Lee"));
        m().saveProfileName();
        QVERIFY(settles());
        QCOMPARE(m().successMessage(), QStringLiteral("Profile updated"));
        QVERIFY(!m().profile()->isEditingProfile());
        QTRY_COMPARE_WITH_TIMEOUT(m().profile()->userName(), QStringLiteral("Ann Lee"), kCeiling);
        // The fake clock moves two seconds on at once, and the message timer is judged without a
        // real wait.
        s->clock.advance(2000ms);
        QVERIFY(m().successMessage().isEmpty());

        m().signOut();
        QVERIFY(reaches(Screen::SignInForm));
    }

    void codeSignInAndRecovery()
    {
        const QString email = QStringLiteral("bo@dev.test");
        // signUpConfirmed makes an already confirmed account; an empty result means it failed.
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());

        m().showCodeSignIn();
        QCOMPARE(m().screen(), Screen::CodeSignIn);
        m().signIn()->setPasswordlessEmail(email);
        m().sendLoginCode();
        QVERIFY(reaches(Screen::SignInCode));
        // Once the code screen is reached, the address field of the request form is empty.
        QVERIFY(m().signIn()->passwordlessEmail().isEmpty());
        m().verifyCode(backend->lastCode(email));
        QVERIFY(reaches(Screen::Profile));
        m().signOut();
        QVERIFY(reaches(Screen::SignInForm));

        m().showForgotPasswordForm();
        m().signIn()->setForgotPasswordEmail(email);
        m().sendResetCode();
        QVERIFY(reaches(Screen::RecoveryCode));
        m().verifyCode(backend->lastCode(email));
        QVERIFY(reaches(Screen::SetNewPassword));
        m().passwordChange()->setNewPassword(QStringLiteral("password-2"));
        m().passwordChange()->setConfirmPassword(QStringLiteral("password-2"));
        m().updatePasswordInRecovery();
        // Setting a new password during recovery ends signed in, on the Profile screen.
        QVERIFY(reaches(Screen::Profile));
        QCOMPARE(m().successMessage(), QStringLiteral("Password updated successfully!"));
        m().signOut();
        QVERIFY(reaches(Screen::SignInForm));
        // Signing in with the new password proves the recovery changed it.
        signInAs(email, QStringLiteral("password-2"));
    }

    // A code asked for an address without an account says so in words, not in the service's.
    void codeSignInForAnUnknownAddress()
    {
        m().showCodeSignIn();
        m().signIn()->setPasswordlessEmail(QStringLiteral("nobody@dev.test"));
        m().sendLoginCode();
        QTRY_COMPARE_WITH_TIMEOUT(m().errorMessage(),
            QStringLiteral("No account uses this email address. Check the address, or register first."),
            kCeiling);
        // The refusal keeps the user on the request screen, so the address can be corrected.
        QCOMPARE(m().screen(), Screen::CodeSignIn);
    }

    // A code screen opened from elsewhere (the other window's form, a link) starts without the
    // error an earlier screen left.
    void codeScreenStartsWithoutAnEarlierError()
    {
        m().signIn()->setEmail(QStringLiteral("nobody@dev.test"));
        m().signIn()->setPassword(QStringLiteral("password-1"));
        m().signInWithPassword();
        QVERIFY(settles());
        QVERIFY(!m().errorMessage().isEmpty());
        // The pending confirmation is set on AppState directly, as another window or a link would,
        // not through the model.
        s->state.flows()->setEmailConfirmationPending(QStringLiteral("new@dev.test"));
        QVERIFY(reaches(Screen::EmailConfirmationCode));
        QCOMPARE(m().errorMessage(), QString());
    }

    void backLinksReturnToTheirRequestScreens()
    {
        const QString email = QStringLiteral("cy@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        m().showForgotPasswordForm();
        m().signIn()->setForgotPasswordEmail(email);
        m().sendResetCode();
        QVERIFY(reaches(Screen::RecoveryCode));
        // Cancelling the code goes back one step, to the reset request, not to the sign-in form.
        m().cancelCode();
        QVERIFY(reaches(Screen::ForgotPassword));
        m().closeForgotPassword();
        QCOMPARE(m().screen(), Screen::SignInForm);
    }

    void changePasswordProvesTheUser()
    {
        const QString email = QStringLiteral("dee@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        signInAs(email, QStringLiteral("password-1"));
        m().showChangePasswordForm();
        QCOMPARE(m().screen(), Screen::ChangePassword);
        QVERIFY(m().passwordChange()->accountHasPassword());
        m().passwordChange()->setNewPassword(QStringLiteral("password-2"));
        m().passwordChange()->setConfirmPassword(QStringLiteral("password-2"));
        // Matching new passwords are not enough for an account that has a password: the current
        // one is required too.
        QVERIFY(!m().passwordChange()->canChangePassword()); // the current password is missing

        m().passwordChange()->setCurrentPassword(QStringLiteral("not-it"));
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().errorMessage(), QStringLiteral("Current password is incorrect."));
        // A refusal keeps the typed new password, and the backend still refuses it, proving
        // nothing changed.
        QCOMPARE(m().passwordChange()->newPassword(), QStringLiteral("password-2"));
        QVERIFY(backend->signIn(email, QStringLiteral("password-2")).isEmpty());

        m().passwordChange()->setCurrentPassword(QStringLiteral("password-1"));
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().successMessage(), QStringLiteral("Password changed successfully!"));
        QVERIFY(!backend->signIn(email, QStringLiteral("password-2")).isEmpty());
        QVERIFY(s->state.session()->isAuthenticated()); // the check left our session alone
        // After 1.5 s of fake time the flow is still on Profile and the success message has
        // cleared.
        s->clock.advance(1500ms);
        QCOMPARE(m().screen(), Screen::Profile);
        QVERIFY(m().successMessage().isEmpty());
    }

    // A sign-out while the profile is loading (a password change reloads it) is handled in the
    // turn that load ends: the profile it brought must not sign the user back in, even for a turn
    // (the Account tab would tear down the sign-in screen it had just built and build it again).
    void signOutWhileTheProfileLoads()
    {
        const QString email = QStringLiteral("eve@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        signInAs(email, QStringLiteral("password-1"));
        // The reload answers only after the sign-out below was asked for.
        QVERIFY(backend->script(QStringLiteral("GET"), QStringLiteral("/api/v1/profile"), 0, {}, 2000));
        m().showChangePasswordForm();
        m().passwordChange()->setCurrentPassword(QStringLiteral("password-1"));
        m().passwordChange()->setNewPassword(QStringLiteral("password-2"));
        m().passwordChange()->setConfirmPassword(QStringLiteral("password-2"));
        m().changePassword();
        QVERIFY(settles());
        // Lets the flow's own 1.5 s step finish, so the recording below starts from a settled
        // Profile screen.
        s->clock.advance(1500ms);
        QCOMPARE(m().screen(), Screen::Profile);

        QList<Screen> screens;
        // Records a screen only when it differs from the last one recorded, so a brief return to
        // Profile would show up as an extra entry.
        connect(&m(), &AccountFlowModel::stateChanged, this, [&] {
            if (screens.isEmpty() || screens.last() != m().screen())
                screens << m().screen();
        });
        m().signOut();
        // Waits for the manager's sign-out event line on the console; the posted events are then
        // delivered, so any step queued behind it has run before the list is compared.
        QVERIFY(QTest::qWaitFor(
            [&] { return s->console.contains(QStringLiteral("[SupabaseManager] Auth event: signedOut")); },
            kCeiling));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(screens, QList<Screen> { Screen::SignInForm });
        QVERIFY(!s->state.session()->isAuthenticated());
    }

    void providerAccountChangesPasswordWithAnEmailedCode()
    {
        // The fake browser completes the provider sign-in as soon as it is opened.
        s->browserSignsIn();
        m().signInWithOAuth(AccountFlowModel::Google);
        QVERIFY(m().signIn()->isOAuthLoading());
        // A second provider request while one runs is ignored: Google stays selected and only one
        // browser page is opened.
        m().signInWithOAuth(AccountFlowModel::Apple); // waits for the running one
        QCOMPARE(m().signIn()->selectedOAuthProvider(), int(AccountFlowModel::Google));
        QVERIFY(reaches(Screen::Profile));
        QTRY_VERIFY_WITH_TIMEOUT(!m().signIn()->isOAuthLoading(), kCeiling);
        QCOMPARE(s->browser.opened.size(), 1);

        m().showChangePasswordForm();
        // An account made through a provider has no password, so the change is proved with an
        // emailed code instead.
        QVERIFY(!m().passwordChange()->accountHasPassword());
        m().sendReauthenticationCode();
        QVERIFY(settles());
        QVERIFY(m().passwordChange()->reauthenticationCodeSent());
        // The address the development backend gives its Google user.
        const QString email = QStringLiteral("google-user@devbackend.invalid");
        const QString code = backend->lastCode(email);
        QCOMPARE(code.size(), 8);
        m().passwordChange()->setNewPassword(QStringLiteral("password-9"));
        m().passwordChange()->setConfirmPassword(QStringLiteral("password-9"));
        // A code that surely differs from the real one: eight zeros, or eight ones when the real
        // code is eight zeros.
        m().passwordChange()->setReauthenticationCode(
            QStringLiteral("00000000") == code ? QStringLiteral("11111111") : QStringLiteral("00000000"));
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().errorMessage(), QStringLiteral("Verification code is invalid"));
        m().passwordChange()->setReauthenticationCode(code);
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().successMessage(), QStringLiteral("Password changed successfully!"));
        QVERIFY(!backend->signIn(email, QStringLiteral("password-9")).isEmpty());
    }

    void cancelledProviderSignInIsSilent()
    {
        m().signInWithOAuth(AccountFlowModel::Apple);
        QTRY_COMPARE_WITH_TIMEOUT(s->browser.opened.size(), 1, kCeiling);
        // A cancel from the browser side ends the wait with no error shown.
        s->browser.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!m().signIn()->isOAuthLoading(), kCeiling);
        QVERIFY(m().errorMessage().isEmpty());
    }

    // A browser that never comes back: Cancel ends the wait quietly; so does the time-out, which
    // says why.
    void providerSignInCanBeCancelledAndTimesOut()
    {
        using namespace std::chrono_literals;
        m().signInWithOAuth(AccountFlowModel::Google);
        QTRY_COMPARE_WITH_TIMEOUT(s->browser.opened.size(), 1, kCeiling);
        // Cancelling from the app ends the wait quietly too.
        m().cancelOAuth();
        QTRY_VERIFY_WITH_TIMEOUT(!m().signIn()->isOAuthLoading(), kCeiling);
        QVERIFY(m().errorMessage().isEmpty());

        m().signInWithOAuth(AccountFlowModel::Google);
        // The second attempt opens a second page, so the count is now 2.
        QTRY_COMPARE_WITH_TIMEOUT(s->browser.opened.size(), 2, kCeiling);
        // Moves the fake clock one second past the manager's provider time-out, without waiting in
        // real time.
        s->clock.advance(SupabaseManager::kOAuthTimeout + 1s);
        QTRY_VERIFY_WITH_TIMEOUT(!m().signIn()->isOAuthLoading(), kCeiling);
        QCOMPARE(m().errorMessage(), QStringLiteral("No response from authentication provider"));
    }

    void oneVerificationPerCodeAndTransportFailuresKeepTheDigits()
    {
        const QString email = QStringLiteral("eve@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        m().showCodeSignIn();
        m().signIn()->setPasswordlessEmail(email);
        m().sendLoginCode();
        QVERIFY(reaches(Screen::SignInCode));

        // Answered long after the client's deadline: the code is never judged.
        const int before = backend->requestCount(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify"));
        // The deadline plus 60 s, in ms: a 30 s deadline, for example, gives 90000.
        const int late = int((kDeadline + 60s).count());
        QVERIFY(backend->script(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify"), 0, {}, late, 1));
        m().code()->setOtpCode(QStringLiteral("12345678"));
        m().verifyCode(QStringLiteral("12345678"));
        // A second verification of the same code while the first is running; the count below shows
        // that only one request reached the backend.
        m().verifyCode(QStringLiteral("12345678"));
        QVERIFY(m().code()->isVerifying());
        // The client gives up only at its deadline, so the wait allows the deadline plus the usual
        // ceiling.
        QVERIFY(QTest::qWaitFor([this] { return !m().isLoading(); }, int(kDeadline.count()) + kCeiling));
        QCOMPARE(
            backend->requestCount(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify")), before + 1);
        QVERIFY2(m().errorMessage().startsWith(QLatin1String("The authentication service at "))
                && m().errorMessage().contains(QLatin1String("did not answer in time")),
            qPrintable(m().errorMessage()));
        // A time-out is not a wrong code: no error flag, the digits are kept and the screen stays.
        QVERIFY(!m().code()->otpHasError());
        QCOMPARE(m().code()->otpCode(), QStringLiteral("12345678"));
        QCOMPARE(m().screen(), Screen::SignInCode);
    }
};

QTEST_GUILESS_MAIN(TestAccountFlow)
#include "tst_accountflow.moc"
