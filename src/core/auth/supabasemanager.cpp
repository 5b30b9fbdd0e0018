/*
 * Keeps the app's authentication state in step with an AuthClient it owns: a listener coroutine
 * takes one client event at a time and updates the access token, the signed-in flag and the
 * session sink, then loads the user profile through the APIClient. Activation, wake and API
 * requests trigger token refreshes; refreshSessionSafe lets concurrent callers share one refresh
 * by parking them on OneShot waiters. m_listenerGeneration ends stale listener loops, and
 * m_sessionGeneration lets profile results from an earlier sign-in be dropped. The account
 * operations (sign-up, email codes, passwords, OAuth through a WebAuthenticator) forward to the
 * client.
 */
#include "core/auth/supabasemanager.h"

#include "core/apiclient.h"
#include "core/auth/oneshot.h"
#include "core/settled.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/webauthenticator.h"

namespace {

// Debug lines come with every activation, wake or refresh.
constexpr LogTag supabaseManagerLog { "SupabaseManager", lcAuth };

QString seconds(double remaining)
{
    // Example: 59.9 gives "59" and -0.5 gives "0".
    return QString::number(qint64(remaining)); // whole seconds, truncated toward zero
}

bool isAuthoritative(std::exception_ptr error)
{
    try {
        // Rethrowing is how the exception's type is inspected; anything that is not an
        // AuthClientError counts as not authoritative, so the session is kept.
        std::rethrow_exception(error);
    } catch (const AuthClientError &e) {
        return e.isAuthoritativeRejection();
    } catch (...) {
        return false;
    }
}

// The backend refused the profile for this user even after the client's own refresh and
// retry. Anything else (offline, 5xx, a garbled answer) may pass next time.
bool isProfileRefusal(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &e) {
        // Only the unauthorized kind counts; other APIError kinds and other exceptions return
        // false.
        return e.kind() == APIError::Kind::unauthorized;
    } catch (...) {
        return false;
    }
}

} // namespace

QString AuthError::message() const
{
    switch (m_kind) {
    case Kind::oauthCancelled:
        return QStringLiteral("Sign in was cancelled");
    case Kind::oauthNoCallback:
        return QStringLiteral("No response from authentication provider");
    case Kind::oauthSessionFailed:
        return QStringLiteral("Failed to start authentication session");
    case Kind::sessionNotFound:
        return QStringLiteral("No active session. Please sign in.");
    case Kind::unsupportedLinkType:
        return QStringLiteral("Unsupported link type");
    }
    // Reached only for a kind outside the listed enumerators.
    return {};
}

QString oauthProviderName(OAuthProviderType provider)
{
    // Every provider other than google maps to "apple".
    return provider == OAuthProviderType::google ? QStringLiteral("google") : QStringLiteral("apple");
}

QString emailCodeTypeValue(EmailCodeType type)
{
    switch (type) {
    case EmailCodeType::signup:
        return QStringLiteral("signup");
    case EmailCodeType::invite:
        return QStringLiteral("invite");
    case EmailCodeType::magiclink:
        return QStringLiteral("magiclink");
    case EmailCodeType::recovery:
        return QStringLiteral("recovery");
    case EmailCodeType::emailChange:
        return QStringLiteral("email_change");
    case EmailCodeType::email:
        return QStringLiteral("email");
    }
    return {};
}

std::optional<EmailCodeType> emailCodeTypeFromText(const QString &text)
{
    // Lower-casing makes "EMAIL_CHANGE" match emailChange; text matching no type gives nullopt.
    const QString lower = text.toLower();
    for (EmailCodeType t : { EmailCodeType::signup, EmailCodeType::invite, EmailCodeType::magiclink,
             EmailCodeType::recovery, EmailCodeType::emailChange, EmailCodeType::email }) {
        if (emailCodeTypeValue(t) == lower)
            return t;
    }
    return std::nullopt;
}

SupabaseManager::SupabaseManager(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_client(std::make_unique<AuthClient>(deps.client))
    , m_api(deps.api)
    , m_state(deps.state)
    , m_webAuth(deps.webAuth)
    , m_clock(deps.client.clock)
{
    // The API client calls refreshSessionSafe through this lambda when it needs a new token; the
    // lambda captures this, which is why the destructor clears it.
    if (m_api)
        m_api->setRefresher([this] { return refreshSessionSafe(); });
    // The flag is read and reset when a SignedOut or UserDeleted event arrives, so sessionRefused
    // is emitted only for a sign-out that followed such a refusal.
    connect(m_client.get(), &AuthClient::sessionRefused, this, [this] { m_sessionRefused = true; });
}

SupabaseManager::~SupabaseManager()
{
    stopAuthListener();
    // The client may outlive us (the application destroys its members in reverse order).
    if (m_api)
        m_api->setRefresher({});
}

// --- listener -------------------------------------------------------------------------------

void SupabaseManager::startAuthListener()
{
    // Stopping first invalidates any running loop, and the new loop gets a generation of its own,
    // so only the newest loop keeps taking events.
    stopAuthListener();
    m_listening = true;
    listen(++m_listenerGeneration);
}

void SupabaseManager::stopAuthListener()
{
    if (!m_listening)
        return;
    m_listening = false;
    ++m_listenerGeneration;
    // Wakes a loop blocked in waitForEvent so it sees the changed generation and returns.
    m_client->interruptEventWait();
}

QCoro::Task<> SupabaseManager::listen(quint64 generation)
{
    QPointer<SupabaseManager> self(this);
    co_await m_client->initialize();
    // Comparing with the generation captured at start lets a stop or restart end this loop without
    // touching the new one.
    while (self && generation == m_listenerGeneration) {
        co_await m_client->waitForEvent();
        if (!self || generation != m_listenerGeneration)
            co_return;
        // A wake-up without a pending event goes back to waiting.
        if (!m_client->hasPendingEvent())
            continue;
        const AuthStateChange change = m_client->takeEvent();
        // The next event is taken only when this one, with its refresh or profile load, is done.
        co_await handleAuthEvent(change.event, change.session);
    }
}

// --- events ---------------------------------------------------------------------------------

void SupabaseManager::storeToken(const QString &token)
{
    m_accessToken = token;
    emit accessTokenChanged();
    // The API client gets the token too, so later requests carry it.
    if (m_api)
        m_api->setAccessToken(token);
}

void SupabaseManager::setAuthenticated(bool value)
{
    // Only a real change emits, so repeated sign-ins or sign-outs do not repeat
    // isAuthenticatedChanged.
    if (m_isAuthenticated == value)
        return;
    m_isAuthenticated = value;
    emit isAuthenticatedChanged();
}

void SupabaseManager::clearLocally()
{
    m_accessToken.reset();
    emit accessTokenChanged();
    if (m_api)
        m_api->setAccessToken(std::nullopt);
    setAuthenticated(false);
    m_profileLoaded = false;
    // Bumping the session generation makes a profile load still in flight drop its result.
    ++m_sessionGeneration;
    m_state->clearUserData(true);
    // setUser takes effect a turn later while clearUserData acts at once: a user posted by a
    // profile load that finished just before must not come back after the sign-out.
    m_state->setUser(std::nullopt);
}

QCoro::Task<> SupabaseManager::signInLocally()
{
    m_state->clearUserData(false);
    setAuthenticated(true);
    m_profileLoaded = false;
    // As in clearLocally, a profile load started for an earlier session will not post its user.
    ++m_sessionGeneration;
    co_await loadUserProfile();
}

QCoro::Task<> SupabaseManager::handleAuthEvent(AuthEvent event, std::optional<AuthSession> session)
{
    supabaseManagerLog.info(QStringLiteral("Auth event: ") + authEventName(event));
    switch (event) {
    case AuthEvent::InitialSession:
        // No stored session is handled as signed out locally.
        if (!session) {
            supabaseManagerLog.info(u"No initial session found");
            clearLocally();
        } else {
            co_await handleInitialSession(*session);
        }
        break;
    case AuthEvent::PasswordRecovery:
        supabaseManagerLog.info(u"Password recovery mode activated");
        m_state->enterPasswordRecoveryMode();
        break;
    case AuthEvent::SignedIn:
        if (session) {
            storeToken(session->accessToken);
            co_await signInLocally();
        }
        break;
    case AuthEvent::SignedOut:
    case AuthEvent::UserDeleted:
        clearLocally();
        // std::exchange reads and resets the flag in one step, so a later ordinary sign-out does
        // not emit again.
        if (std::exchange(m_sessionRefused, false)) {
            supabaseManagerLog.info(u"The service refused the session: sign in again");
            emit sessionRefused();
        }
        break;
    case AuthEvent::TokenRefreshed:
        if (session) {
            storeToken(session->accessToken);
            supabaseManagerLog.info(u"Token refreshed successfully");
            // A profile load that failed for any reason but a refusal is repeated with the
            // fresh token; a refused one would be refused again, refresh after refresh.
            if (!m_profileRefused)
                co_await retryProfileIfNeeded();
        }
        break;
    case AuthEvent::UserUpdated:
        co_await loadUserProfile();
        break;
    case AuthEvent::MfaChallengeVerified:
        break;
    }
}

QCoro::Task<> SupabaseManager::handleInitialSession(AuthSession session)
{
    QPointer<SupabaseManager> self(this);
    const double remaining = session.remainingSeconds(m_clock->now());
    supabaseManagerLog.info(QStringLiteral("Initial session loaded, expires at: ")
        + QDateTime::fromMSecsSinceEpoch(qint64(session.expiresAt * 1000), Qt::UTC).toString(Qt::ISODate));
    supabaseManagerLog.debug(
        QStringLiteral("Token expires in: ") + seconds(remaining) + QStringLiteral(" seconds"));
    // An unexpired token is used without a refresh. Example: expiresAt 1000 and now 999.5 give 0.5
    // remaining, so the user is signed in directly.
    if (remaining >= 0) {
        storeToken(session.accessToken);
        co_await signInLocally();
        co_return;
    }

    supabaseManagerLog.info(u"Initial session expired, attempting refresh...");
    QCoro::Task<> refreshing = refreshTokenAndSync();
    const Settled<> refreshed = co_await settled(std::move(refreshing));
    if (!self)
        co_return;
    if (refreshed) {
        supabaseManagerLog.info(u"Expired session refreshed successfully");
        co_await signInLocally();
        co_return;
    }
    // Only an authoritative rejection (NoSession or a non-transient 4xx) drops the session.
    if (!isAuthoritative(refreshed.error)) {
        // Offline or a service failure: the refresh token may still be good. Keep the session
        // and let activation, wake or the next request try again.
        supabaseManagerLog.warning(QStringLiteral("Expired session could not be refreshed now, keeping it: ")
            + refreshed.description());
        storeToken(session.accessToken);
        co_await signInLocally();
        co_return;
    }
    supabaseManagerLog.info(u"Expired session unrefreshable, clearing stale keychain data");
    clearLocally();
    // The local session is gone either way; the service revocation is best effort.
    QCoro::Task<> signingOut = m_client->signOut();
    co_await settled(std::move(signingOut));
}

QCoro::Task<> SupabaseManager::loadUserProfile()
{
    QPointer<SupabaseManager> self(this);
    // The generation is captured before the await and compared after it to detect a sign-out or
    // new sign-in meanwhile.
    const quint64 generation = m_sessionGeneration;
    // While set, retryProfileIfNeeded does not start a second load.
    m_profileLoading = true;
    QCoro::Task<User> loading
        = m_api->request<User>(QStringLiteral("/api/v1/profile"), HTTPMethod::GET, std::nullopt, true, true);
    const Settled<User> user = co_await settled(std::move(loading));
    if (!self)
        co_return;
    m_profileLoading = false;
    if (!user) {
        supabaseManagerLog.warning(QStringLiteral("Failed to load user profile: ") + user.description());
        // Remembering a refusal stops TokenRefreshed from retrying a load that would be refused
        // again.
        m_profileRefused = isProfileRefusal(user.error);
        // Still signed in, only the service cannot be reached: that, not "sign in", is what
        // a request is told meanwhile.
        if (generation == m_sessionGeneration)
            m_state->setAccountUnreachable(m_profileRefused ? QString() : user.message());
        co_return;
    }
    m_profileRefused = false;
    // m_profileRefused is already cleared above even when the result itself is dropped here.
    if (generation != m_sessionGeneration)
        co_return; // signed out (or in as someone else) meanwhile
    m_profileLoaded = true;
    m_state->setUser(user.value);
}

QCoro::Task<> SupabaseManager::retryProfileIfNeeded()
{
    const auto session = m_client->currentSession();
    // Nothing is done without a session, once the profile is loaded, or while a load is running.
    if (!session || m_profileLoaded || m_profileLoading)
        co_return;
    supabaseManagerLog.info(u"Session without a loaded profile, loading it again");
    // If the client holds a session but the manager is not marked signed in, the full sign-in path
    // runs, which also loads the profile.
    if (!m_isAuthenticated) {
        storeToken(session->accessToken);
        co_await signInLocally();
    } else {
        co_await loadUserProfile();
    }
}

// --- activation, wake, refresh ------------------------------------------------------------

QCoro::Task<> SupabaseManager::validateToken()
{
    const auto session = m_client->currentSession();
    // Callers such as handleAppDidBecomeActive receive this through settled() and only log it.
    if (!session)
        throw AuthError(AuthError::Kind::sessionNotFound);
    const double remaining = session->remainingSeconds(m_clock->now());
    // Refreshes when fewer than kRefreshThresholdSeconds remain, including a token already expired
    // (negative remaining).
    if (remaining < kRefreshThresholdSeconds) {
        supabaseManagerLog.info(QStringLiteral("Proactive token refresh (expires in ") + seconds(remaining)
            + QStringLiteral("s)"));
        co_await refreshTokenAndSync();
    }
}

QCoro::Task<> SupabaseManager::handleAppDidBecomeActive()
{
    QPointer<SupabaseManager> self(this);
    supabaseManagerLog.debug(u"App became active - checking token validity");
    QCoro::Task<> validating = validateToken();
    const Settled<> validated = co_await settled(std::move(validating));
    // Signed out, this fails on every activation (every focus change): detail, too.
    if (!validated)
        supabaseManagerLog.debug(
            QStringLiteral("Token validation on active failed: ") + validated.description());
    if (!self)
        co_return;
    // Auto refresh is restarted even when validation failed.
    m_client->startAutoRefresh();
    co_await retryProfileIfNeeded();
}

QCoro::Task<> SupabaseManager::reloadAccount()
{
    co_await retryProfileIfNeeded();
}

QCoro::Task<> SupabaseManager::handleWakeFromSleep()
{
    QPointer<SupabaseManager> self(this);
    supabaseManagerLog.info(u"Wake from sleep - restarting auto refresh");
    m_client->startAutoRefresh();
    const auto session = m_client->currentSession();
    if (!session) {
        supabaseManagerLog.info(u"No session after wake");
        co_return;
    }
    const double remaining = session->remainingSeconds(m_clock->now());
    supabaseManagerLog.debug(
        QStringLiteral("Token expires in ") + seconds(remaining) + QStringLiteral(" seconds"));
    // Same threshold as validateToken: an expired or nearly expired token is refreshed before the
    // profile retry.
    if (remaining < kRefreshThresholdSeconds) {
        supabaseManagerLog.info(u"Token expired or expiring soon, refreshing immediately...");
        QCoro::Task<> refreshing = refreshTokenAndSync();
        const Settled<> refreshed = co_await settled(std::move(refreshing));
        if (refreshed)
            supabaseManagerLog.info(u"Token refreshed successfully after wake");
        else
            supabaseManagerLog.warning(QStringLiteral("Wake refresh failed: ") + refreshed.description());
        // Members are used only after checking that the manager survived the refresh.
        if (!self)
            co_return;
    }
    co_await retryProfileIfNeeded();
}

void SupabaseManager::handleAppWillResignActive()
{
    supabaseManagerLog.debug(u"App will resign active - keeping auto refresh running");
}

QCoro::Task<> SupabaseManager::refreshTokenAndSync()
{
    QPointer<SupabaseManager> self(this);
    // A failed refresh throws to the caller before anything is stored; the token is stored only on
    // success.
    const AuthSession session = co_await m_client->refreshSession();
    if (!self)
        co_return;
    storeToken(session.accessToken);
    supabaseManagerLog.debug(u"Token refreshed and synced immediately");
}

QCoro::Task<> SupabaseManager::refreshSessionSafe()
{
    // While a refresh runs, later callers do not start another: each parks on a OneShot and
    // finishes when the leading refresh resolves it.
    if (m_isRefreshing) {
        supabaseManagerLog.debug(u"Refresh already in progress, waiting...");
        auto waiter = std::make_shared<OneShot>();
        m_refreshContinuations.append(waiter);
        // The shared_ptr keeps the OneShot alive for this waiter even after the list below is
        // emptied.
        co_await OneShot::wait(waiter);
        co_return;
    }
    QPointer<SupabaseManager> self(this);
    m_isRefreshing = true;
    supabaseManagerLog.debug(u"Starting safe token refresh");
    QCoro::Task<AuthSession> refreshing = m_client->refreshSession();
    const Settled<AuthSession> refreshed = co_await settled(std::move(refreshing));
    const std::exception_ptr error = refreshed.error;
    // If the manager was destroyed, its waiter list can no longer be reached; only this caller
    // gets the error.
    if (!self) {
        if (error)
            std::rethrow_exception(error);
        co_return;
    }
    if (!error) {
        storeToken(refreshed->accessToken);
        // The flag is cleared before waiters resume, so a refresh requested once they run starts
        // anew.
        m_isRefreshing = false;
        supabaseManagerLog.debug(QStringLiteral("Safe refresh completed, notifying %1 waiters")
                                     .arg(m_refreshContinuations.size()));
        // std::exchange empties the list before resuming, so a waiter added during the loop goes
        // to the new list.
        const auto waiters = std::exchange(m_refreshContinuations, {});
        for (const auto &w : waiters)
            w->resume();
        co_return;
    }
    m_isRefreshing = false;
    supabaseManagerLog.warning(QStringLiteral("Safe refresh failed: ") + refreshed.description());
    const auto waiters = std::exchange(m_refreshContinuations, {});
    for (const auto &w : waiters)
        w->resumeWithError(error);
    // The leading caller gets the same error its waiters received.
    std::rethrow_exception(error);
}

// --- account operations ---------------------------------------------------------------------

QCoro::Task<bool> SupabaseManager::signUp(QString email, QString password, std::optional<QString> fullName)
{
    std::optional<QJsonObject> metadata;
    if (fullName)
        metadata = QJsonObject { { QStringLiteral("full_name"), *fullName } };
    const AuthClient::SignUpResult result
        = co_await m_client->signUp(email, password, metadata, redirect::confirm);
    // True when the client returned no session with the sign-up.
    co_return !result.session.has_value();
}

QCoro::Task<> SupabaseManager::verifyOTP(QString email, QString token, EmailCodeType type)
{
    co_await m_client->verifyOtp(email, token, emailCodeTypeValue(type));
}

QCoro::Task<> SupabaseManager::verifyOTP(QString tokenHash, QString type, bool replaceSession)
{
    // The link's type is matched case-insensitively; an unknown type throws before any request is
    // made.
    const auto codeType = emailCodeTypeFromText(type);
    if (!codeType)
        throw AuthError(AuthError::Kind::unsupportedLinkType);
    // The type is passed back through emailCodeTypeValue, so the client gets the lower-case form.
    co_await m_client->verifyTokenHash(tokenHash, emailCodeTypeValue(*codeType), replaceSession);
}

QCoro::Task<> SupabaseManager::resendConfirmation(QString email)
{
    co_await m_client->resend(email, QStringLiteral("signup"), redirect::confirm);
}

QCoro::Task<> SupabaseManager::signInWithOTP(QString email)
{
    co_await m_client->signInWithOtp(email, redirect::callback, false);
}

QCoro::Task<> SupabaseManager::resetPassword(QString email)
{
    co_await m_client->resetPasswordForEmail(email, redirect::recovery);
}

QCoro::Task<> SupabaseManager::updatePassword(QString newPassword, QString nonce)
{
    QPointer<SupabaseManager> self(this);
    co_await m_client->updatePassword(newPassword, nonce);
    // Recovery mode is left only when the update succeeded and the manager still exists.
    if (self)
        m_state->exitPasswordRecoveryMode();
}

QCoro::Task<> SupabaseManager::reauthenticate()
{
    co_await m_client->reauthenticate();
}

QCoro::Task<> SupabaseManager::checkPassword(QString email, QString password)
{
    co_await m_client->checkPassword(email, password);
}

void SupabaseManager::cancelOAuth()
{
    if (m_webAuth)
        m_webAuth->cancel();
}

QCoro::Task<> SupabaseManager::signInWithOAuth(OAuthProviderType provider)
{
    QPointer<SupabaseManager> self(this);
    const QUrl authorizeUrl
        = co_await m_client->authorizeUrl(oauthProviderName(provider), redirect::callback);
    if (!self)
        co_return;
    // A QPointer lets the timer lambda and the code after the await see whether the authenticator
    // was destroyed.
    QPointer<WebAuthenticator> webAuth = m_webAuth;
    if (!webAuth)
        throw AuthError(AuthError::Kind::oauthSessionFailed);

    // The service forgets the flow after five minutes; stop waiting for the browser then, and say
    // so (a browser that never opened leaves the user nothing else to go by).
    auto timeoutContext = std::make_unique<QObject>();
    // The lambda captures webAuth and this shared flag by value, so the timeout does not depend on
    // the manager.
    auto timedOut = std::make_shared<bool>(false);
    m_clock->singleShot(kOAuthTimeout, timeoutContext.get(), [webAuth, timedOut] {
        *timedOut = true;
        if (webAuth)
            webAuth->cancel();
    });
    QUrl callback;
    std::optional<AuthError::Kind> failure;
    try {
        callback = co_await webAuth->authenticate(authorizeUrl, redirect::scheme);
    } catch (const WebAuthError &e) {
        // Only Cancelled maps to oauthCancelled; any other WebAuthError reason becomes
        // oauthSessionFailed, and other exception types are not caught here.
        failure = e.reason() == WebAuthError::Reason::Cancelled ? AuthError::Kind::oauthCancelled
                                                                : AuthError::Kind::oauthSessionFailed;
    }
    timeoutContext.reset();
    // A cancellation caused by the timeout is reported as no callback rather than as a
    // cancellation by the user.
    if (failure && *timedOut)
        throw AuthError(AuthError::Kind::oauthNoCallback);
    if (failure)
        throw AuthError(*failure);
    if (!self)
        co_return;
    // An empty callback URL also counts as no response from the provider.
    if (callback.isEmpty())
        throw AuthError(AuthError::Kind::oauthNoCallback);
    // The user asked for this sign-in just now: it may take the place of a session.
    co_await m_client->sessionFromUrl(callback, true);
}
