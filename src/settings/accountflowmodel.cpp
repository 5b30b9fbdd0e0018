/*
 * Drives the account settings screens: one model holds the shared loading, error and success state
 * plus four child forms (sign-in, code, password change, profile) whose fields it edits directly.
 * Each user action checks its form's guard, sets loading, clears messages and publishes, then
 * starts a coroutine that awaits an auth or profile service through settled() and, if the model
 * still exists, records the error or outcome and publishes again. The screen shown is derived on
 * every read from the session and the pending flows in AppState, whose change signals also trigger
 * publish(). publish() re-reads every declared property and emits only when something actually
 * changed.
 */
#include "settings/accountflowmodel.h"

#include "core/appstate.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "core/settled.h"
#include "platform/clock.h"
#include "platform/securestorage.h"

#include <QJsonArray>
#include <QMetaProperty>
#include <QTextBoundaryFinder>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Reads every property `object` declares itself; true (and `announced` updated) when any of them
// differs from `announced`.
bool announce(const QObject *object, QVariantList &announced)
{
    // Starts at propertyOffset so only the properties declared by the object's own class are read,
    // not those of its bases; the whole list is compared at once, so a change in any single
    // property reports true.
    const QMetaObject *meta = object->metaObject();
    QVariantList values;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        values.append(meta->property(i).read(object));
    if (values == announced)
        return false;
    announced = values;
    return true;
}

const QString kInvalidCode = QStringLiteral("Invalid code. Please try again.");
const QString kWrongOrExpiredCode
    = QStringLiteral("That code is wrong or has expired. Check it, or ask for a new one.");
const QString kConfirmationSent = QStringLiteral("Confirmation email sent!");
const QString kCodeSent = QStringLiteral("A new code was sent.");
const QString kWrongCurrentPassword = QStringLiteral("Current password is incorrect.");

// Shown for the otp_disabled code, which messageOf maps here for an address with no account.
const QString kNoAccountForCode
    = QStringLiteral("No account uses this email address. Check the address, or register first.");

// Rethrows the stored exception to inspect its type: two AuthClientError codes get the fixed texts
// above, and anything else falls through to userMessage.
QString messageOf(std::exception_ptr error)
{
    // The service's own words for these leave the user guessing what to do.
    try {
        std::rethrow_exception(error);
    } catch (const AuthClientError &e) {
        if (e.code() == QLatin1String("otp_disabled"))
            return kNoAccountForCode;
        // The service answers a mistyped code and an old one alike ("Token has expired or is
        // invalid").
        if (e.code() == QLatin1String("otp_expired"))
            return kWrongOrExpiredCode;
    } catch (...) {
    }
    // Reached for every unmatched code and for every other exception type.
    return userMessage(error);
}

// No HTTP answer at all: the code (or password) was never judged.
bool isTransport(std::exception_ptr error)
{
    // True only for an AuthClientError of kind Transport; any other exception type is not a
    // transport failure.
    try {
        std::rethrow_exception(error);
    } catch (const AuthClientError &e) {
        return e.kind() == AuthClientError::Kind::Transport;
    } catch (...) {
        return false;
    }
}

// The user closed the provider's sign-in: nothing went wrong.
bool isCancelledOAuth(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        return e.kind() == AuthError::Kind::oauthCancelled;
    } catch (...) {
        return false;
    }
}

// A 4xx answer other than 429 means the service judged the request and refused it: status 401
// gives true, 429 (too many requests) false, 500 false, and a transport failure false.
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
    , m_localCodePlace(deps.localCodePlace)
    , m_signIn(new AccountSignInForm(this))
    , m_code(new AccountCodeForm(this))
    , m_passwordChange(new AccountPasswordForm(this))
    , m_profile(new AccountProfileForm(this))
{
    // Every session and flow change funnels into publish(), which re-derives the screen and emits
    // only when something shown changed.
    const auto relay = [this] { publish(); };
    SessionState *session = m_appState->session();
    AuthFlowState *flows = m_appState->flows();
    connect(session, &SessionState::isAuthenticatedChanged, this, relay);
    for (auto signal :
        { &AuthFlowState::isPasswordRecoveryModeChanged, &AuthFlowState::isEmailConfirmationPendingChanged,
            &AuthFlowState::pendingConfirmationEmailChanged,
            &AuthFlowState::isPasswordlessLoginPendingChanged, &AuthFlowState::passwordlessLoginEmailChanged,
            &AuthFlowState::isRecoveryOTPPendingChanged, &AuthFlowState::recoveryOTPEmailChanged })
        connect(flows, signal, this, relay);
    // The name editor follows the stored name, also while it is open.
    connect(session, &SessionState::userChanged, this, [this] {
        const auto &user = m_appState->session()->user();
        m_profile->m_editedName = user ? user->fullName.value_or(QString()) : QString();
        publish();
    });
    // With no auth service or no storage the notice can never change, so nothing is connected.
    if (SecureStorage *storage = m_auth ? m_auth->storage() : nullptr)
        connect(storage, &SecureStorage::hasKeychainChanged, this, &AccountFlowModel::keychainNoticeChanged);
    loadEditedName();
    // Recording the current step here keeps the first publish() from treating an already pending
    // code screen as newly opened and wiping its error.
    m_publishedStep = codeStep();
    // What the forms show now is what they start from: nothing to announce yet.
    for (AccountForm *form : forms())
        form->publish();
    // Fills m_announced with the starting values, so the first real change, not the first
    // publish(), emits stateChanged.
    announce(this, m_announced);
}

AccountFlowModel::~AccountFlowModel() = default;

QString AccountFlowModel::keychainNotice() const
{
    const SecureStorage *storage = m_auth ? m_auth->storage() : nullptr;
    // The notice appears only when storage exists and reports no keychain; without an auth service
    // or storage it is empty.
    return storage && !storage->hasKeychain() ? AuthService::NoKeychainNotice : QString();
}

QList<AccountForm *> AccountFlowModel::forms() const
{
    return { m_signIn, m_code, m_passwordChange, m_profile };
}

void AccountFlowModel::publish()
{
    // A code screen that opens (here, from the other window's form or from a link) starts
    // clean: an error of the screen before it is not about the code.
    const CodeStep step = codeStep();
    // Only a change of step clears the error, so publishing again on the same code screen keeps a
    // verification error visible, and returning to NoCodeStep keeps it too.
    if (step != m_publishedStep) {
        m_publishedStep = step;
        if (step != NoCodeStep)
            m_errorMessage.clear();
    }
    // Each form compares and announces its own properties; the model then compares its own.
    for (AccountForm *form : forms())
        form->publish();
    if (announce(this, m_announced))
        emit stateChanged();
}

void AccountFlowModel::setLoading(bool value)
{
    // Used at the end of tasks: sets the flag and publishes in one step, so a message set just
    // before goes out together with it.
    m_isLoading = value;
    publish();
}

// --- forms ----------------------------------------------------------------------------------

AccountForm::AccountForm(AccountFlowModel *flow)
    : QObject(flow)
    , m_flow(flow)
{
}

void AccountForm::publish()
{
    if (announce(this, m_announced))
        emit changed();
}

void AccountForm::assign(QString &field, const QString &value)
{
    // Equal values are skipped so an unchanged field does not publish.
    if (field == value)
        return;
    field = value;
    publish();
}

bool AccountSignInForm::canSubmitCredentials() const
{
    // Tied to the model's loading flag: the form cannot submit while any request of the model
    // runs.
    return !m_email.isEmpty() && !m_password.isEmpty() && !m_flow->isLoading();
}

int AccountCodeForm::step() const
{
    return m_flow->codeStep();
}

QString AccountCodeForm::email() const
{
    return m_flow->codeEmail();
}

bool AccountPasswordForm::hasMinimumLength() const
{
    // Counts grapheme clusters, not UTF-16 units, so an emoji built from several code points
    // counts as one character toward the minimum.
    return AccountFlowModel::characterCount(m_newPassword) >= AccountFlowModel::kMinimumPasswordLength;
}

bool AccountPasswordForm::canChangePassword() const
{
    if (!isPasswordValid() || m_flow->isLoading())
        return false;
    // An account with a password proves itself by the current password; one without needs the
    // e-mailed reauthentication code instead.
    return m_accountHasPassword ? !m_currentPassword.isEmpty() : !m_reauthCode.isEmpty();
}

QString AccountProfileForm::userName() const
{
    const auto &user = m_flow->appState()->session()->user();
    // Falls back to the literal "User" when signed out or when no name is stored.
    if (!user || !user->fullName)
        return QStringLiteral("User");
    return *user->fullName;
}

QString AccountProfileForm::userEmail() const
{
    const auto &user = m_flow->appState()->session()->user();
    return user ? user->email : QString();
}

QString AccountProfileForm::avatarUrl() const
{
    const auto &user = m_flow->appState()->session()->user();
    if (!user || !user->avatarUrl)
        return {};
    // StrictMode rejects malformed input rather than repairing it; only a valid https URL with a
    // host is returned, anything else gives an empty string.
    const QUrl url(*user->avatarUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url.toString(QUrl::FullyEncoded);
}

bool AccountProfileForm::canSaveName() const
{
    return !m_editedName.isEmpty() && !m_flow->isLoading();
}

// --- screen selection -----------------------------------------------------------------------

AccountFlowModel::CodeStep AccountFlowModel::codeStep() const
{
    // The pending flags are checked in a fixed order, so when several are set, e-mail confirmation
    // wins, then the sign-in code, then recovery.
    if (m_appState->flows()->isEmailConfirmationPending())
        return EmailConfirmationStep;
    if (m_appState->flows()->isPasswordlessLoginPending())
        return SignInCodeStep;
    if (m_appState->flows()->isRecoveryOTPPending())
        return RecoveryStep;
    return NoCodeStep;
}

QString AccountFlowModel::codeEmail() const
{
    // Follows the same precedence, so the address always belongs to the step codeStep() reports.
    switch (codeStep()) {
    case EmailConfirmationStep:
        return m_appState->flows()->pendingConfirmationEmail();
    case SignInCodeStep:
        return m_appState->flows()->passwordlessLoginEmail();
    case RecoveryStep:
        return m_appState->flows()->recoveryOTPEmail();
    case NoCodeStep:
        break;
    }
    return {};
}

AccountFlowModel::Screen AccountFlowModel::screen() const
{
    // A signed-in session overrides any pending code step: recovery mode forces the new-password
    // screen, else the password form's flag picks between changing the password and the profile.
    if (m_appState->session()->isAuthenticated()) {
        if (m_appState->flows()->isPasswordRecoveryMode())
            return SetNewPassword;
        return m_passwordChange->m_showChangePassword ? ChangePassword : Profile;
    }
    // Signed out, a pending code step outranks the forgot-password and code sign-in flags, which
    // may still be set beneath it.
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
    if (m_signIn->m_showForgotPassword)
        return ForgotPassword;
    if (m_signIn->m_showPasswordlessLogin)
        return CodeSignIn;
    return SignInForm;
}

// --- sign-in form ---------------------------------------------------------------------------

void AccountFlowModel::submitCredentials()
{
    if (m_signIn->m_isRegistering)
        signUp();
    else
        signInWithPassword();
}

void AccountFlowModel::signInWithPassword()
{
    if (!m_signIn->canSubmitCredentials())
        return;
    // Loading is set and published before the task starts so the controls disable at once; the
    // task clears it through setLoading when it settles.
    m_isLoading = true;
    m_errorMessage.clear();
    publish();
    // The task is started without being awaited; the call returns at its first suspension.
    signInTask(m_signIn->m_email, m_signIn->m_password);
}

QCoro::Task<> AccountFlowModel::signInTask(QString email, QString password)
{
    // Checked after every resumption: the model may be destroyed while the request is in flight,
    // and then no member may be touched.
    QPointer<AccountFlowModel> self(this);
    QCoro::Task<> signingIn = m_auth->signIn(email, password);
    // settled() turns a thrown failure into a value, so the error is read here instead of escaping
    // the coroutine.
    const Settled<> signedIn = co_await settled(std::move(signingIn));
    if (!self)
        co_return;
    if (!signedIn) {
        m_errorMessage = messageOf(signedIn.error);
    } else {
        // The entries are cleared only on success, so a failed attempt keeps them for correction.
        m_signIn->m_email.clear();
        m_signIn->m_password.clear();
    }
    setLoading(false);
}

void AccountFlowModel::signUp()
{
    if (!m_signIn->canSubmitCredentials())
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    publish();
    std::optional<QString> name;
    // An empty full name is sent as no name rather than as an empty one.
    if (!m_signIn->m_fullName.isEmpty())
        name = m_signIn->m_fullName;
    signUpTask(m_signIn->m_email, m_signIn->m_password, name);
}

QCoro::Task<> AccountFlowModel::signUpTask(QString email, QString password, std::optional<QString> fullName)
{
    QPointer<AccountFlowModel> self(this);
    QCoro::Task<bool> signingUp = m_supabase->signUp(email, password, fullName);
    const Settled<bool> signedUp = co_await settled(std::move(signingUp));
    if (!self)
        co_return;
    if (!signedUp) {
        m_errorMessage = messageOf(signedUp.error);
        setLoading(false);
        co_return;
    }
    // Set directly rather than through setLoading, so the single publish() below carries the
    // loading flag, the new pending step and the cleared fields together.
    m_isLoading = false;
    if (*signedUp) // the service asks for the address to be confirmed
        m_appState->flows()->setEmailConfirmationPending(email);
    m_signIn->m_email.clear();
    m_signIn->m_password.clear();
    m_signIn->m_fullName.clear();
    publish();
}

void AccountFlowModel::signInWithOAuth(int provider)
{
    // Ignored while an OAuth sign-in is loading, and for any provider number other than Google or
    // Apple.
    if (m_signIn->isOAuthLoading() || (provider != Google && provider != Apple))
        return;
    // The chosen provider also marks the sign-in as running; the task resets it to -1 when it
    // settles.
    m_signIn->m_oauthProvider = provider;
    m_errorMessage.clear();
    publish();
    oauthTask(provider);
}

void AccountFlowModel::cancelOAuth()
{
    if (m_signIn->isOAuthLoading())
        m_supabase->cancelOAuth();
}

QCoro::Task<> AccountFlowModel::oauthTask(int provider)
{
    QPointer<AccountFlowModel> self(this);
    // Any value other than Apple maps to Google; signInWithOAuth has already limited it to these
    // two.
    const OAuthProviderType type = provider == Apple ? OAuthProviderType::apple : OAuthProviderType::google;
    QCoro::Task<> signingIn = m_supabase->signInWithOAuth(type);
    const Settled<> signedIn = co_await settled(std::move(signingIn));
    if (!self)
        co_return;
    // A cancelled sign-in only clears the running marker, with no error shown.
    if (!signedIn && !isCancelledOAuth(signedIn.error))
        m_errorMessage = messageOf(signedIn.error);
    m_signIn->m_oauthProvider = -1;
    publish();
}

void AccountFlowModel::toggleRegistering()
{
    m_signIn->m_isRegistering = !m_signIn->m_isRegistering;
    m_errorMessage.clear();
    publish();
}

void AccountFlowModel::showForgotPasswordForm()
{
    m_signIn->m_showForgotPassword = true;
    publish();
}

void AccountFlowModel::showCodeSignIn()
{
    m_signIn->m_showPasswordlessLogin = true;
    publish();
}

// --- request screens ------------------------------------------------------------------------

void AccountFlowModel::sendLoginCode()
{
    // Guards on m_isLoading directly, so a second request while the send runs is dropped.
    if (m_signIn->m_passwordlessEmail.isEmpty() || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    sendCodeTask(false, m_signIn->m_passwordlessEmail);
}

void AccountFlowModel::sendResetCode()
{
    if (m_signIn->m_forgotPasswordEmail.isEmpty() || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    sendCodeTask(true, m_signIn->m_forgotPasswordEmail);
}

QCoro::Task<> AccountFlowModel::sendCodeTask(bool reset, QString email)
{
    QPointer<AccountFlowModel> self(this);
    // One task serves both requests: `reset` selects the recovery mail, otherwise a sign-in code
    // is sent.
    QCoro::Task<> sending = reset ? m_supabase->resetPassword(email) : m_supabase->signInWithOTP(email);
    const Settled<> sent = co_await settled(std::move(sending));
    if (!self)
        co_return;
    if (!sent) {
        m_errorMessage = messageOf(sent.error);
        setLoading(false);
        co_return;
    }
    m_isLoading = false;
    // On success the request screen closes and its address moves into the pending flow, which
    // codeStep() then turns into the matching code screen; the field is emptied.
    if (reset) {
        m_signIn->m_showForgotPassword = false;
        m_appState->flows()->setRecoveryOTPPending(email);
        m_signIn->m_forgotPasswordEmail.clear();
    } else {
        m_signIn->m_showPasswordlessLogin = false;
        m_appState->flows()->setPasswordlessLoginPending(email);
        m_signIn->m_passwordlessEmail.clear();
    }
    publish();
}

void AccountFlowModel::closeCodeSignIn()
{
    m_signIn->m_showPasswordlessLogin = false;
    m_signIn->m_passwordlessEmail.clear();
    m_errorMessage.clear();
    publish();
}

void AccountFlowModel::closeForgotPassword()
{
    m_signIn->m_showForgotPassword = false;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
}

// --- code screens ---------------------------------------------------------------------------

void AccountFlowModel::verifyCode(const QString &code)
{
    // The step and address are captured now, so the task verifies and clears the flow that was
    // current when the code was submitted.
    const CodeStep step = codeStep();
    const QString address = codeEmail();
    // Needs a pending step with an address and no verification already running.
    if (step == NoCodeStep || address.isEmpty() || m_code->m_isVerifying)
        return;
    m_code->m_isVerifying = true;
    m_isLoading = true;
    m_code->m_otpHasError = false;
    m_errorMessage.clear();
    publish();
    verifyTask(step, address, code);
}

QCoro::Task<> AccountFlowModel::verifyTask(CodeStep step, QString email, QString code)
{
    QPointer<AccountFlowModel> self(this);
    // Maps the step to the service's code type: confirmation to signup, sign-in to magiclink, and
    // the remaining case, recovery, to recovery.
    const EmailCodeType type = step == EmailConfirmationStep ? EmailCodeType::signup
        : step == SignInCodeStep                             ? EmailCodeType::magiclink
                                                             : EmailCodeType::recovery;
    QCoro::Task<> verifying = m_supabase->verifyOTP(email, code, type);
    const Settled<> verified = co_await settled(std::move(verifying));
    if (!self)
        co_return;
    m_code->m_isVerifying = false;
    m_isLoading = false;
    if (!verified) {
        if (isTransport(verified.error)) {
            // The code was never judged: keep the digits for another try.
            m_errorMessage = messageOf(verified.error);
        } else {
            // A judged failure marks the field as wrong and empties it for a fresh code.
            m_code->m_otpHasError = true;
            m_code->m_otpCode.clear();
            // With m_welcomeRules the mapped wording of messageOf is shown; otherwise every judged
            // failure shows the generic invalid-code text.
            m_errorMessage = m_welcomeRules ? messageOf(verified.error) : kInvalidCode;
        }
        publish();
        co_return;
    }
    // Clears the pending flag of the captured step, even if another step became current meanwhile.
    switch (step) {
    case EmailConfirmationStep:
        m_appState->flows()->clearEmailConfirmationPending();
        break;
    case SignInCodeStep:
        m_appState->flows()->clearPasswordlessLoginPending();
        break;
    case RecoveryStep:
        m_appState->flows()->clearRecoveryOTPPending();
        // Recovery goes on into password recovery mode, which screen() shows as the new-password
        // screen once the session is authenticated.
        m_appState->flows()->enterPasswordRecoveryMode();
        break;
    case NoCodeStep:
        break;
    }
    m_code->m_otpCode.clear();
    // The code screen's confirmation of a resend belongs to that screen only.
    m_successMessage.clear();
    publish();
}

void AccountFlowModel::resendCode()
{
    // Captured up front, as in verifyCode, so the resend goes to the flow current at the tap.
    const CodeStep step = codeStep();
    const QString address = codeEmail();
    if (step == NoCodeStep || address.isEmpty())
        return;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    resendTask(step, address);
}

QCoro::Task<> AccountFlowModel::resendTask(CodeStep step, QString email)
{
    QPointer<AccountFlowModel> self(this);
    // Each step resends by repeating its original request: the confirmation mail, a sign-in code,
    // or a password reset.
    QCoro::Task<> sending = step == EmailConfirmationStep ? m_supabase->resendConfirmation(email)
        : step == SignInCodeStep                          ? m_supabase->signInWithOTP(email)
                                                          : m_supabase->resetPassword(email);
    const Settled<> sent = co_await settled(std::move(sending));
    if (!self)
        co_return;
    if (!sent)
        m_errorMessage = messageOf(sent.error);
    else
        m_successMessage = step == EmailConfirmationStep ? kConfirmationSent : kCodeSent;
    publish();
}

void AccountFlowModel::cancelCode()
{
    // Read before any pending flag is cleared, since codeEmail() depends on the current step.
    const QString address = codeEmail();
    switch (codeStep()) {
    case EmailConfirmationStep:
        m_appState->flows()->clearEmailConfirmationPending();
        break;
    case SignInCodeStep:
        m_appState->flows()->clearPasswordlessLoginPending();
        // Cancelling a sign-in or recovery code returns to the screen that requested it; under
        // m_welcomeRules the address is filled in there again.
        m_signIn->m_showPasswordlessLogin = true;
        if (m_welcomeRules)
            m_signIn->m_passwordlessEmail = address;
        break;
    case RecoveryStep:
        m_appState->flows()->clearRecoveryOTPPending();
        m_signIn->m_showForgotPassword = true;
        if (m_welcomeRules)
            m_signIn->m_forgotPasswordEmail = address;
        break;
    case NoCodeStep:
        // Nothing pending: return without clearing or publishing anything.
        return;
    }
    m_code->m_otpCode.clear();
    m_code->m_otpHasError = false;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
}

// --- profile --------------------------------------------------------------------------------

void AccountFlowModel::loadEditedName()
{
    const auto &user = m_appState->session()->user();
    // Goes through assign so the profile form publishes only if the name actually differs.
    m_profile->assign(m_profile->m_editedName, user ? user->fullName.value_or(QString()) : QString());
}

void AccountFlowModel::startNameEdit()
{
    m_profile->m_isEditingProfile = true;
    publish();
}

void AccountFlowModel::cancelNameEdit()
{
    const auto &user = m_appState->session()->user();
    // Discards the edit by restoring the stored name, empty when signed out or unnamed.
    m_profile->m_editedName = user ? user->fullName.value_or(QString()) : QString();
    m_profile->m_isEditingProfile = false;
    publish();
}

void AccountFlowModel::saveProfileName()
{
    // An empty name would send nothing and still report success: the save waits for a name.
    if (!m_profile->canSaveName())
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    saveNameTask(m_profile->m_editedName);
}

QCoro::Task<> AccountFlowModel::saveNameTask(QString name)
{
    QPointer<AccountFlowModel> self(this);
    QCoro::Task<ProfileResponse> saving = m_prompts->updateProfile(name, std::nullopt);
    const Settled<ProfileResponse> response = co_await settled(std::move(saving));
    if (!self)
        co_return;
    if (!response) {
        m_errorMessage = messageOf(response.error);
        setLoading(false);
        co_return;
    }
    // Stores the returned name on the session's user; when signed out meanwhile nothing is stored.
    if (auto user = m_appState->session()->user()) {
        user->fullName = response->fullName;
        m_appState->session()->setUser(user);
    }
    m_profile->m_isEditingProfile = false;
    m_successMessage = QStringLiteral("Profile updated");
    m_isLoading = false;
    publish();
    // Each save bumps the generation, so only the latest save's timer clears the message: save A
    // takes generation 1, save B within two seconds takes 2, and A's timer then sees 1 ≠ 2 and
    // leaves the text alone.
    const quint64 generation = ++m_saveGeneration;
    m_clock->singleShot(2000ms, this, [this, generation] {
        // The text check also keeps any other message set in the meantime.
        if (generation == m_saveGeneration && m_successMessage == QLatin1String("Profile updated")) {
            m_successMessage.clear();
            publish();
        }
    });
}

void AccountFlowModel::signOut()
{
    // The screen follows the session's authentication signal, not this task.
    signOutTask();
}

QCoro::Task<> AccountFlowModel::signOutTask()
{
    co_await m_auth->signOut();
}

// --- passwords ------------------------------------------------------------------------------

int AccountFlowModel::characterCount(const QString &text)
{
    // toNextBoundary returns -1 at the end, so the loop counts one per grapheme: "abc" gives 3,
    // "e" with a combining accent gives 1, an empty string gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool AccountFlowModel::currentAccountHasPassword() const
{
    const auto session = m_supabase->client().currentSession();
    // With no session or user the account is treated as having a password.
    if (!session || !session->user)
        return true;
    // A non-empty providers list decides: a password exists only if "email" is among them, so
    // ["google"] gives false and ["email", "google"] true; without the list the single provider
    // field is used, defaulting to "email".
    const QJsonObject appMetadata = session->user->raw.value(QLatin1String("app_metadata")).toObject();
    const QJsonArray providers = appMetadata.value(QLatin1String("providers")).toArray();
    if (providers.isEmpty())
        return appMetadata.value(QLatin1String("provider")).toString(QStringLiteral("email"))
            == QLatin1String("email");
    return providers.contains(QJsonValue(QStringLiteral("email")));
}

void AccountFlowModel::showChangePasswordForm()
{
    m_passwordChange->m_showChangePassword = true;
    // Evaluated when the form opens and kept while it stays open; it decides which proof
    // canChangePassword() requires.
    m_passwordChange->m_accountHasPassword = currentAccountHasPassword();
    // The reauthentication state starts over on every opening, so a code from an earlier visit is
    // not reused.
    m_passwordChange->m_reauthCodeSent = false;
    m_passwordChange->m_reauthCode.clear();
    m_passwordChange->m_currentPassword.clear();
    publish();
}

void AccountFlowModel::cancelChangePassword()
{
    m_passwordChange->m_showChangePassword = false;
    m_passwordChange->m_currentPassword.clear();
    m_passwordChange->m_newPassword.clear();
    m_passwordChange->m_confirmPassword.clear();
    m_passwordChange->m_reauthCode.clear();
    m_passwordChange->m_reauthCodeSent = false;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
}

void AccountFlowModel::updatePasswordInRecovery()
{
    if (!m_passwordChange->isPasswordValid() || m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    recoveryPasswordTask(m_passwordChange->m_newPassword);
}

QCoro::Task<> AccountFlowModel::recoveryPasswordTask(QString password)
{
    QPointer<AccountFlowModel> self(this);
    QCoro::Task<> updating = m_supabase->updatePassword(password);
    const Settled<> updated = co_await settled(std::move(updating));
    if (!self)
        co_return;
    if (!updated) {
        m_errorMessage = messageOf(updated.error);
        setLoading(false);
        co_return;
    }
    // `true` marks recovery, so the delayed step leaves recovery mode instead of closing the
    // change form.
    passwordSucceeded(QStringLiteral("Password updated successfully!"), true);
}

void AccountFlowModel::changePassword()
{
    if (!m_passwordChange->canChangePassword())
        return;
    // Read now from the session user; the password check uses it as the account's address.
    const QString email = m_profile->userEmail();
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    changePasswordTask(email,
        m_passwordChange->m_accountHasPassword ? m_passwordChange->m_currentPassword
                                               : m_passwordChange->m_reauthCode,
        m_passwordChange->m_accountHasPassword, m_passwordChange->m_newPassword);
}

QCoro::Task<> AccountFlowModel::changePasswordTask(
    QString email, QString proof, bool byPassword, QString password)
{
    QPointer<AccountFlowModel> self(this);
    Settled<> changed;
    // Without a password there is nothing to check first: the reauthentication code is sent along
    // with the update.
    bool proven = !byPassword;
    if (byPassword) {
        QCoro::Task<> checking = m_supabase->checkPassword(email, proof);
        changed = co_await settled(std::move(checking));
        if (!self)
            co_return;
        // A failed check keeps its error in `changed` and skips the update.
        proven = changed.ok();
    }
    if (proven) {
        // Proven by the current password, or by the e-mailed code sent along as the nonce.
        const QString nonce = byPassword ? QString() : proof;
        QCoro::Task<> updating = m_supabase->updatePassword(password, nonce);
        changed = co_await settled(std::move(updating));
        if (!self)
            co_return;
    }
    if (!changed) {
        // Only a rejection of the password check becomes the wrong-password text; a failed update,
        // or a check that failed by transport or rate limit, keeps messageOf's wording.
        m_errorMessage
            = !proven && isRejection(changed.error) ? kWrongCurrentPassword : messageOf(changed.error);
        setLoading(false);
        co_return;
    }
    // The proofs are cleared only on success, so a failed attempt keeps them for another try.
    m_passwordChange->m_currentPassword.clear();
    m_passwordChange->m_reauthCode.clear();
    m_passwordChange->m_reauthCodeSent = false;
    passwordSucceeded(QStringLiteral("Password changed successfully!"), false);
}

void AccountFlowModel::passwordSucceeded(const QString &message, bool recovery)
{
    m_successMessage = message;
    m_isLoading = false;
    m_passwordChange->m_newPassword.clear();
    m_passwordChange->m_confirmPassword.clear();
    publish();
    // After 1.5 seconds recovery leaves recovery mode with its success text left as is; otherwise
    // the change form closes and the message is cleared.
    m_clock->singleShot(1500ms, this, [this, recovery] {
        if (recovery) {
            m_appState->flows()->exitPasswordRecoveryMode();
            return;
        }
        m_passwordChange->m_showChangePassword = false;
        m_successMessage.clear();
        publish();
    });
}

void AccountFlowModel::sendReauthenticationCode()
{
    if (m_isLoading)
        return;
    m_isLoading = true;
    m_errorMessage.clear();
    m_successMessage.clear();
    publish();
    reauthenticateTask();
}

QCoro::Task<> AccountFlowModel::reauthenticateTask()
{
    QPointer<AccountFlowModel> self(this);
    QCoro::Task<> sending = m_supabase->reauthenticate();
    const Settled<> sent = co_await settled(std::move(sending));
    if (!self)
        co_return;
    if (!sent) {
        m_errorMessage = messageOf(sent.error);
    } else {
        // Switches the form to code entry and reuses the code-sent text as its confirmation.
        m_passwordChange->m_reauthCodeSent = true;
        m_successMessage = kCodeSent;
    }
    setLoading(false);
}
