#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AccountFlowModel;
class AppState;
class AuthService;
class Clock;
class PromptService;
class SupabaseManager;

// One form of the account flows. Its values change through its own setters (the screens' fields,
// bound two-way) or through the flow's actions; either way `changed` is emitted only when one of
// the form's own values moved, so typing into one form re-evaluates no other form's bindings.
class AccountForm : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit AccountForm(AccountFlowModel *flow);

signals:
    void changed();

protected:
    friend class AccountFlowModel;
    // Emits changed() when any property of the form differs from what it last announced.
    void publish();
    // Text fields: stores and publishes.
    void assign(QString &field, const QString &value);

    AccountFlowModel *m_flow;

private:
    QVariantList m_announced;
};

// The sign-in and sign-up form, the provider buttons, and the two request screens that mail a
// code (their switches and addresses).
class AccountSignInForm : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AccountFlowModel")

    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString fullName READ fullName WRITE setFullName NOTIFY changed)
    Q_PROPERTY(bool isRegistering READ isRegistering NOTIFY changed)
    // Non-empty e-mail and password and nothing running.
    Q_PROPERTY(bool canSubmitCredentials READ canSubmitCredentials NOTIFY changed)
    // -1 none, else an AccountFlowModel::OAuthProvider. While one runs every provider button waits.
    Q_PROPERTY(int selectedOAuthProvider READ selectedOAuthProvider NOTIFY changed)
    Q_PROPERTY(bool isOAuthLoading READ isOAuthLoading NOTIFY changed)
    Q_PROPERTY(bool showForgotPassword READ showForgotPassword NOTIFY changed)
    Q_PROPERTY(bool showPasswordlessLogin READ showPasswordlessLogin NOTIFY changed)
    Q_PROPERTY(
        QString forgotPasswordEmail READ forgotPasswordEmail WRITE setForgotPasswordEmail NOTIFY changed)
    Q_PROPERTY(QString passwordlessEmail READ passwordlessEmail WRITE setPasswordlessEmail NOTIFY changed)

public:
    using AccountForm::AccountForm;

    QString email() const { return m_email; }
    void setEmail(const QString &v) { assign(m_email, v); }
    QString password() const { return m_password; }
    void setPassword(const QString &v) { assign(m_password, v); }
    QString fullName() const { return m_fullName; }
    void setFullName(const QString &v) { assign(m_fullName, v); }
    bool isRegistering() const { return m_isRegistering; }
    bool canSubmitCredentials() const;
    int selectedOAuthProvider() const { return m_oauthProvider; }
    bool isOAuthLoading() const { return m_oauthProvider >= 0; }
    bool showForgotPassword() const { return m_showForgotPassword; }
    bool showPasswordlessLogin() const { return m_showPasswordlessLogin; }
    QString forgotPasswordEmail() const { return m_forgotPasswordEmail; }
    void setForgotPasswordEmail(const QString &v) { assign(m_forgotPasswordEmail, v); }
    QString passwordlessEmail() const { return m_passwordlessEmail; }
    void setPasswordlessEmail(const QString &v) { assign(m_passwordlessEmail, v); }

private:
    friend class AccountFlowModel;
    QString m_email;
    QString m_password;
    QString m_fullName;
    bool m_isRegistering = false;
    int m_oauthProvider = -1;
    bool m_showForgotPassword = false;
    bool m_showPasswordlessLogin = false;
    QString m_forgotPasswordEmail;
    QString m_passwordlessEmail;
};

// The pending e-mailed code step and its digits.
class AccountCodeForm : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AccountFlowModel")

    // An AccountFlowModel::CodeStep: the first pending of confirmation, sign-in code, recovery.
    Q_PROPERTY(int step READ step NOTIFY changed)
    // The address of the pending step's e-mail; empty when absent.
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString otpCode READ otpCode WRITE setOtpCode NOTIFY changed)
    Q_PROPERTY(bool otpHasError READ otpHasError NOTIFY changed)
    // A verification is running (at most one at a time).
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY changed)

public:
    using AccountForm::AccountForm;

    int step() const;
    QString email() const;
    QString otpCode() const { return m_otpCode; }
    void setOtpCode(const QString &v) { assign(m_otpCode, v); }
    bool otpHasError() const { return m_otpHasError; }
    bool isVerifying() const { return m_isVerifying; }

private:
    friend class AccountFlowModel;
    QString m_otpCode;
    bool m_otpHasError = false;
    bool m_isVerifying = false;
};

// Setting a new password: after recovery, or a change that first proves the user.
class AccountPasswordForm : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AccountFlowModel")

    Q_PROPERTY(bool showChangePassword READ showChangePassword NOTIFY changed)
    Q_PROPERTY(QString currentPassword READ currentPassword WRITE setCurrentPassword NOTIFY changed)
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY changed)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY changed)
    // The e-mailed code that proves an account without a password (Google, Apple).
    Q_PROPERTY(
        QString reauthenticationCode READ reauthenticationCode WRITE setReauthenticationCode NOTIFY changed)
    // False for accounts that only sign in through a provider: they prove themselves by code.
    Q_PROPERTY(bool accountHasPassword READ accountHasPassword NOTIFY changed)
    Q_PROPERTY(bool reauthenticationCodeSent READ reauthenticationCodeSent NOTIFY changed)
    Q_PROPERTY(bool hasMinimumLength READ hasMinimumLength NOTIFY changed) // >= 6 characters
    Q_PROPERTY(bool passwordsMatch READ passwordsMatch NOTIFY changed)
    Q_PROPERTY(bool isPasswordValid READ isPasswordValid NOTIFY changed)
    // isPasswordValid plus the proof the change needs, and nothing running.
    Q_PROPERTY(bool canChangePassword READ canChangePassword NOTIFY changed)

public:
    using AccountForm::AccountForm;

    bool showChangePassword() const { return m_showChangePassword; }
    QString currentPassword() const { return m_currentPassword; }
    void setCurrentPassword(const QString &v) { assign(m_currentPassword, v); }
    QString newPassword() const { return m_newPassword; }
    void setNewPassword(const QString &v) { assign(m_newPassword, v); }
    QString confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString &v) { assign(m_confirmPassword, v); }
    QString reauthenticationCode() const { return m_reauthCode; }
    void setReauthenticationCode(const QString &v) { assign(m_reauthCode, v); }
    bool accountHasPassword() const { return m_accountHasPassword; }
    bool reauthenticationCodeSent() const { return m_reauthCodeSent; }
    bool hasMinimumLength() const;
    bool passwordsMatch() const { return !m_newPassword.isEmpty() && m_newPassword == m_confirmPassword; }
    bool isPasswordValid() const { return hasMinimumLength() && m_newPassword == m_confirmPassword; }
    bool canChangePassword() const;

private:
    friend class AccountFlowModel;
    bool m_showChangePassword = false;
    QString m_currentPassword;
    QString m_newPassword;
    QString m_confirmPassword;
    QString m_reauthCode;
    bool m_accountHasPassword = true;
    bool m_reauthCodeSent = false;
};

// The signed-in user as the profile shows it, and the name editor.
class AccountProfileForm : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of AccountFlowModel")

    Q_PROPERTY(QString userName READ userName NOTIFY changed) // "User" when unnamed
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
    // The user's picture when it is an https address; else empty.
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool isEditingProfile READ isEditingProfile NOTIFY changed)
    Q_PROPERTY(QString editedName READ editedName WRITE setEditedName NOTIFY changed)
    Q_PROPERTY(bool canSaveName READ canSaveName NOTIFY changed)

public:
    using AccountForm::AccountForm;

    QString userName() const;
    QString userEmail() const;
    QString avatarUrl() const;
    bool isEditingProfile() const { return m_isEditingProfile; }
    QString editedName() const { return m_editedName; }
    void setEditedName(const QString &v) { assign(m_editedName, v); }
    bool canSaveName() const;

private:
    friend class AccountFlowModel;
    bool m_isEditingProfile = false;
    QString m_editedName;
};

// The account flows behind a sign-in screen: e-mail and password sign-in and sign-up, Google
// and Apple sign-in, the e-mailed codes (confirmation, sign-in, recovery) with resend, the two
// request screens that mail a code, the profile name, sign-out, and setting a new password
// (after recovery, or a change that first proves the user). The settings window's Account tab
// and the onboarding welcome step each own one; both keep their own texts and layouts.
//
// Contract
// - Main thread only. Every action returns at once; network work runs as coroutines whose
//   outcome is written here when it arrives (also after the screen changed). Destroying the
//   model drops the outcomes of work still running.
// - State in parts: the forms `signIn`, `code`, `passwordChange` and `profile` each announce
//   their own changes; `stateChanged` covers the screen, the running request and the messages.
//   Changes of AppState that a part reads are announced by that part.
// - The model never signs anyone in itself: a session reaches the program through the session
//   manager's events, which store the user in AppState (`session.isAuthenticated`).
// - Pending code steps live in AppState (set and clear are posted: they take effect one turn
//   of the event loop later), so a step begun in one window is pending in the other too.
// - Messages: `errorMessage` and `successMessage` are shared by all screens of one model (empty
//   means none). Texts of the services are shown unchanged; fixed texts are listed below.
// - Fixed texts: "Invalid code. Please try again." (a code the service refused, Account tab),
//   "That code is wrong or has expired. Check it, or ask for a new one." (the same, welcome),
//   "Confirmation email sent!" and "A new code was sent." (resends, shown on the code screen),
//   "Profile updated", "Password updated successfully!", "Password changed successfully!",
//   "Current password is incorrect." (change-password check).
// - Timed follow-ups go through the injected Clock: the success line of a name save clears
//   after 2.0 s; 1.5 s after a password update the recovery mode ends or the change screen
//   closes.
class AccountFlowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window and the onboarding welcome")

    Q_PROPERTY(AccountSignInForm *signIn READ signIn CONSTANT)
    Q_PROPERTY(AccountCodeForm *code READ code CONSTANT)
    Q_PROPERTY(AccountPasswordForm *passwordChange READ passwordChange CONSTANT)
    Q_PROPERTY(AccountProfileForm *profile READ profile CONSTANT)

    // Which screen the settings window's Account tab shows; see Screen.
    Q_PROPERTY(Screen screen READ screen NOTIFY stateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(QString successMessage READ successMessage NOTIFY stateChanged)
    // Where the service's codes are when it sends no e-mail (a service on this computer);
    // empty when they are e-mailed.
    Q_PROPERTY(QString localCodePlace READ localCodePlace CONSTANT)
    // While the desktop has no keychain at all: a sign-in lasts only while Corvelle runs.
    Q_PROPERTY(QString keychainNotice READ keychainNotice NOTIFY keychainNoticeChanged)

public:
    // In the order the Account tab tests them.
    enum Screen {
        SetNewPassword, // signed in while in password-recovery mode
        ChangePassword,
        Profile,
        EmailConfirmationCode,
        SignInCode,
        RecoveryCode,
        ForgotPassword, // the reset-code request
        CodeSignIn, // the sign-in-code request
        SignInForm
    };
    Q_ENUM(Screen)
    enum CodeStep { NoCodeStep, EmailConfirmationStep, SignInCodeStep, RecoveryStep };
    Q_ENUM(CodeStep)
    enum OAuthProvider { Google, Apple };
    Q_ENUM(OAuthProvider)

    static constexpr int kMinimumPasswordLength = 6;
    static constexpr int kCodeLength = 8;

    struct Dependencies
    {
        AppState *appState = nullptr;
        SupabaseManager *supabase = nullptr;
        AuthService *auth = nullptr;
        PromptService *prompts = nullptr;
        Clock *clock = nullptr;
        // See localCodePlace.
        QString localCodePlace;
    };

    // None is owned; all must outlive the model.
    AccountFlowModel(const Dependencies &deps, QObject *parent = nullptr);
    ~AccountFlowModel() override;

    AccountSignInForm *signIn() const { return m_signIn; }
    AccountCodeForm *code() const { return m_code; }
    AccountPasswordForm *passwordChange() const { return m_passwordChange; }
    AccountProfileForm *profile() const { return m_profile; }
    AppState *appState() const { return m_appState; }
    QString keychainNotice() const;

    Screen screen() const;
    CodeStep codeStep() const;
    QString codeEmail() const;

    // The onboarding welcome step's rules where they differ from the Account tab's: a refused
    // code shows why in words (the service's own message for other refusals), and "Back" on a code screen
    // returns to its request screen with the address the code went to.
    void useWelcomeRules() { m_welcomeRules = true; }
    bool isLoading() const { return m_isLoading; }
    QString errorMessage() const { return m_errorMessage; }
    QString successMessage() const { return m_successMessage; }
    QString localCodePlace() const { return m_localCodePlace; }

    // User-perceived characters (grapheme clusters).
    static int characterCount(const QString &text);

    // Sign-in form. signIn/signUp do nothing while a request runs or a field is empty.
    Q_INVOKABLE void signInWithPassword();
    Q_INVOKABLE void signUp();
    // Submit: signUp in registration mode, else signInWithPassword.
    Q_INVOKABLE void submitCredentials();
    // Ignored while a provider sign-in runs. A cancelled one shows nothing.
    Q_INVOKABLE void signInWithOAuth(int provider);
    // The user gave up waiting for the browser: the sign-in ends quietly.
    Q_INVOKABLE void cancelOAuth();
    // Flips the mode and clears the error; the fields keep their text.
    Q_INVOKABLE void toggleRegistering();
    Q_INVOKABLE void showForgotPasswordForm();
    Q_INVOKABLE void showCodeSignIn();

    // Request screens: mail a code, then the pending step in AppState takes over.
    Q_INVOKABLE void sendLoginCode();
    Q_INVOKABLE void sendResetCode();
    Q_INVOKABLE void closeCodeSignIn();
    Q_INVOKABLE void closeForgotPassword();

    // Code screens, for the pending codeStep. verifyCode is ignored while one runs or when the
    // step's address is missing. A refused code empties the digits and shows "Invalid code.
    // Please try again." (under the welcome rules, the service's message); a failed transport
    // keeps them and shows what went wrong.
    Q_INVOKABLE void verifyCode(const QString &code);
    Q_INVOKABLE void resendCode();
    // Back: leaves the step (to the request screen for sign-in and recovery codes).
    Q_INVOKABLE void cancelCode();

    // Profile.
    Q_INVOKABLE void loadEditedName();
    Q_INVOKABLE void startNameEdit();
    Q_INVOKABLE void cancelNameEdit();
    Q_INVOKABLE void saveProfileName();
    Q_INVOKABLE void signOut();

    // Password screens.
    Q_INVOKABLE void showChangePasswordForm();
    Q_INVOKABLE void cancelChangePassword();
    // Recovery: sets the new password without a further proof (the recovery code was it).
    Q_INVOKABLE void updatePasswordInRecovery();
    // Change: proves the user (current password, or the e-mailed code for accounts without
    // one), then sets the new password.
    Q_INVOKABLE void changePassword();
    Q_INVOKABLE void sendReauthenticationCode();

signals:
    void stateChanged();
    void keychainNoticeChanged();

private:
    QCoro::Task<> signInTask(QString email, QString password);
    QCoro::Task<> signUpTask(QString email, QString password, std::optional<QString> fullName);
    QCoro::Task<> oauthTask(int provider);
    QCoro::Task<> sendCodeTask(bool reset, QString email);
    QCoro::Task<> verifyTask(CodeStep step, QString email, QString code);
    // The code step of the last publish().
    CodeStep m_publishedStep = NoCodeStep;
    QCoro::Task<> resendTask(CodeStep step, QString email);
    QCoro::Task<> saveNameTask(QString name);
    QCoro::Task<> signOutTask();
    QCoro::Task<> recoveryPasswordTask(QString password);
    QCoro::Task<> changePasswordTask(QString email, QString proof, bool byPassword, QString password);
    QCoro::Task<> reauthenticateTask();

    QList<AccountForm *> forms() const;
    // Announces what moved: each form that changed, then the model's own values.
    void publish();
    void setLoading(bool value);
    void passwordSucceeded(const QString &message, bool recovery);
    bool currentAccountHasPassword() const;

    AppState *m_appState;
    SupabaseManager *m_supabase;
    AuthService *m_auth;
    PromptService *m_prompts;
    Clock *m_clock;
    QString m_localCodePlace;

    AccountSignInForm *m_signIn;
    AccountCodeForm *m_code;
    AccountPasswordForm *m_passwordChange;
    AccountProfileForm *m_profile;

    bool m_isLoading = false;
    bool m_welcomeRules = false;
    QString m_errorMessage;
    QString m_successMessage;
    QVariantList m_announced;
    // Bumped by each name save: only the latest save's timed clear removes its message.
    quint64 m_saveGeneration = 0;
};
