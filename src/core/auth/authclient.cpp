/*
 * Talks to the authentication service's /auth/v1 endpoints and keeps the signed-in session both in
 * memory and in secure storage. Each public operation first awaits initialize(), which reads the
 * stored session once. send() builds each request, enforces the answer size limits and turns
 * failures into AuthClientError. E-mail and OAuth flows begin in startFlow(), which keeps a random
 * verifier in storage, and links finish a flow only while it is held, unexpired and matched.
 * Sign-ins, refreshes and sign-outs update m_session, persist it through keepSession() and queue
 * AuthEvents, which a listener takes after waitForEvent() resumes on a later event-loop turn.
 */
#include "core/auth/authclient.h"

#include "core/answerintake.h"
#include "core/apiclient.h"
#include "core/auth/oneshot.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/serviceroute.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/securestorage.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRandomGenerator>

constexpr LogTag authClientLog { "AuthClient", lcAuth };

namespace {

// Shown when a link has no held flow, or its type, code or account does not fit that flow.
const QString kRefused = QStringLiteral("This sign-in link was not requested from this app");
const QString kExpired = QStringLiteral("This sign-in link has expired. Please request a new one.");
const QString kSignedIn = QStringLiteral("You are already signed in. Sign out first to use this link.");

// Used as the reply's deleter, so the reply is deleted on a later event-loop turn rather than
// inside the code that lets go of it.
struct DeleteLater
{
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};

QString service()
{
    // Every storage account this client reads or writes lives under this service name.
    return QString::fromLatin1(AuthClient::kStorageService);
}

QString messageOf(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Fragment first, then the query on top (form encoding: '+' is a space); empty values dropped.
QHash<QString, QString> callbackParameters(const QUrl &url)
{
    QHash<QString, QString> params;
    // The fragment is read first and the query second, so a key in both keeps the query's value.
    // For example, fragment "code=abc&x=" with query "code=def" gives code=def, and x is dropped
    // because its value is empty.
    for (const QString &part : { url.fragment(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded) }) {
        for (const QString &pair : part.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // A pair without '=' gets an empty value and is therefore dropped.
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            auto decode = [](QString s) {
                // '+' becomes a space before percent-decoding, so an encoded "%2B" still decodes
                // to '+': "a+b%2Bc" reads "a b+c".
                s.replace(QLatin1Char('+'), QLatin1Char(' '));
                return QUrl::fromPercentEncoding(s.toUtf8());
            };
            const QString key = decode(eq < 0 ? pair : pair.left(eq));
            const QString value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
            if (!value.isEmpty())
                params.insert(key, value);
        }
    }
    return params;
}

// Which link types belong to which flow this client starts.
bool flowAccepts(const QString &flowKind, const QString &type)
{
    // For example, a "signup" flow accepts signup and email links, a "magiclink" flow accepts
    // magiclink, signup and email links, and "recovery" or "oauth" flows accept only their own
    // type.
    if (type == flowKind)
        return true;
    // A code sign-in to an account that was never confirmed is answered with a confirmation link.
    if (flowKind == QLatin1String("magiclink") && type == QLatin1String("signup"))
        return true;
    return type == QLatin1String("email")
        && (flowKind == QLatin1String("signup") || flowKind == QLatin1String("magiclink"));
}

} // namespace

AuthClient::AuthClient(AuthClientOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Redirects are not followed; a 3xx answer falls outside 200–299 in send() and is thrown as an
    // HTTP error.
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Without a supplied network access, the client's own manager is used.
    if (!m_options.network)
        m_options.network = &m_nam;
    // A keychain that comes (back) after one was missing or silent takes what memory held.
    if (SecureStorage *storage = m_options.storage)
        connect(storage, &SecureStorage::hasKeychainChanged, this, [this, storage] {
            if (storage->hasKeychain())
                keepUnsavedSession();
        });
}

AuthClient::~AuthClient()
{
    // Each waiting request ends as a transport failure; a listener still waiting ends too.
    m_inFlight.abortAll();
    wakeEventWaiter();
}

QDateTime AuthClient::now() const
{
    return m_options.clock->now();
}

// Keys go in as given and only values are percent-encoded. For example, {redirect_to, "a b"} gives
// "redirect_to=a%20b", and pairs are joined with '&'.
QString AuthClient::query(std::initializer_list<std::pair<const char *, QString>> items)
{
    QStringList parts;
    for (const auto &[key, value] : items)
        parts << QString::fromLatin1(key) + QLatin1Char('=')
                + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return parts.join(QLatin1Char('&'));
}

QCoro::Task<AuthClient::Reply> AuthClient::send(
    QByteArray method, QString path, QString query, std::optional<QJsonObject> body, QString bearer)
{
    // A token that could break the header is never sent: as good as no session.
    if (!isSendableToken(bearer))
        throw AuthClientError(
            AuthClientError::Kind::NoSession, QStringLiteral("No active session. Please sign in."));
    QUrl url = m_options.serviceUrl;
    // The path is appended to the service URL's own path, so a base URL with a path keeps it in
    // front of "/auth/v1".
    url.setPath(url.path() + QStringLiteral("/auth/v1") + path);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("apikey", m_options.publicKey.toUtf8());
    // An empty bearer falls back to the public key, which is how the unauthenticated calls here
    // are sent.
    request.setRawHeader(
        "Authorization", "Bearer " + (bearer.isEmpty() ? m_options.publicKey : bearer).toUtf8());
    request.setRawHeader("X-Supabase-Api-Version", "2024-01-01");
    request.setRawHeader("Accept", "application/json");
    // The timeout is given in milliseconds and applies to the transfer of this request.
    request.setTransferTimeout(int(m_options.requestTimeout.count()));
    QByteArray payload;
    if (body) {
        request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        m_options.network->sendCustomRequest(request, method, payload));
    // The intake is attached before the reply can deliver data, so the size limits hold for the
    // whole body.
    AnswerIntake intake(reply.get(), m_options.answerLimit, m_options.errorLimit);
    // Registered so that the destructor's abortAll() can reach it while it is still waiting.
    m_inFlight.add(reply.get());
    co_await reply.get();
    // If shutdown began during the wait, the request ends as a transport failure before the reply
    // is examined.
    if (m_inFlight.closing())
        throw AuthClientError(
            AuthClientError::Kind::Transport, QStringLiteral("The authentication client is shutting down"));
    m_inFlight.remove(reply.get());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Before the transport's verdict: refusing it is what aborted the reply.
    if (!intake.finish()) {
        // The error keeps the HTTP status; the log line names the method, path, status and limit,
        // not the body.
        const AnswerTooLargeError tooLarge(status.toInt(), intake.limit(), QString::fromLatin1(method), path);
        authClientLog.warning(QStringLiteral("%1 %2: %3, answer over %4 bytes refused")
                                  .arg(QString::fromLatin1(method), path, status.toString())
                                  .arg(intake.limit()));
        throw AuthClientError(AuthClientError::Kind::Response, tooLarge.message(), status.toInt());
    }
    if (!status.isValid()) {
        // No HTTP answer. The reply's own text can name the URL, so describe it ourselves.
        const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError
            || reply->error() == QNetworkReply::TimeoutError;
        // A refusal by the routed network access takes precedence over the generic unreachable
        // message.
        const QString refusal = RoutedNetworkAccess::refusal(*reply);
        throw AuthClientError(AuthClientError::Kind::Transport,
            !refusal.isEmpty() ? refusal
                               : unreachableServiceMessage(reply->error(), timedOut, m_options.serviceUrl,
                                   QStringLiteral("The authentication service")));
    }
    const QByteArray bytes = intake.takeBody();
    Reply result;
    result.status = status.toInt();
    // For example, 204 passes with an empty body, while 301 or 401 become errors built from the
    // body.
    if (result.status < 200 || result.status > 299)
        throw AuthClientError::fromHttp(result.status, bytes);
    // An empty or whitespace-only body leaves `json` empty. Any other body must be a JSON object,
    // so an array or invalid text is refused.
    if (!bytes.trimmed().isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(bytes);
        if (!doc.isObject())
            throw AuthClientError(AuthClientError::Kind::Response,
                QStringLiteral("The authentication service sent an unreadable answer"), result.status);
        result.json = doc.object();
    }
    co_return result;
}

AuthSession AuthClient::sessionFrom(const QJsonObject &json) const
{
    // The session is read relative to the client's clock; an unreadable one becomes a Response
    // error.
    auto session = AuthSession::fromJson(json, now());
    if (!session)
        throw AuthClientError(AuthClientError::Kind::Response,
            QStringLiteral("The authentication service sent an unreadable session"));
    return *session;
}

void AuthClient::emitEvent(AuthEvent event, std::optional<AuthSession> session)
{
    // Several emits in one turn queue a single wake, and the listener drains every queued event
    // from it.
    m_events.enqueue({ event, std::move(session) });
    // Woken on the next turn of the event loop, so a listener never runs inside our own call.
    if (!m_wakeQueued) {
        m_wakeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_wakeQueued = false;
                // eventQueued fires before the suspended listener resumes.
                emit eventQueued();
                wakeEventWaiter();
            },
            Qt::QueuedConnection);
    }
}

AuthStateChange AuthClient::takeEvent()
{
    // Oldest first; callers take events only while the queue is non-empty, since dequeue needs at
    // least one.
    return m_events.dequeue();
}

namespace {
// Resumed directly rather than through a queued signal, whose call a destroyed client would
// drop, leaving the listener suspended for ever.
struct EventWait
{
    std::coroutine_handle<> *waiter;
    // Always suspends; the handle is kept in m_eventWaiter until wakeEventWaiter() resumes it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *waiter = handle; }
    void await_resume() const noexcept { }
};
} // namespace

QCoro::Task<> AuthClient::waitForEvent()
{
    // Queued events let the listener continue without suspending.
    if (!m_events.isEmpty())
        co_return;
    co_await EventWait { &m_eventWaiter };
}

void AuthClient::wakeEventWaiter()
{
    // The handle is cleared before resuming, so a listener that waits again stores a fresh handle
    // and no handle is resumed twice.
    if (const auto waiter = std::exchange(m_eventWaiter, {}))
        waiter.resume();
}

void AuthClient::interruptEventWait()
{
    // Wakes the listener without queuing an event, so it may find the queue empty.
    emit eventQueued();
    wakeEventWaiter();
}

QCoro::Task<> AuthClient::initialize()
{
    if (m_init == Init::Done)
        co_return;
    // A second caller during the first read waits for initialized() instead of reading storage
    // again.
    if (m_init == Init::Loading) {
        co_await qCoro(this, &AuthClient::initialized);
        co_return;
    }
    m_init = Init::Loading;
    std::optional<AuthSession> stored;
    try {
        // Missing stored bytes mean no session. A read that throws is logged, and the client
        // starts without a session.
        const auto bytes = co_await m_options.storage->read(service(), QString::fromLatin1(kSessionAccount));
        if (bytes) {
            // Bytes that do not parse as a session give nullopt and are only logged.
            stored = AuthSession::fromJson(QJsonDocument::fromJson(*bytes).object(), now());
            if (!stored)
                authClientLog.warning(u"Ignoring an unreadable stored session");
        }
    } catch (const std::exception &e) {
        authClientLog.warning(QStringLiteral("Could not read the stored session: ") + messageOf(e));
    }
    m_session = stored;
    // Marked done before the event and signal, so callers resumed by initialized() find the state
    // ready.
    m_init = Init::Done;
    // Reported as stored, expired or not: the listener decides what an expired one means.
    emitEvent(AuthEvent::InitialSession, stored);
    if (stored && m_options.autoRefresh)
        startAutoRefresh();
    emit initialized();
}

QCoro::Task<> AuthClient::keepSession(std::optional<AuthSession> session)
{
    // The guard keeps the flag from being written after the client is destroyed during the storage
    // call.
    QPointer<AuthClient> self(this);
    // Until the keychain has it, memory alone holds the session (or its end).
    m_sessionUnsaved = true;
    const QString account = QString::fromLatin1(kSessionAccount);
    if (session) {
        const QByteArray bytes = QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact);
        co_await m_options.storage->write(service(), account, bytes);
    } else {
        co_await m_options.storage->remove(service(), account);
    }
    if (self)
        m_sessionUnsaved = false;
}

QCoro::Task<> AuthClient::keepUnsavedSession()
{
    if (!m_sessionUnsaved)
        co_return;
    authClientLog.info(u"The keychain answers: the session held in memory goes into it");
    // A copy of the current session; when there is none, the stored one is removed instead of
    // written.
    const std::optional<AuthSession> held = m_session;
    try {
        co_await keepSession(held);
    } catch (const std::exception &e) {
        authClientLog.warning(QStringLiteral("Could not store the session: ") + messageOf(e));
    }
}

QCoro::Task<> AuthClient::storeSession(AuthSession session)
{
    // The session is usable in memory at once. A storage failure is only logged.
    m_session = session;
    if (m_options.autoRefresh)
        startAutoRefresh();
    try {
        co_await keepSession(session);
    } catch (const std::exception &e) {
        authClientLog.warning(QStringLiteral("Could not store the session: ") + messageOf(e));
    }
}

QCoro::Task<> AuthClient::removeSession()
{
    m_session.reset();
    stopAutoRefresh();
    co_await keepSession(std::nullopt);
}

QCoro::Task<AuthClient::PendingFlow> AuthClient::startFlow(QString kind, QString email)
{
    // 64 bytes from the system generator, base64url-encoded, form the flow's verifier.
    QByteArray random(64, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    PendingFlow flow { authjson::base64Url(random), kind, email, now() };
    m_flow = flow;
    // Marking the flow known stops loadFlow() from reading storage over this newer flow.
    m_flowKnown = true;
    QJsonObject stored { { QStringLiteral("verifier"), flow.verifier }, { QStringLiteral("kind"), flow.kind },
        { QStringLiteral("email"), flow.email },
        { QStringLiteral("started"), double(flow.started.toSecsSinceEpoch()) } };
    try {
        // Kept in secure storage so a restart between "send" and "click" keeps the flow.
        co_await m_options.storage->write(service(), QString::fromLatin1(kFlowAccount),
            QJsonDocument(stored).toJson(QJsonDocument::Compact));
    } catch (const std::exception &e) {
        // If the write fails, the flow still lives in memory for this run.
        authClientLog.warning(QStringLiteral("Could not store the pending sign-in flow: ") + messageOf(e));
    }
    co_return flow;
}

QCoro::Task<std::optional<AuthClient::PendingFlow>> AuthClient::loadFlow()
{
    if (!m_flowKnown) {
        try {
            const auto bytes = co_await m_options.storage->read(service(), QString::fromLatin1(kFlowAccount));
            // A startFlow() or clearFlow() during the read has already set m_flowKnown, and then
            // the stored value must not replace it.
            if (bytes && !m_flowKnown) {
                const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
                const QString verifier = o.value(QLatin1String("verifier")).toString();
                const QString kind = o.value(QLatin1String("kind")).toString();
                const QString email = o.value(QLatin1String("email")).toString();
                // A flow kept without its start (or with a start no clock can give) is expired.
                const QJsonValue started = o.value(QLatin1String("started"));
                QDateTime at;
                // A missing or out-of-range start leaves `at` invalid, and isExpired() then counts
                // the flow as expired.
                if (started.isDouble() && authjson::validExpiry(started.toDouble()))
                    at = QDateTime::fromSecsSinceEpoch(qint64(started.toDouble()), Qt::UTC);
                // Verifier and kind are required; the e-mail may be empty, as with an OAuth flow.
                if (!verifier.isEmpty() && !kind.isEmpty())
                    m_flow = PendingFlow { verifier, kind, email, at };
            }
        } catch (const std::exception &e) {
            authClientLog.warning(QStringLiteral("Could not read the pending sign-in flow: ") + messageOf(e));
        }
        // Set even after a failed read, so storage is read at most once per run.
        m_flowKnown = true;
    }
    // QCoro 0.8 moves from any lvalue given to co_return: hand it a copy, never a member.
    std::optional<PendingFlow> flow = m_flow;
    co_return flow;
}

bool AuthClient::isExpired(const PendingFlow &flow) const
{
    if (!flow.started.isValid())
        return true;
    // OAuth flows and e-mail flows have separate lifetimes.
    const auto lifetime = flow.kind == QLatin1String("oauth") ? kOAuthFlowLifetime : kEmailFlowLifetime;
    const qint64 age = flow.started.secsTo(now());
    // A start ahead of the clock by more than a small correction was not made by this clock.
    return age < -60 || age > std::chrono::seconds(lifetime).count();
}

QCoro::Task<AuthClient::PendingFlow> AuthClient::heldFlow()
{
    const std::optional<PendingFlow> flow = co_await loadFlow();
    if (!flow)
        throw AuthClientError(AuthClientError::Kind::Refused, kRefused);
    if (isExpired(*flow)) {
        // An expired flow is cleared before the refusal, so later links for it are refused as
        // unrequested.
        co_await clearFlow();
        throw AuthClientError(AuthClientError::Kind::Refused, kExpired);
    }
    PendingFlow held = *flow;
    co_return held;
}

void AuthClient::refuseToReplaceSession(bool replaceSession) const
{
    // Only an existing session with replaceSession false refuses; without a session this always
    // passes.
    if (m_session && !replaceSession)
        throw AuthClientError(AuthClientError::Kind::ReplacesSession, kSignedIn);
}

QCoro::Task<> AuthClient::clearFlow()
{
    m_flow.reset();
    // Marked known, so even when the storage removal fails, loadFlow() does not bring the old flow
    // back in this run.
    m_flowKnown = true;
    try {
        co_await m_options.storage->remove(service(), QString::fromLatin1(kFlowAccount));
    } catch (const std::exception &e) {
        authClientLog.warning(QStringLiteral("Could not remove the pending sign-in flow: ") + messageOf(e));
    }
}

QJsonObject AuthClient::withChallenge(QJsonObject body, const PendingFlow &flow)
{
    // The S256 challenge is the SHA-256 of the verifier, base64url-encoded. The verifier itself is
    // only sent later, when a code is exchanged.
    body.insert(QStringLiteral("code_challenge"),
        authjson::base64Url(QCryptographicHash::hash(flow.verifier.toUtf8(), QCryptographicHash::Sha256)));
    body.insert(QStringLiteral("code_challenge_method"), QStringLiteral("s256"));
    return body;
}

QCoro::Task<AuthSession> AuthClient::finishFlow(AuthSession session, QString flowKind)
{
    // Only a "recovery" flow raises the password-recovery event.
    co_await signedIn(session, flowKind == QLatin1String("recovery"));
    co_return session;
}

QCoro::Task<> AuthClient::signedIn(AuthSession session, bool recovery)
{
    // Whatever road signed in, a link of an older sign-in must not sign in again.
    co_await clearFlow();
    // The session is stored before the events are queued, so a listener reacting to SignedIn finds
    // it in m_session.
    co_await storeSession(session);
    // Recovery first, then the sign-in that carries the session.
    if (recovery)
        emitEvent(AuthEvent::PasswordRecovery, session);
    emitEvent(AuthEvent::SignedIn, session);
}

QCoro::Task<AuthSession> AuthClient::signInWithPassword(QString email, QString password)
{
    co_await initialize();
    // The password grant; the session it answers with replaces any current one without a check.
    const QString q = query({ { "grant_type", QStringLiteral("password") } });
    const QJsonObject b
        = QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/token"), q, b, {});
    const AuthSession session = sessionFrom(reply.json);
    co_await signedIn(session, false);
    co_return session;
}

QCoro::Task<AuthClient::SignUpResult> AuthClient::signUp(
    QString email, QString password, std::optional<QJsonObject> metadata, QString redirectTo)
{
    co_await initialize();
    // A flow is kept so that the confirmation link can later be matched to this sign-up.
    const PendingFlow flow = co_await startFlow(QStringLiteral("signup"), email);
    QJsonObject body { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
    if (metadata)
        body.insert(QStringLiteral("data"), *metadata);
    const QString q = query({ { "redirect_to", redirectTo } });
    const QJsonObject b = withChallenge(body, flow);
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/signup"), q, b, {});
    SignUpResult result;
    // An answer carrying an access token signs in at once. Otherwise the answer must read as a
    // user still awaiting confirmation.
    if (reply.json.contains(QLatin1String("access_token"))) {
        const AuthSession session = sessionFrom(reply.json);
        co_await signedIn(session, false);
        result.session = session;
        result.user = session.user;
    } else {
        result.user = AuthUser::fromJson(reply.json);
        if (!result.user)
            throw AuthClientError(AuthClientError::Kind::Response,
                QStringLiteral("The authentication service sent an unreadable user"));
    }
    co_return result;
}

QCoro::Task<> AuthClient::signInWithOtp(QString email, QString redirectTo, bool createUser)
{
    co_await initialize();
    // Starts a "magiclink" flow; flowAccepts() also lets signup and email links finish it.
    const PendingFlow flow = co_await startFlow(QStringLiteral("magiclink"), email);
    const QString q = query({ { "redirect_to", redirectTo } });
    const QJsonObject b = withChallenge(
        QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("create_user"), createUser } },
        flow);
    co_await send(QByteArrayLiteral("POST"), QStringLiteral("/otp"), q, b, {});
}

QCoro::Task<> AuthClient::resend(QString email, QString type, QString redirectTo)
{
    co_await initialize();
    // The held flow is a "signup" flow whatever `type` is resent, so only signup and email links
    // fit it.
    const PendingFlow flow = co_await startFlow(QStringLiteral("signup"), email);
    const QString q = query({ { "redirect_to", redirectTo } });
    const QJsonObject b = withChallenge(
        QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("type"), type } }, flow);
    co_await send(QByteArrayLiteral("POST"), QStringLiteral("/resend"), q, b, {});
}

QCoro::Task<> AuthClient::resetPasswordForEmail(QString email, QString redirectTo)
{
    co_await initialize();
    // A "recovery" flow; finishing it raises PasswordRecovery before SignedIn.
    const PendingFlow flow = co_await startFlow(QStringLiteral("recovery"), email);
    const QString q = query({ { "redirect_to", redirectTo } });
    const QJsonObject b = withChallenge(QJsonObject { { QStringLiteral("email"), email } }, flow);
    co_await send(QByteArrayLiteral("POST"), QStringLiteral("/recover"), q, b, {});
}

QCoro::Task<> AuthClient::verifyOtp(QString email, QString token, QString type)
{
    // No held flow is checked here: the service verifies the code sent to `email`.
    co_await initialize();
    const QJsonObject b = QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("token"), token },
        { QStringLiteral("email"), email } };
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/verify"), {}, b, {});
    // The first of two e-mail-change confirmations answers without a session.
    if (!reply.json.contains(QLatin1String("access_token")))
        co_return;
    const AuthSession session = sessionFrom(reply.json);
    co_await signedIn(session, type == QLatin1String("recovery"));
}

QCoro::Task<> AuthClient::verifyTokenHash(QString tokenHash, QString type, bool replaceSession)
{
    static const QStringList known { QStringLiteral("signup"), QStringLiteral("invite"),
        QStringLiteral("magiclink"), QStringLiteral("recovery"), QStringLiteral("email_change"),
        QStringLiteral("email") };
    // An unknown type is refused before initialization or any storage or network use.
    if (!known.contains(type))
        throw AuthClientError(AuthClientError::Kind::Refused, QStringLiteral("Unsupported link type"));
    co_await initialize();
    const PendingFlow flow = co_await heldFlow();
    // The flow's e-mail is required because forFlowAccount() would accept any account if it were
    // empty.
    if (!flowAccepts(flow.kind, type) || flow.email.isEmpty())
        throw AuthClientError(AuthClientError::Kind::Refused, kRefused);
    // Checked after the flow's checks and before the request, so a refused replacement sends
    // nothing.
    refuseToReplaceSession(replaceSession);
    const QJsonObject b
        = QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("token_hash"), tokenHash } };
    const Reply reply = co_await send("POST", QStringLiteral("/verify"), {}, b, {});
    // An answer without a session ends here, and the held flow stays for the next link.
    if (!reply.json.contains(QLatin1String("access_token")))
        co_return;
    // The service verifies a hash without the flow's verifier: only the address binds it.
    const AuthSession session = co_await forFlowAccount(sessionFrom(reply.json), flow);
    co_await finishFlow(session, flow.kind);
}

QCoro::Task<AuthSession> AuthClient::forFlowAccount(AuthSession session, PendingFlow flow)
{
    const QString address = session.user ? session.user->email : QString();
    // Addresses that differ only in case or surrounding spaces match. An empty flow address, as
    // with OAuth, matches any account.
    if (flow.email.isEmpty() || address.trimmed().compare(flow.email.trimmed(), Qt::CaseInsensitive) == 0)
        co_return session;
    try {
        const QString scope = query({ { "scope", QStringLiteral("local") } });
        // A local logout ends only the session just opened. Whether it succeeds or fails, the link
        // is refused.
        co_await send(
            QByteArrayLiteral("POST"), QStringLiteral("/logout"), scope, std::nullopt, session.accessToken);
    } catch (const AuthClientError &) {
        authClientLog.info(u"Could not end the session of a refused link");
    }
    throw AuthClientError(AuthClientError::Kind::Refused, kRefused);
}

QCoro::Task<AuthSession> AuthClient::refreshWith(QString refreshToken)
{
    // Only exchanges the token. Storing the answer, and raising events, is left to the callers.
    const QString q = query({ { "grant_type", QStringLiteral("refresh_token") } });
    const QJsonObject b = QJsonObject { { QStringLiteral("refresh_token"), refreshToken } };
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/token"), q, b, {});
    co_return sessionFrom(reply.json);
}

QCoro::Task<AuthSession> AuthClient::refreshSession()
{
    co_await initialize();
    if (m_refreshInFlight) {
        // One refresh at a time: refresh tokens rotate, so a second request with the same
        // token would be answered "already used".
        const auto runningShot = m_refreshInFlight;
        const auto runningResult = m_refreshResult;
        co_await OneShot::wait(runningShot);
        AuthSession shared = *runningResult; // a copy: co_return would move from it
        co_return shared;
    }
    if (!m_session)
        throw AuthClientError(
            AuthClientError::Kind::NoSession, QStringLiteral("No active session. Please sign in."));

    const auto shot = std::make_shared<OneShot>();
    const auto result = std::make_shared<AuthSession>();
    m_refreshInFlight = shot;
    m_refreshResult = result;
    // The token sent is kept so the answer can be checked against a session that may change during
    // the request.
    const QString sent = m_session->refreshToken;
    QPointer<AuthClient> self(this);

    std::exception_ptr error;
    bool authoritative = false;
    try {
        *result = co_await refreshWith(sent);
    } catch (const AuthClientError &e) {
        error = std::current_exception();
        authoritative = e.isAuthoritativeRejection();
    }
    // If the client was destroyed during the request, the answer or error is passed on without
    // touching any member.
    if (!self) {
        if (error)
            std::rethrow_exception(error);
        AuthSession kept = *result;
        co_return kept;
    }
    // A sign-out or another sign-in during the request wins over this answer.
    const bool stillCurrent = m_session && m_session->refreshToken == sent;
    if (error) {
        // Only an authoritative rejection of the token still in use removes the session; transient
        // errors keep it.
        if (authoritative && stillCurrent) {
            authClientLog.info(u"The refresh token was rejected; removing the session");
            try {
                co_await removeSession();
            } catch (const std::exception &e) {
                authClientLog.warning(QStringLiteral("Could not remove the stored session: ") + messageOf(e));
            }
            // sessionRefused fires at once, while the SignedOut event is delivered on a later
            // turn.
            emit sessionRefused();
            emitEvent(AuthEvent::SignedOut, std::nullopt);
        }
        // The slot is cleared before waiters resume, so a waiter that calls again starts a new
        // refresh.
        m_refreshInFlight.reset();
        shot->resumeWithError(error);
        std::rethrow_exception(error);
    }
    if (stillCurrent) {
        // The refreshed session replaces the current one, is stored, and is announced as
        // TokenRefreshed.
        co_await storeSession(*result);
        emitEvent(AuthEvent::TokenRefreshed, *result);
    } else if (m_session) {
        *result = *m_session;
    } else {
        // A sign-out during the request leaves no session to hand back, so every caller gets
        // NoSession.
        error = std::make_exception_ptr(AuthClientError(
            AuthClientError::Kind::NoSession, QStringLiteral("No active session. Please sign in.")));
        m_refreshInFlight.reset();
        shot->resumeWithError(error);
        std::rethrow_exception(error);
    }
    m_refreshInFlight.reset();
    shot->resume();
    AuthSession refreshed = *result;
    co_return refreshed;
}

QCoro::Task<AuthSession> AuthClient::setSession(QString accessToken, QString refreshToken)
{
    // Kept without both tokens, the session would not read back at the next launch.
    if (accessToken.isEmpty() || refreshToken.isEmpty())
        throw AuthClientError(
            AuthClientError::Kind::Response, QStringLiteral("The session to restore is incomplete"));
    // Only the access token is checked here; it is the one later sent in the Authorization header.
    if (!isSendableToken(accessToken))
        throw AuthClientError(AuthClientError::Kind::Response,
            QStringLiteral("The session to restore carries an unusable token"));
    co_await initialize();
    const qint64 nowSeconds = now().toSecsSinceEpoch();
    const auto exp = authjson::jwtExpiry(accessToken);
    AuthSession session;
    // A token with no readable expiry, or one expiring within the margin, is exchanged through the
    // refresh token. For example, 30 s left refreshes whenever the margin is 30 s or more.
    if (!exp || *exp - nowSeconds <= kRefreshMarginSeconds) {
        session = co_await refreshWith(refreshToken);
    } else {
        // Ask the service whether the token is genuine before keeping it.
        const Reply reply
            = co_await send(QByteArrayLiteral("GET"), QStringLiteral("/user"), {}, std::nullopt, accessToken);
        session.accessToken = accessToken;
        session.refreshToken = refreshToken;
        // The expiry comes from the token's own exp claim, read above.
        session.expiresAt = double(*exp);
        session.user = AuthUser::fromJson(reply.json);
        if (!session.user)
            throw AuthClientError(AuthClientError::Kind::Response,
                QStringLiteral("The authentication service sent an unreadable user"));
    }
    // signedIn() clears any held flow, stores the session and queues SignedIn.
    co_await signedIn(session, false);
    co_return session;
}

QCoro::Task<AuthUser> AuthClient::getUser()
{
    co_await initialize();
    if (!m_session)
        throw AuthClientError(
            AuthClientError::Kind::NoSession, QStringLiteral("No active session. Please sign in."));
    // A session close to expiry is refreshed first, and the token is read after that. A failed
    // refresh propagates.
    if (m_session->remainingSeconds(now()) < kRefreshMarginSeconds)
        co_await refreshSession();
    const Reply reply = co_await send(
        QByteArrayLiteral("GET"), QStringLiteral("/user"), {}, std::nullopt, m_session->accessToken);
    auto user = AuthUser::fromJson(reply.json);
    if (!user)
        throw AuthClientError(AuthClientError::Kind::Response,
            QStringLiteral("The authentication service sent an unreadable user"));
    co_return *user;
}

QCoro::Task<AuthUser> AuthClient::updatePassword(QString password, QString nonce)
{
    co_await initialize();
    if (!m_session)
        throw AuthClientError(
            AuthClientError::Kind::NoSession, QStringLiteral("No active session. Please sign in."));
    if (m_session->remainingSeconds(now()) < kRefreshMarginSeconds)
        co_await refreshSession();
    // Captured before the request, so the check below can tell whether the session changed
    // meanwhile.
    const QString token = m_session->accessToken;
    QJsonObject b = QJsonObject { { QStringLiteral("password"), password } };
    if (!nonce.isEmpty())
        b.insert(QStringLiteral("nonce"), nonce);
    const Reply reply = co_await send(QByteArrayLiteral("PUT"), QStringLiteral("/user"), {}, b, token);
    auto user = AuthUser::fromJson(reply.json);
    if (!user)
        throw AuthClientError(AuthClientError::Kind::Response,
            QStringLiteral("The authentication service sent an unreadable user"));
    // The new user is stored only into the same session the request used; a session replaced
    // meanwhile is left alone.
    if (m_session && m_session->accessToken == token) {
        AuthSession updated = *m_session;
        updated.user = user;
        co_await storeSession(updated);
        emitEvent(AuthEvent::UserUpdated, updated);
    }
    co_return *user;
}

QCoro::Task<> AuthClient::reauthenticate()
{
    co_await initialize();
    if (!m_session)
        throw AuthClientError(
            AuthClientError::Kind::NoSession, QStringLiteral("No active session. Please sign in."));
    // The refreshed token is used when the current one is close to expiry.
    if (m_session->remainingSeconds(now()) < kRefreshMarginSeconds)
        co_await refreshSession();
    const QString token = m_session->accessToken;
    co_await send(QByteArrayLiteral("GET"), QStringLiteral("/reauthenticate"), {}, std::nullopt, token);
}

QCoro::Task<> AuthClient::checkPassword(QString email, QString password)
{
    co_await initialize();
    const QString q = query({ { "grant_type", QStringLiteral("password") } });
    const QJsonObject b
        = QJsonObject { { QStringLiteral("email"), email }, { QStringLiteral("password"), password } };
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/token"), q, b, {});
    // The check opens a separate session that is never stored or announced; it is ended right
    // after.
    const AuthSession opened = sessionFrom(reply.json);
    try {
        const QString scope = query({ { "scope", QStringLiteral("local") } });
        co_await send(
            QByteArrayLiteral("POST"), QStringLiteral("/logout"), scope, std::nullopt, opened.accessToken);
    } catch (const AuthClientError &) {
        // The password is proven either way; the extra session ends when its token expires.
        authClientLog.warning(u"Could not end the session of a password check");
    }
}

QCoro::Task<> AuthClient::signOut()
{
    co_await initialize();
    const std::optional<AuthSession> old = m_session;
    // Local first and unconditionally: a user who signs out must not be signed back in by
    // the next refresh or launch because the service was unreachable.
    std::exception_ptr storageError;
    m_session.reset();
    stopAutoRefresh();
    try {
        // A storage failure is held and rethrown at the end, after the flow is cleared and the
        // service is told.
        co_await keepSession(std::nullopt);
    } catch (const std::exception &e) {
        storageError = std::current_exception();
        authClientLog.warning(QStringLiteral("Could not remove the stored session: ") + messageOf(e));
    }
    co_await clearFlow();
    // With no session there is no event and no network call; only a storage error is reported.
    if (!old) {
        if (storageError)
            std::rethrow_exception(storageError);
        co_return;
    }
    // SignedOut is queued before the service call, so the local sign-out stands even if the call
    // fails.
    emitEvent(AuthEvent::SignedOut, std::nullopt);
    try {
        // Global scope asks the service to end every session of the account, not just this one.
        const QString q = query({ { "scope", QStringLiteral("global") } });
        co_await send(
            QByteArrayLiteral("POST"), QStringLiteral("/logout"), q, std::nullopt, old->accessToken);
    } catch (const AuthClientError &e) {
        // Already revoked or expired at the service: nothing left to end there.
        const bool gone = e.kind() == AuthClientError::Kind::Service
            && (e.status() == 401 || e.status() == 403 || e.status() == 404);
        if (!gone)
            throw;
    }
    if (storageError)
        std::rethrow_exception(storageError);
}

QCoro::Task<QUrl> AuthClient::authorizeUrl(QString provider, QString redirectTo)
{
    co_await initialize();
    // An OAuth flow has no address, so forFlowAccount() accepts whichever account the code opens.
    const PendingFlow flow = co_await startFlow(QStringLiteral("oauth"), {});
    // Built on an empty object only to compute the challenge for the URL.
    const QJsonObject challenge = withChallenge({}, flow);
    QUrl url = m_options.serviceUrl;
    url.setPath(url.path() + QStringLiteral("/auth/v1/authorize"));
    url.setQuery(query({ { "provider", provider }, { "redirect_to", redirectTo },
                     { "code_challenge", challenge.value(QLatin1String("code_challenge")).toString() },
                     { "code_challenge_method", QStringLiteral("s256") } }),
        QUrl::StrictMode);
    // The browser goes where our own requests would go now, or nowhere.
    if (const auto *routed = qobject_cast<const RoutedNetworkAccess *>(m_options.network)) {
        const ServiceRoute route = routed->route(url);
        if (!route.refusal.isEmpty())
            throw AuthClientError(AuthClientError::Kind::Transport, route.refusal);
        url = route.url;
    }
    co_return url;
}

QCoro::Task<AuthSession> AuthClient::sessionFromUrl(QUrl url, bool replaceSession)
{
    co_await initialize();
    const auto params = callbackParameters(url);
    // Even an error callback needs a held, unexpired flow; without one it is refused first.
    const PendingFlow flow = co_await heldFlow();

    if (params.contains(QStringLiteral("error")) || params.contains(QStringLiteral("error_description"))
        || params.contains(QStringLiteral("error_code"))) {
        // The service's description, shown to the user: one line, bounded.
        QString message = displayText(params.value(QStringLiteral("error_description"))).left(200).trimmed();
        if (message.isEmpty())
            message = QStringLiteral("Sign in failed");
        // The code falls back to the "error" value when there is no "error_code".
        QString code = params.value(QStringLiteral("error_code"), params.value(QStringLiteral("error")));
        throw AuthClientError(AuthClientError::Kind::Service, message, 0, code);
    }
    // Only a code is bound to this client's flow (the service checks the verifier). Tokens
    // handed in a link could be anyone's: the service sends them for flows we never start.
    if (!params.contains(QStringLiteral("code")))
        throw AuthClientError(AuthClientError::Kind::Refused, kRefused);
    // Checked only after the callback proves to carry a code, before the code is exchanged.
    refuseToReplaceSession(replaceSession);
    // The PKCE grant sends the code together with the held verifier, which only this client has.
    const QString q = query({ { "grant_type", QStringLiteral("pkce") } });
    const QJsonObject b = QJsonObject { { QStringLiteral("auth_code"), params.value(QStringLiteral("code")) },
        { QStringLiteral("code_verifier"), flow.verifier } };
    const Reply reply = co_await send(QByteArrayLiteral("POST"), QStringLiteral("/token"), q, b, {});
    // An e-mailed link's code must open the account the e-mail went to, even one made for this
    // flow's challenge by someone who saw it.
    const AuthSession session = co_await forFlowAccount(sessionFrom(reply.json), flow);
    co_return co_await finishFlow(session, flow.kind);
}

void AuthClient::startAutoRefresh()
{
    // The timer is made once and reused. Stopping it keeps it for the next session.
    if (!m_autoRefreshTimer) {
        m_autoRefreshTimer = m_options.clock->createTimer();
        m_autoRefreshTimer->setSingleShot(false);
        connect(m_autoRefreshTimer.get(), &Timer::timeout, this, [this] { autoRefreshTick(); });
    }
    // A running timer is not restarted, so each stored session does not push the next tick further
    // away.
    if (!m_autoRefreshTimer->isActive())
        m_autoRefreshTimer->start(kAutoRefreshTick);
}

void AuthClient::stopAutoRefresh()
{
    if (m_autoRefreshTimer)
        m_autoRefreshTimer->stop();
}

bool AuthClient::isAutoRefreshRunning() const
{
    return m_autoRefreshTimer && m_autoRefreshTimer->isActive();
}

QCoro::Task<> AuthClient::autoRefreshTick()
{
    // Skips when there is no session, a refresh is already running, or at least the margin
    // remains.
    if (!m_session || m_refreshInFlight || m_session->remainingSeconds(now()) >= kRefreshMarginSeconds)
        co_return;
    try {
        co_await refreshSession();
    } catch (const std::exception &e) {
        // A transient failure keeps the session for the next tick; a rejection already removed it.
        authClientLog.warning(QStringLiteral("Automatic refresh failed: ") + messageOf(e));
    }
}
