#pragma once

#include "core/auth/authtypes.h"
#include "core/inflightreplies.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <memory>

class Clock;
class OneShot;
class SecureStorage;
class Timer;

struct AuthClientOptions
{
    QUrl serviceUrl; // origin; the API lives under /auth/v1
    QString publicKey;
    SecureStorage *storage = nullptr;
    Clock *clock = nullptr;
    bool autoRefresh = true;
    std::chrono::milliseconds requestTimeout { 30000 };
    // The most bytes an answer may have (a session, a user), and an error answer.
    qint64 answerLimit = 4 * 1024 * 1024;
    qint64 errorLimit = 64 * 1024;
    // Used when given (it must outlive the client), else the client's own.
    QNetworkAccessManager *network = nullptr;
};

// Our client of the hosted authentication service's REST API. It keeps the session in secure
// storage, refreshes it ahead of expiry, runs the PKCE bookkeeping for e-mailed links and
// OAuth, and reports session changes, in order, to one listener (the initial session first).
// Main thread only; every operation is a coroutine. A request still under way when the client
// is destroyed fails as a Transport error.
class AuthClient : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kStorageService = "com.tamberlow.supabase.auth";
    static constexpr auto kSessionAccount = "session";
    static constexpr auto kFlowAccount = "pkce-flow";
    // Refresh when fewer seconds than this remain; the tick is a third of it.
    static constexpr int kRefreshMarginSeconds = 90;
    // How long a started sign-in waits for its link. The service forgets an OAuth flow after
    // five minutes; an e-mailed link is usually opened within the hour it stays valid.
    static constexpr std::chrono::minutes kOAuthFlowLifetime { 5 };
    static constexpr std::chrono::minutes kEmailFlowLifetime { 60 };
    static constexpr std::chrono::milliseconds kAutoRefreshTick { 30000 };

    struct SignUpResult
    {
        std::optional<AuthSession> session; // present when the account is usable at once
        std::optional<AuthUser> user;
    };

    explicit AuthClient(AuthClientOptions options, QObject *parent = nullptr);
    ~AuthClient() override;

    // Loads the stored session once and queues the initial-session event with it (even when
    // it has expired). Every other operation waits for this first.
    QCoro::Task<> initialize();

    // The session held locally; no network traffic.
    std::optional<AuthSession> currentSession() const { return m_session; }

    // Session events. One listener: waitForEvent() returns when an event is queued, when
    // interruptEventWait() is called or when the client is destroyed; takeEvent() removes the
    // oldest.
    bool hasPendingEvent() const { return !m_events.isEmpty(); }
    AuthStateChange takeEvent();
    QCoro::Task<> waitForEvent();
    void interruptEventWait();

    QCoro::Task<AuthSession> signInWithPassword(QString email, QString password);
    QCoro::Task<SignUpResult> signUp(
        QString email, QString password, std::optional<QJsonObject> metadata, QString redirectTo);
    QCoro::Task<> signInWithOtp(QString email, QString redirectTo, bool createUser);
    // `type` is a service value: signup, invite, magiclink, recovery, email_change, email.
    QCoro::Task<> verifyOtp(QString email, QString token, QString type);
    // Only for a link of a flow this client started and still holds, for the address that
    // flow was started with. See sessionFromUrl for `replaceSession`.
    QCoro::Task<> verifyTokenHash(QString tokenHash, QString type, bool replaceSession = false);
    QCoro::Task<> resend(QString email, QString type, QString redirectTo);
    QCoro::Task<> resetPasswordForEmail(QString email, QString redirectTo);
    QCoro::Task<AuthUser> getUser();
    // `nonce`: the code of a reauthentication e-mail, for an account that must prove itself
    // that way; empty to send none.
    QCoro::Task<AuthUser> updatePassword(QString password, QString nonce = {});
    // Mails the signed-in user a code to pass as updatePassword's nonce.
    QCoro::Task<> reauthenticate();
    // Proves that `password` opens the account without touching the held session: the session
    // the check opens at the service is revoked again at once. Fails like signInWithPassword.
    QCoro::Task<> checkPassword(QString email, QString password);
    // Removes the local session and stops automatic refresh whatever the service answers,
    // then revokes at the service (scope "global"); a failed revocation is thrown afterwards.
    QCoro::Task<> signOut();
    // Refreshes with the held refresh token; concurrent calls share one request. An
    // authoritative rejection removes the session and reports signed-out.
    QCoro::Task<AuthSession> refreshSession();
    // Refuses an empty token before any request.
    QCoro::Task<AuthSession> setSession(QString accessToken, QString refreshToken);
    // The provider's authorize URL at the service, with a fresh PKCE challenge.
    QCoro::Task<QUrl> authorizeUrl(QString provider, QString redirectTo);
    // Completes a flow from the URL it ended on: its `code`, exchanged with the flow's verifier,
    // or the service's error params. Every flow this client starts is PKCE, so a link carrying
    // a token pair instead is refused like one nobody asked for. While a session is held, a link
    // that would sign in fails as ReplacesSession before any request, unless `replaceSession`
    // says the user agreed to end that session.
    QCoro::Task<AuthSession> sessionFromUrl(QUrl url, bool replaceSession = false);

    void startAutoRefresh();
    void stopAutoRefresh();
    bool isAutoRefreshRunning() const;

signals:
    void eventQueued();
    void initialized();
    // The service refused the session's refresh token: it is removed and SignedOut follows.
    void sessionRefused();

private:
    struct Reply
    {
        int status = 0;
        QJsonObject json;
    };
    // The sign-in this client started and waits to complete by a link: one at a time, the
    // newest wins; it ends with any completed sign-in or sign-out, or when it expires.
    struct PendingFlow
    {
        QString verifier;
        QString kind; // signup | magiclink | recovery | oauth
        QString email; // the address an e-mailed link must be for; empty for oauth
        QDateTime started;
    };

    QCoro::Task<Reply> send(
        QByteArray method, QString path, QString query, std::optional<QJsonObject> body, QString bearer);
    AuthSession sessionFrom(const QJsonObject &json) const;
    QCoro::Task<> storeSession(AuthSession session);
    QCoro::Task<> removeSession();
    // Writes `session` to the keychain, or removes it there when none; throws as the keychain.
    QCoro::Task<> keepSession(std::optional<AuthSession> session);
    // What memory holds, into a keychain that did not take it before.
    QCoro::Task<> keepUnsavedSession();
    QCoro::Task<PendingFlow> startFlow(QString kind, QString email);
    QCoro::Task<std::optional<PendingFlow>> loadFlow();
    // The flow a link may complete; throws Refused when there is none or it has expired.
    QCoro::Task<PendingFlow> heldFlow();
    bool isExpired(const PendingFlow &flow) const;
    QCoro::Task<> clearFlow();
    QCoro::Task<AuthSession> refreshWith(QString refreshToken);
    QCoro::Task<AuthSession> finishFlow(AuthSession session, QString flowKind);
    // Stores a session that a sign-in of any kind opened, ends any pending flow and reports it.
    QCoro::Task<> signedIn(AuthSession session, bool recovery);
    void refuseToReplaceSession(bool replaceSession) const;
    // `session` when it is for the account `flow` was started for (any, for OAuth); else it is
    // ended at the service and Refused is thrown.
    QCoro::Task<AuthSession> forFlowAccount(AuthSession session, PendingFlow flow);
    QCoro::Task<> autoRefreshTick();
    void emitEvent(AuthEvent event, std::optional<AuthSession> session);
    void wakeEventWaiter();
    static QJsonObject withChallenge(QJsonObject body, const PendingFlow &flow);
    static QString query(std::initializer_list<std::pair<const char *, QString>> items);
    QDateTime now() const;

    AuthClientOptions m_options;
    QNetworkAccessManager m_nam;
    std::optional<AuthSession> m_session;
    QQueue<AuthStateChange> m_events;
    enum class Init { NotStarted, Loading, Done } m_init = Init::NotStarted;
    std::shared_ptr<OneShot> m_refreshInFlight;
    std::shared_ptr<AuthSession> m_refreshResult;
    std::unique_ptr<Timer> m_autoRefreshTimer;
    std::optional<PendingFlow> m_flow;
    bool m_flowKnown = false; // m_flow mirrors storage once read or written
    bool m_sessionUnsaved = false; // the keychain did not take the session's last change
    bool m_wakeQueued = false;
    std::coroutine_handle<> m_eventWaiter; // the listener's suspended waitForEvent()
    InFlightReplies m_inFlight;
};
