#include "settings/accountflowmodel.h"

#include "core/appstate.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "platform/clock.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

const QString kInvalidCode = QStringLiteral("Invalid code. Please try again.");
const QString kConfirmationSent = QStringLiteral("Confirmation email sent!");
const QString kCodeSent = QStringLiteral("A new code was sent.");
const QString kWrongCurrentPassword = QStringLiteral("Current password is incorrect.");

QString messageOf(std::exception_ptr error)
{
    return userMessage(error);
}

// No HTTP answer at all: the code (or password) was never judged.
bool isTransport(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthClientError &e) {
        return e.kind() == AuthClientError::Kind::Transport;
    } catch (...) {
        return false;
    }
}

bool isRejection(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthClientError &e) {
        return e.kind() == AuthClientError::Kind::Service && e.status() >= 400 && e.status() < 500
            && e.status() != 429;
    } catch (...) {
        return false;
    }
}

} // namespace

AccountFlowModel::AccountFlowModel(const Dependencies &deps, QObject *parent)
    : QObject(parent)
    , m_appState(deps.appState)
    , m_supabase(deps.supabase)
    , m_auth(deps.auth)
    , m_prompts(deps.prompts)
    , m_clock(deps.clock)
{
    const auto relay = [this] { emit stateChanged(); };
    for (auto signal : { &AppState::isAuthenticatedChanged, &AppState::isPasswordRecoveryModeChanged,
             &AppState::isEmailConfirmationPendingChanged, &AppState::pendingConfirmationEmailChanged,
             &AppState::isPasswordlessLoginPendingChanged, &AppState::passwordlessLoginEmailChanged,
             &AppState::isRecoveryOTPPendingChanged, &AppState::recoveryOTPEmailChanged })
        connect(m_appState, signal, this, relay);
    // The name editor follows the stored name, also while it is open.
    connect(m_appState, &AppState::userChanged, this, [this] {
        m_editedName = m_appState->user() ? m_appState->user()->fullName.value_or(QString()) : QString();
        emit stateChanged();
    });
    loadEditedName();
}

AccountFlowModel::~AccountFlowModel() = default;

void AccountFlowModel::assign(QString &field, const QString &value)
{
    if (field == value)
        return;
    field = value;
    emit stateChanged();
}

void AccountFlowModel::setLoading(bool value)
{
    m_isLoading = value;
    emit stateChanged();
}

void AccountFlowModel::setError(const QString &message)
{
    m_errorMessage = message;
    emit stateChanged();
}

void AccountFlowModel::setSuccess(const QString &message)
{
    m_successMessage = message;
    emit stateChanged();
}

// --- screen selection -----------------------------------------------------------------------

AccountFlowModel::CodeStep AccountFlowModel::codeStep() const
{
    if (m_appState->isEmailConfirmationPending())
        return EmailConfirmationStep;
    if (m_appState->isPasswordlessLoginPending())
        return SignInCodeStep;
    if (m_appState->isRecoveryOTPPending())
        return RecoveryStep;
    return NoCodeStep;
}

QString AccountFlowModel::codeEmail() const
{
    switch (codeStep()) {
    case EmailConfirmationStep:
        return m_appState->pendingConfirmationEmail();
    case SignInCodeStep:
        return m_appState->passwordlessLoginEmail();
    case RecoveryStep:
        return m_appState->recoveryOTPEmail();
    case NoCodeStep:
        break;
    }
    return {};
}

AccountFlowModel::Screen AccountFlowModel::screen() const
{
    if (m_appState->isAuthenticated()) {
        if (m_appState->isPasswordRecoveryMode())
            return SetNewPassword;
        return m_showChangePassword ? ChangePassword : Profile;
    }
    switch (codeStep()) {
    case EmailConfirmationStep:
        return EmailConfirmationCode;
    case SignInCodeStep:
        return SignInCode;
    case RecoveryStep:
        return RecoveryCode;
    case NoCodeStep:
        break;
    }
    if (m_showForgotPassword)
        return ForgotPassword;
    if (m_showPasswordlessLogin)
        return CodeSignIn;
    return SignInForm;
}

// --- sign-in form ---------------------------------------------------------------------------

void AccountFlowModel::submitCredentials()
{
    if (m_isRegistering)
        signUp();
    else
        signIn();
}

void AccountFlowModel::signIn()
{
    if (!canSubmitCredentials())
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    emit stateChanged();
    signInTask(m_email, m_password);
}

QCoro::Task<> AccountFlowModel::signInTask(QString email, QString password)
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_auth->signIn(email, password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = messageOf(failure);
    } else {
        m_email.clear();
        m_password.clear();
    }
    setLoading(false);
}

void AccountFlowModel::signUp()
{
    if (!canSubmitCredentials())
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    emit stateChanged();
    std::optional<QString> name;
    if (!m_fullName.isEmpty())
        name = m_fullName;
    signUpTask(m_email, m_password, name);
}

QCoro::Task<> AccountFlowModel::signUpTask(QString email, QString password, std::optional<QString> fullName)
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    bool needsConfirmation = false;
    try {
        needsConfirmation = co_await m_supabase->signUp(email, password, fullName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = messageOf(failure);
        setLoading(false);
        co_return;
    }
    m_isLoading = false;
    if (needsConfirmation)
        m_appState->setEmailConfirmationPending(email);
    m_email.clear();
    m_password.clear();
    m_fullName.clear();
    emit stateChanged();
}

void AccountFlowModel::signInWithOAuth(int provider)
{
    if (isOAuthLoading() || (provider != Google && provider != Apple))
        return;
    m_oauthProvider = provider;
    m_errorMessage.clear();
    emit stateChanged();
    oauthTask(provider);
}

QCoro::Task<> AccountFlowModel::oauthTask(int provider)
{
    QPointer<AccountFlowModel> self(this);
    const OAuthProviderType type = provider == Apple ? OAuthProviderType::apple : OAuthProviderType::google;
    std::optional<QString> error;
    try {
        co_await m_supabase->signInWithOAuth(type);
    } catch (const AuthError &e) {
        if (e.kind() != AuthError::Kind::oauthCancelled)
            error = e.message();
    } catch (...) {
        error = messageOf(std::current_exception());
    }
    if (!self)
        co_return;
    if (error)
        m_errorMessage = *error;
    m_oauthProvider = -1;
    emit stateChanged();
}

void AccountFlowModel::toggleRegistering()
{
    m_isRegistering = !m_isRegistering;
    m_errorMessage.clear();
    emit stateChanged();
}

void AccountFlowModel::showForgotPasswordForm()
{
    m_showForgotPassword = true;
    emit stateChanged();
}

void AccountFlowModel::showCodeSignIn()
{
    m_showPasswordlessLogin = true;
    emit stateChanged();
}

// --- request screens ------------------------------------------------------------------------

void AccountFlowModel::sendLoginCode()
{
    if (m_passwordlessEmail.isEmpty() || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    sendCodeTask(false, m_passwordlessEmail);
}

void AccountFlowModel::sendResetCode()
{
    if (m_forgotPasswordEmail.isEmpty() || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    sendCodeTask(true, m_forgotPasswordEmail);
}

QCoro::Task<> AccountFlowModel::sendCodeTask(bool reset, QString email)
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    try {
        if (reset)
            co_await m_supabase->resetPassword(email);
        else
            co_await m_supabase->signInWithOTP(email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = messageOf(failure);
        setLoading(false);
        co_return;
    }
    m_isLoading = false;
    if (reset) {
        m_showForgotPassword = false;
        m_appState->setRecoveryOTPPending(email);
        m_forgotPasswordEmail.clear();
    } else {
        m_showPasswordlessLogin = false;
        m_appState->setPasswordlessLoginPending(email);
        m_passwordlessEmail.clear();
    }
    emit stateChanged();
}

void AccountFlowModel::closeCodeSignIn()
{
    m_showPasswordlessLogin = false;
    m_passwordlessEmail.clear();
    m_errorMessage.clear();
    emit stateChanged();
}

void AccountFlowModel::closeForgotPassword()
{
    m_showForgotPassword = false;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
}

// --- code screens ---------------------------------------------------------------------------

void AccountFlowModel::verifyCode(const QString &code)
{
    const CodeStep step = codeStep();
    const QString address = codeEmail();
    if (step == NoCodeStep || address.isEmpty() || m_isVerifying)
        return;
    m_isVerifying = true;
    m_isLoading = true;
    m_otpHasError = false;
    m_errorMessage.clear();
    emit stateChanged();
    verifyTask(step, address, code);
}

QCoro::Task<> AccountFlowModel::verifyTask(CodeStep step, QString email, QString code)
{
    QPointer<AccountFlowModel> self(this);
    const EmailCodeType type = step == EmailConfirmationStep ? EmailCodeType::signup
        : step == SignInCodeStep                             ? EmailCodeType::magiclink
                                                             : EmailCodeType::recovery;
    std::exception_ptr failure;
    try {
        co_await m_supabase->verifyOTP(email, code, type);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_isVerifying = false;
    m_isLoading = false;
    if (failure) {
        if (isTransport(failure)) {
            // The code was never judged: keep the digits for another try.
            m_errorMessage = messageOf(failure);
        } else {
            m_otpHasError = true;
            m_otpCode.clear();
            m_errorMessage = kInvalidCode;
        }
        emit stateChanged();
        co_return;
    }
    switch (step) {
    case EmailConfirmationStep:
        m_appState->clearEmailConfirmationPending();
        break;
    case SignInCodeStep:
        m_appState->clearPasswordlessLoginPending();
        break;
    case RecoveryStep:
        m_appState->clearRecoveryOTPPending();
        m_appState->enterPasswordRecoveryMode();
        break;
    case NoCodeStep:
        break;
    }
    m_otpCode.clear();
    // The code screen's confirmation of a resend belongs to that screen only.
    m_successMessage.clear();
    emit stateChanged();
}

void AccountFlowModel::resendCode()
{
    const CodeStep step = codeStep();
    const QString address = codeEmail();
    if (step == NoCodeStep || address.isEmpty())
        return;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    resendTask(step, address);
}

QCoro::Task<> AccountFlowModel::resendTask(CodeStep step, QString email)
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    try {
        if (step == EmailConfirmationStep)
            co_await m_supabase->resendConfirmation(email);
        else if (step == SignInCodeStep)
            co_await m_supabase->signInWithOTP(email);
        else
            co_await m_supabase->resetPassword(email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        m_errorMessage = messageOf(failure);
    else
        m_successMessage = step == EmailConfirmationStep ? kConfirmationSent : kCodeSent;
    emit stateChanged();
}

void AccountFlowModel::cancelCode()
{
    switch (codeStep()) {
    case EmailConfirmationStep:
        m_appState->clearEmailConfirmationPending();
        break;
    case SignInCodeStep:
        m_appState->clearPasswordlessLoginPending();
        m_showPasswordlessLogin = true;
        break;
    case RecoveryStep:
        m_appState->clearRecoveryOTPPending();
        m_showForgotPassword = true;
        break;
    case NoCodeStep:
        return;
    }
    m_otpCode.clear();
    m_otpHasError = false;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
}

// --- profile --------------------------------------------------------------------------------

QString AccountFlowModel::userName() const
{
    const auto &user = m_appState->user();
    if (!user || !user->fullName)
        return QStringLiteral("User");
    return *user->fullName;
}

QString AccountFlowModel::userEmail() const
{
    const auto &user = m_appState->user();
    return user ? user->email : QString();
}

QString AccountFlowModel::avatarUrl() const
{
    const auto &user = m_appState->user();
    if (!user || !user->avatarUrl)
        return {};
    const QUrl url(*user->avatarUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url.toString(QUrl::FullyEncoded);
}

void AccountFlowModel::loadEditedName()
{
    const auto &user = m_appState->user();
    assign(m_editedName, user ? user->fullName.value_or(QString()) : QString());
}

void AccountFlowModel::startNameEdit()
{
    m_isEditingProfile = true;
    emit stateChanged();
}

void AccountFlowModel::cancelNameEdit()
{
    const auto &user = m_appState->user();
    m_editedName = user ? user->fullName.value_or(QString()) : QString();
    m_isEditingProfile = false;
    emit stateChanged();
}

void AccountFlowModel::saveProfileName()
{
    // An empty name would send nothing and still report success: the save waits for a name.
    if (!canSaveName())
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    saveNameTask(m_editedName);
}

QCoro::Task<> AccountFlowModel::saveNameTask(QString name)
{
    QPointer<AccountFlowModel> self(this);
    std::optional<ProfileResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await m_prompts->updateProfile(name, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = messageOf(failure);
        setLoading(false);
        co_return;
    }
    if (auto user = m_appState->user()) {
        user->fullName = response->fullName;
        m_appState->setUser(user);
    }
    m_isEditingProfile = false;
    m_successMessage = QStringLiteral("Profile updated");
    m_isLoading = false;
    emit stateChanged();
    const quint64 generation = ++m_saveGeneration;
    m_clock->singleShot(2000ms, this, [this, generation] {
        if (generation == m_saveGeneration && m_successMessage == QLatin1String("Profile updated"))
            setSuccess({});
    });
}

void AccountFlowModel::signOut()
{
    signOutTask();
}

QCoro::Task<> AccountFlowModel::signOutTask()
{
    co_await m_auth->signOut();
}

// --- passwords ------------------------------------------------------------------------------

int AccountFlowModel::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool AccountFlowModel::hasMinimumLength() const
{
    return characterCount(m_newPassword) >= kMinimumPasswordLength;
}

bool AccountFlowModel::canChangePassword() const
{
    if (!isPasswordValid() || m_isLoading)
        return false;
    return m_accountHasPassword ? !m_currentPassword.isEmpty() : !m_reauthCode.isEmpty();
}

bool AccountFlowModel::currentAccountHasPassword() const
{
    const auto session = m_supabase->client().currentSession();
    if (!session || !session->user)
        return true;
    const QJsonObject appMetadata = session->user->raw.value(QLatin1String("app_metadata")).toObject();
    const QJsonArray providers = appMetadata.value(QLatin1String("providers")).toArray();
    if (providers.isEmpty())
        return appMetadata.value(QLatin1String("provider")).toString(QStringLiteral("email"))
            == QLatin1String("email");
    return providers.contains(QJsonValue(QStringLiteral("email")));
}

void AccountFlowModel::showChangePasswordForm()
{
    m_showChangePassword = true;
    m_accountHasPassword = currentAccountHasPassword();
    m_reauthCodeSent = false;
    m_reauthCode.clear();
    m_currentPassword.clear();
    emit stateChanged();
}

void AccountFlowModel::cancelChangePassword()
{
    m_showChangePassword = false;
    m_currentPassword.clear();
    m_newPassword.clear();
    m_confirmPassword.clear();
    m_reauthCode.clear();
    m_reauthCodeSent = false;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
}

void AccountFlowModel::updatePasswordInRecovery()
{
    if (!isPasswordValid() || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    recoveryPasswordTask(m_newPassword);
}

QCoro::Task<> AccountFlowModel::recoveryPasswordTask(QString password)
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_supabase->updatePassword(password);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = messageOf(failure);
        setLoading(false);
        co_return;
    }
    passwordSucceeded(QStringLiteral("Password updated successfully!"), true);
}

void AccountFlowModel::changePassword()
{
    if (!canChangePassword())
        return;
    const QString email = userEmail();
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    changePasswordTask(
        email, m_accountHasPassword ? m_currentPassword : m_reauthCode, m_accountHasPassword, m_newPassword);
}

QCoro::Task<> AccountFlowModel::changePasswordTask(
    QString email, QString proof, bool byPassword, QString password)
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    bool proven = !byPassword;
    try {
        if (byPassword) {
            co_await m_supabase->checkPassword(email, proof);
            proven = true;
            if (!self)
                co_return;
            co_await m_supabase->updatePassword(password);
        } else {
            co_await m_supabase->updatePassword(password, proof);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = !proven && isRejection(failure) ? kWrongCurrentPassword : messageOf(failure);
        setLoading(false);
        co_return;
    }
    m_currentPassword.clear();
    m_reauthCode.clear();
    m_reauthCodeSent = false;
    passwordSucceeded(QStringLiteral("Password changed successfully!"), false);
}

void AccountFlowModel::passwordSucceeded(const QString &message, bool recovery)
{
    m_successMessage = message;
    m_isLoading = false;
    m_newPassword.clear();
    m_confirmPassword.clear();
    emit stateChanged();
    m_clock->singleShot(1500ms, this, [this, recovery] {
        if (recovery) {
            m_appState->exitPasswordRecoveryMode();
            return;
        }
        m_showChangePassword = false;
        m_successMessage.clear();
        emit stateChanged();
    });
}

void AccountFlowModel::sendReauthenticationCode()
{
    if (m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    emit stateChanged();
    reauthenticateTask();
}

QCoro::Task<> AccountFlowModel::reauthenticateTask()
{
    QPointer<AccountFlowModel> self(this);
    std::exception_ptr failure;
    try {
        co_await m_supabase->reauthenticate();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = messageOf(failure);
    } else {
        m_reauthCodeSent = true;
        m_successMessage = kCodeSent;
    }
    setLoading(false);
}
