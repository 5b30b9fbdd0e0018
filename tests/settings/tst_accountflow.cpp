// The account flows end to end: each road driven through AccountFlowModel against the
// development backend, checking the screen the Account tab would show after each step.
#include "accountstack.h"

#include <QSignalSpy>

using namespace std::chrono_literals;
using Screen = AccountFlowModel::Screen;

class TestAccountFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    std::unique_ptr<AccountStack> s;

    AccountFlowModel &m() { return *s->model; }
    bool settles()
    {
        return QTest::qWaitFor([this] { return !m().isLoading(); }, 10000);
    }
    bool reaches(Screen screen)
    {
        return QTest::qWaitFor([&] { return m().screen() == screen; }, 10000);
    }
    void signInAs(const QString &email, const QString &password)
    {
        m().setEmail(email);
        m().setPassword(password);
        m().signIn();
        QVERIFY(reaches(Screen::Profile));
    }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
    }
    void init()
    {
        QVERIFY(backend->reset());
        s = std::make_unique<AccountStack>(*backend, 1500ms);
        QVERIFY(s->started());
        QCOMPARE(m().screen(), Screen::SignInForm);
    }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            for (const QString &line : std::as_const(s->console.lines))
                qInfo("  console: %s", qPrintable(line));
        s.reset();
    }

    void signUpConfirmResendAndProfile()
    {
        const QString email = QStringLiteral("ann@dev.test");
        m().toggleRegistering();
        m().setFullName(QStringLiteral("Ann"));
        m().setEmail(email);
        m().setPassword(QStringLiteral("password-1"));
        m().submitCredentials();
        QVERIFY(reaches(Screen::EmailConfirmationCode));
        QCOMPARE(m().codeEmail(), email);
        QVERIFY(m().email().isEmpty() && m().password().isEmpty() && m().fullName().isEmpty());

        // A resend confirms itself on the code screen; the old code no longer opens anything.
        const QString first = backend->lastCode(email);
        m().resendCode();
        QTRY_COMPARE(m().successMessage(), QStringLiteral("Confirmation email sent!"));
        QVERIFY(backend->lastCode(email) != first);
        m().verifyCode(first);
        QTRY_COMPARE(m().errorMessage(), QStringLiteral("Invalid code. Please try again."));
        QVERIFY(m().otpHasError());
        QVERIFY(m().otpCode().isEmpty());

        m().verifyCode(backend->lastCode(email));
        QVERIFY(reaches(Screen::Profile));
        QVERIFY(m().successMessage().isEmpty()); // the confirmation stayed on its screen
        QTRY_COMPARE(m().userName(), QStringLiteral("Ann"));
        QCOMPARE(m().editedName(), QStringLiteral("Ann"));

        // An empty name is not saved; a real one is, and its message clears after 2 s.
        m().startNameEdit();
        m().setEditedName(QString());
        QVERIFY(!m().canSaveName());
        m().saveProfileName();
        QVERIFY(!m().isLoading());
        m().setEditedName(QStringLiteral("Ann Lee"));
        m().saveProfileName();
        QVERIFY(settles());
        QCOMPARE(m().successMessage(), QStringLiteral("Profile updated"));
        QVERIFY(!m().isEditingProfile());
        QTRY_COMPARE(m().userName(), QStringLiteral("Ann Lee"));
        s->clock.advance(2000ms);
        QVERIFY(m().successMessage().isEmpty());

        m().signOut();
        QVERIFY(reaches(Screen::SignInForm));
    }

    void codeSignInAndRecovery()
    {
        const QString email = QStringLiteral("bo@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());

        m().showCodeSignIn();
        QCOMPARE(m().screen(), Screen::CodeSignIn);
        m().setPasswordlessEmail(email);
        m().sendLoginCode();
        QVERIFY(reaches(Screen::SignInCode));
        QVERIFY(m().passwordlessEmail().isEmpty());
        m().verifyCode(backend->lastCode(email));
        QVERIFY(reaches(Screen::Profile));
        m().signOut();
        QVERIFY(reaches(Screen::SignInForm));

        m().showForgotPasswordForm();
        m().setForgotPasswordEmail(email);
        m().sendResetCode();
        QVERIFY(reaches(Screen::RecoveryCode));
        m().verifyCode(backend->lastCode(email));
        QVERIFY(reaches(Screen::SetNewPassword));
        m().setNewPassword(QStringLiteral("password-2"));
        m().setConfirmPassword(QStringLiteral("password-2"));
        m().updatePasswordInRecovery();
        QVERIFY(reaches(Screen::Profile));
        QCOMPARE(m().successMessage(), QStringLiteral("Password updated successfully!"));
        m().signOut();
        QVERIFY(reaches(Screen::SignInForm));
        signInAs(email, QStringLiteral("password-2"));
    }

    void backLinksReturnToTheirRequestScreens()
    {
        const QString email = QStringLiteral("cy@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        m().showForgotPasswordForm();
        m().setForgotPasswordEmail(email);
        m().sendResetCode();
        QVERIFY(reaches(Screen::RecoveryCode));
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
        QVERIFY(m().accountHasPassword());
        m().setNewPassword(QStringLiteral("password-2"));
        m().setConfirmPassword(QStringLiteral("password-2"));
        QVERIFY(!m().canChangePassword()); // the current password is missing

        m().setCurrentPassword(QStringLiteral("not-it"));
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().errorMessage(), QStringLiteral("Current password is incorrect."));
        QCOMPARE(m().newPassword(), QStringLiteral("password-2"));
        QVERIFY(backend->signIn(email, QStringLiteral("password-2")).isEmpty());

        m().setCurrentPassword(QStringLiteral("password-1"));
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().successMessage(), QStringLiteral("Password changed successfully!"));
        QVERIFY(!backend->signIn(email, QStringLiteral("password-2")).isEmpty());
        QVERIFY(s->state.isAuthenticated()); // the check left our session alone
        s->clock.advance(1500ms);
        QCOMPARE(m().screen(), Screen::Profile);
        QVERIFY(m().successMessage().isEmpty());
    }

    void providerAccountChangesPasswordWithAnEmailedCode()
    {
        s->browserSignsIn();
        m().signInWithOAuth(AccountFlowModel::Google);
        QVERIFY(m().isOAuthLoading());
        m().signInWithOAuth(AccountFlowModel::Apple); // waits for the running one
        QCOMPARE(m().selectedOAuthProvider(), int(AccountFlowModel::Google));
        QVERIFY(reaches(Screen::Profile));
        QTRY_VERIFY(!m().isOAuthLoading());
        QCOMPARE(s->browser.opened.size(), 1);

        m().showChangePasswordForm();
        QVERIFY(!m().accountHasPassword());
        m().sendReauthenticationCode();
        QVERIFY(settles());
        QVERIFY(m().reauthenticationCodeSent());
        const QString email = QStringLiteral("google-user@devbackend.invalid");
        const QString code = backend->lastCode(email);
        QCOMPARE(code.size(), 8);
        m().setNewPassword(QStringLiteral("password-9"));
        m().setConfirmPassword(QStringLiteral("password-9"));
        m().setReauthenticationCode(
            QStringLiteral("00000000") == code ? QStringLiteral("11111111") : QStringLiteral("00000000"));
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().errorMessage(), QStringLiteral("Verification code is invalid"));
        m().setReauthenticationCode(code);
        m().changePassword();
        QVERIFY(settles());
        QCOMPARE(m().successMessage(), QStringLiteral("Password changed successfully!"));
        QVERIFY(!backend->signIn(email, QStringLiteral("password-9")).isEmpty());
    }

    void cancelledProviderSignInIsSilent()
    {
        m().signInWithOAuth(AccountFlowModel::Apple);
        QTRY_COMPARE(s->browser.opened.size(), 1);
        s->browser.cancel();
        QTRY_VERIFY(!m().isOAuthLoading());
        QVERIFY(m().errorMessage().isEmpty());
    }

    void oneVerificationPerCodeAndTransportFailuresKeepTheDigits()
    {
        const QString email = QStringLiteral("eve@dev.test");
        QVERIFY(!backend->signUpConfirmed(email, QStringLiteral("password-1")).isEmpty());
        m().showCodeSignIn();
        m().setPasswordlessEmail(email);
        m().sendLoginCode();
        QVERIFY(reaches(Screen::SignInCode));

        // Longer than the client waits: the code is never judged.
        const int before = backend->requestCount(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify"));
        QVERIFY(backend->script(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify"), 0, {}, 3000, 1));
        m().setOtpCode(QStringLiteral("12345678"));
        m().verifyCode(QStringLiteral("12345678"));
        m().verifyCode(QStringLiteral("12345678"));
        QVERIFY(m().isVerifying());
        QVERIFY(settles());
        QCOMPARE(
            backend->requestCount(QStringLiteral("POST"), QStringLiteral("/auth/v1/verify")), before + 1);
        QVERIFY(!m().errorMessage().isEmpty());
        QVERIFY(m().errorMessage() != QStringLiteral("Invalid code. Please try again."));
        QVERIFY(!m().otpHasError());
        QCOMPARE(m().otpCode(), QStringLiteral("12345678"));
        QCOMPARE(m().screen(), Screen::SignInCode);
    }
};

QTEST_GUILESS_MAIN(TestAccountFlow)
#include "tst_accountflow.moc"
