#pragma once

#include "core/auth/authclient.h"
#include "core/errors.h"
#include "core/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class APIClient;
class Clock;
class OneShot;
class WebAuthenticator;

// What the session manager changes in the shared application state. AppState implements it
// through a small adapter; tests record the calls.
class SessionSink
{
public:
    virtual ~SessionSink() = default;
    virtual void setUser(std::optional<User> user) = 0;
    virtual void clearUserData(bool resetAuth) = 0;
    virtual void enterPasswordRecoveryMode() = 0;
    virtual void exitPasswordRecoveryMode() = 0;
    // A session is held but its account could not be loaded, and why (the service's failure,
    // in words for the user); empty once it is loaded or the session is gone.
    virtual void setAccountUnreachable(const QString &why) { Q_UNUSED(why); }
};

class AuthError : public CorvelleError
{
public:
    enum class Kind {
        oauthCancelled,
        oauthNoCallback,
        oauthSessionFailed,
        sessionNotFound,
        unsupportedLinkType
    };
    explicit AuthError(Kind kind)
        : m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    QString message() const override;
    QString description() const override { return message(); }

private:
    Kind m_kind;
};

enum class OAuthProviderType { google, apple };
QString oauthProviderName(OAuthProviderType provider);

// The kind of an e-mailed code or link, as the service names it.
enum class EmailCodeType { signup, invite, magiclink, recovery, emailChange, email };
QString emailCodeTypeValue(EmailCodeType type);
// Case-insensitive; nullopt for an unknown or empty text.
std::optional<EmailCodeType> emailCodeTypeFromText(const QString &text);

namespace redirect {
inline const QString callback = QStringLiteral("tamberlo://auth/callback");
inline const QString confirm = QStringLiteral("tamberlo://auth/confirm");
inline const QString recovery = QStringLiteral("tamberlo://auth/recovery");
inline const QString scheme = QStringLiteral("tamberlo");
} // namespace redirect

// Owns the authentication client; turns its session events into the signed-in state, keeps
// the backend client's token current and offers it a single-flight refresh after a 401.
class SupabaseManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString accessToken READ accessTokenText NOTIFY accessTokenChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)

public:
    using AuthError = ::AuthError;
    using OAuthProviderType = ::OAuthProviderType;

    static constexpr int kRefreshThresholdSeconds = 300;
    static constexpr std::chrono::minutes kOAuthTimeout { 5 };

    struct Dependencies
    {
        AuthClientOptions client;
        APIClient *api = nullptr;
        SessionSink *state = nullptr;
        WebAuthenticator *webAuth = nullptr; // may be null: OAuth then fails to start
    };

    explicit SupabaseManager(Dependencies deps, QObject *parent = nullptr);
    ~SupabaseManager() override;

    AuthClient &client() { return *m_client; }
    std::optional<QString> accessToken() const { return m_accessToken; }
    QString accessTokenText() const { return m_accessToken.value_or(QString()); }
    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isListening() const { return m_listening; }

    void startAuthListener();
    void stopAuthListener();
    QCoro::Task<> handleAuthEvent(AuthEvent event, std::optional<AuthSession> session);
    QCoro::Task<> loadUserProfile();
    QCoro::Task<> handleAppDidBecomeActive();
    // Loads the held session's profile if it is missing (the service could not be reached).
    QCoro::Task<> reloadAccount();
    QCoro::Task<> handleWakeFromSleep();
    void handleAppWillResignActive();
    QCoro::Task<> validateToken();
    QCoro::Task<> refreshTokenAndSync();
    QCoro::Task<> refreshSessionSafe();

    // Account operations. None signs in locally: a session arrives through the events.
    QCoro::Task<bool> signUp(QString email, QString password, std::optional<QString> fullName);
    QCoro::Task<> verifyOTP(QString email, QString token, EmailCodeType type);
    // A link's token hash; `replaceSession` as for AuthClient::verifyTokenHash.
    QCoro::Task<> verifyOTP(QString tokenHash, QString type, bool replaceSession = false);
    QCoro::Task<> resendConfirmation(QString email);
    QCoro::Task<> signInWithOTP(QString email);
    QCoro::Task<> resetPassword(QString email);
    // `nonce`: a reauthentication code (see reauthenticate); empty for none.
    QCoro::Task<> updatePassword(QString newPassword, QString nonce = {});
    // Mails the signed-in user a code that proves them for a password change.
    QCoro::Task<> reauthenticate();
    // Fails with the client's error when `password` does not open the account; the current
    // session stays as it is.
    QCoro::Task<> checkPassword(QString email, QString password);
    // Stops waiting for the browser of a running provider sign-in (which then ends as cancelled).
    void cancelOAuth();
    QCoro::Task<> signInWithOAuth(OAuthProviderType provider);

signals:
    void accessTokenChanged();
    void isAuthenticatedChanged();
    // Signed out because the service refused the session (not by the user): they must sign in
    // again. Sent once the sign-out has taken effect.
    void sessionRefused();

private:
    QCoro::Task<> listen(quint64 generation);
    QCoro::Task<> handleInitialSession(AuthSession session);
    QCoro::Task<> signInLocally();
    QCoro::Task<> retryProfileIfNeeded();
    void storeToken(const QString &token);
    void clearLocally();
    void setAuthenticated(bool value);

    std::unique_ptr<AuthClient> m_client;
    APIClient *m_api;
    SessionSink *m_state;
    QPointer<WebAuthenticator> m_webAuth;
    Clock *m_clock;

    std::optional<QString> m_accessToken;
    bool m_isAuthenticated = false;
    bool m_listening = false;
    quint64 m_listenerGeneration = 0;
    bool m_isRefreshing = false;
    QList<std::shared_ptr<OneShot>> m_refreshContinuations;
    // Profile bookkeeping: loaded for the current session, a load running, and a counter that
    // makes a load started before a sign-out drop its answer.
    bool m_profileLoaded = false;
    bool m_profileLoading = false;
    bool m_profileRefused = false; // the last load was refused: a fresh token changes nothing
    bool m_sessionRefused = false; // the sign-out about to be handled is the service's
    quint64 m_sessionGeneration = 0;
};
