// The authentication service's REST API under /auth/v1, as far as the client uses it.
#include "server.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

namespace devbackend {

namespace {

// E-mailed codes stay usable for 86400 seconds (24 hours). consumeCode skips older codes rather
// than deleting them, so an expired code stays stored until a newer code of the same kind replaces
// it.
constexpr qint64 kCodeLifetimeSeconds = 86400;
// A PKCE flow lasts 300 seconds (5 minutes). The limit is passed to addFlow and checked again in
// pkceGrant when the code is redeemed.
constexpr qint64 kFlowLifetimeSeconds = 300;
// Used by signup and putUser through weakPassword. Only signup also enforces an upper limit of 72.
constexpr int kMinPasswordLength = 6;
// User metadata rides in every access token: a large one would make every later request's
// head too large to be read.
constexpr qsizetype kUserMetadataBytes = 16 * 1024;

// The service answers in the newer shape when the client names an API version of 2024-01-01 or
// later, and in the older one otherwise.
Reply authError(
    const Call &call, int status, const QString &code, const QString &message, QJsonObject extra = {})
{
    // The version check is a byte-wise string comparison. It orders correctly only for fixed-shape
    // "YYYY-MM-DD" values: "2024-03-15" passes and "2023-12-31" does not. A missing header always
    // gets the older shape.
    const QByteArray version = call.header("x-supabase-api-version");
    const bool versioned = !version.isEmpty() && version >= "2024-01-01";
    // The newer shape uses the text code and "message". The older shape puts the numeric status in
    // "code", the text code in "error_code" and the text in "msg". For example, 400/"bad_json"
    // gives {"code":400,"error_code":"bad_json","msg":...}. These keys overwrite any of the same
    // name in `extra`.
    if (versioned) {
        extra.insert("code", code);
        extra.insert("message", message);
    } else {
        extra.insert("code", status);
        extra.insert("error_code", code);
        extra.insert("msg", message);
    }
    Reply r = Reply::json(status, extra);
    // Versioned replies echo the caller's version header. Older-shape replies carry the text code
    // in a header instead.
    if (versioned)
        r.headers.append({ "X-Supabase-Api-Version", version });
    else
        r.headers.append({ "X-Sb-Error-Code", code.toUtf8() });
    return r;
}

// Returns a reply only when the call must be refused; nullopt lets the handler run. The key must
// equal the configured anon key exactly.
std::optional<Reply> requireApiKey(const DevServer &server, const Call &call)
{
    const QByteArray key = call.header("apikey");
    // A missing key and a wrong key both get 401, with different messages.
    if (key.isEmpty())
        return Reply::json(401, QJsonObject { { "message", "No API key found in request" } });
    if (QString::fromUtf8(key) != server.options().anonKey)
        return Reply::json(401, QJsonObject { { "message", "Invalid API key" } });
    return std::nullopt;
}

bool plausibleEmail(const QString &email)
{
    static const QRegularExpression rx(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    return rx.match(email).hasMatch();
}

// Where a link or provider sign-in may send the browser: the application's scheme and loopback.
bool redirectAllowed(const QString &target)
{
    // StrictMode makes malformed input invalid. Relative targets have no scheme and are refused as
    // well.
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    // The application's own scheme is accepted with any host or path.
    if (url.scheme() == "tamberlo")
        return true;
    if (url.scheme() == "http" || url.scheme() == "https") {
        const QString host = url.host();
        return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
    }
    return false;
}

QString redirectTo(const Call &call)
{
    // A non-empty redirect_to header takes precedence over the query parameter of the same name.
    const QByteArray header = call.header("redirect_to");
    return header.isEmpty() ? call.queryValue("redirect_to") : QString::fromUtf8(header);
}

// The caller's redirect target, or empty when it names none or one this stand-in will not send
// a browser to.
QString allowedRedirectTo(const Call &call)
{
    const QString target = redirectTo(call);
    // A refused target becomes empty rather than an error. sendEmail then prints no link, and PKCE
    // and sign-up still proceed.
    return redirectAllowed(target) ? target : QString();
}

void putTime(QJsonObject &o, const char *key, const QDateTime &t)
{
    // Unset (invalid) times are left out of the object entirely, not written as null.
    if (t.isValid())
        o.insert(key, isoTime(t));
}

QJsonObject userJson(const User &u)
{
    // Each user has exactly one identity, whose identity_id, id and user_id all equal the user id.
    // email_verified follows confirmed().
    const QString created = isoTime(u.createdAt);
    QJsonObject identity { { "identity_id", u.id }, { "id", u.id }, { "user_id", u.id },
        { "identity_data",
            QJsonObject { { "sub", u.id }, { "email", u.email }, { "email_verified", u.confirmed() } } },
        { "provider", u.provider }, { "created_at", created }, { "updated_at", isoTime(u.updatedAt) },
        { "email", u.email } };
    // last_sign_in_at is added both here and on the user object below, and only once a session has
    // been issued.
    putTime(identity, "last_sign_in_at", u.lastSignInAt);
    // Fixed fields: aud and role are always "authenticated", phone is empty, is_anonymous is
    // false, and providers lists only the user's one provider.
    QJsonObject o { { "id", u.id }, { "aud", "authenticated" }, { "role", "authenticated" },
        { "email", u.email }, { "phone", "" },
        { "app_metadata",
            QJsonObject { { "provider", u.provider }, { "providers", QJsonArray { u.provider } } } },
        { "user_metadata", u.userMetadata }, { "identities", QJsonArray { identity } },
        { "created_at", created }, { "updated_at", isoTime(u.updatedAt) }, { "is_anonymous", false } };
    // Both confirmation keys come from the same confirmedAt value.
    putTime(o, "email_confirmed_at", u.confirmedAt);
    putTime(o, "confirmed_at", u.confirmedAt);
    putTime(o, "confirmation_sent_at", u.confirmationSentAt);
    putTime(o, "recovery_sent_at", u.recoverySentAt);
    putTime(o, "last_sign_in_at", u.lastSignInAt);
    return o;
}

// A new refresh token for the session; the session's earlier tokens stay known as revoked.
QString rotate(Store &store, AuthSession &session)
{
    // The previous token is marked revoked rather than erased, so refreshGrant can recognise a
    // replay of it. The map is keyed by Store::refreshKey of the token, so the raw token exists
    // only in the value returned here.
    if (!session.activeRefreshKey.isEmpty())
        store.refreshTokens[session.activeRefreshKey].revoked = true;
    const QString token = randomUrlToken(24);
    session.activeRefreshKey = Store::refreshKey(token);
    store.refreshTokens.insert(session.activeRefreshKey, RefreshToken { session.id, false });
    return token;
}

void endSession(Store &store, const QString &sessionId)
{
    // erase() returns the next iterator, which keeps the loop valid. Both active and revoked
    // tokens of the session go, so any later replay gets "not found" instead of "already used".
    for (auto it = store.refreshTokens.begin(); it != store.refreshTokens.end();) {
        if (it->sessionId == sessionId)
            it = store.refreshTokens.erase(it);
        else
            ++it;
    }
    // Once the session is removed, authenticate rejects every access token that carries this
    // session_id, even ones that have not yet expired.
    store.sessions.remove(sessionId);
}

// An empty or unknown sessionId starts a new session and stamps lastSignInAt. A known one (from
// refreshGrant) is kept, and its sign-in time is left as is. Both paths rotate the refresh token.
QJsonObject issueSession(DevServer &server, User &user, QString sessionId = {})
{
    Store &store = server.store();
    if (sessionId.isEmpty() || !store.sessions.contains(sessionId)) {
        sessionId = newUuid();
        store.sessions.insert(sessionId, AuthSession { sessionId, user.id, {} });
        user.lastSignInAt = QDateTime::currentDateTimeUtc();
    }
    // operator[] cannot create an entry here because the session was found or inserted just above.
    AuthSession &session = store.sessions[sessionId];
    const QString refresh = rotate(store, session);
    server.changed(); // the sessions are kept in the data file
    // Token times use server.now() in epoch seconds. For example, now=1000 and lifetime=3600 give
    // exp=4600, expires_in=3600 and expires_at=4600.
    const qint64 now = server.now().toSecsSinceEpoch();
    const qint64 lifetime = server.options().tokenLifetime;
    // authenticate later reads the session_id and sub claims to find the session and the user.
    const QJsonObject claims { { "sub", user.id }, { "email", user.email }, { "aud", "authenticated" },
        { "role", "authenticated" }, { "iss", server.origin() + "/auth/v1" }, { "iat", now },
        { "exp", now + lifetime }, { "session_id", sessionId }, { "aal", "aal1" }, { "is_anonymous", false },
        { "app_metadata", QJsonObject { { "provider", user.provider } } },
        { "user_metadata", user.userMetadata } };
    // The user object is included in full, built after lastSignInAt may have been stamped above.
    return QJsonObject { { "access_token", server.signer().sign(claims) }, { "token_type", "bearer" },
        { "expires_in", lifetime }, { "expires_at", now + lifetime }, { "refresh_token", refresh },
        { "user", userJson(user) } };
}

// SHA-256 of the e-mail concatenated with the code, as 64 lowercase hex characters. It is the
// token in links, and verifyPost and verifyGet look codes up by it.
QString tokenHash(const QString &email, const QString &code)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((email + code).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// "Sends" an e-mail: the code (and, with a redirect, the link) goes to the console.
void sendEmail(DevServer &server, User &user, const QString &kind, const QString &redirect,
    const QString &challenge, const QString &method)
{
    Store &store = server.store();
    // Any earlier code of the same kind for this address is dropped first, so only the newest one
    // can be verified. Codes of different kinds coexist.
    store.emailCodes.removeIf([&](const EmailCode &c) { return c.email == user.email && c.kind == kind; });
    EmailCode c;
    c.email = user.email;
    c.kind = kind;
    // bounded(100000000) yields 0 to 99999999, padded with leading zeros to 8 digits. For example,
    // 4271 becomes "00004271".
    c.code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(100000000), 8, 10, QChar('0'));
    c.tokenHash = tokenHash(c.email, c.code);
    c.sentAt = server.now();
    c.codeChallenge = challenge;
    c.challengeMethod = method;
    c.redirectTo = redirect;
    store.emailCodes.append(c);
    // Only "recovery" sets recoverySentAt. Every other kind, including magiclink and
    // reauthentication, stamps confirmationSentAt.
    if (kind == "recovery")
        user.recoverySentAt = c.sentAt;
    else
        user.confirmationSentAt = c.sentAt;
    console(QStringLiteral("code for %1: %2").arg(c.email, c.code));
    // A link is printed only for a non-empty redirect, which has already been through the
    // allow-list in the callers. reauthenticate passes none.
    if (!redirect.isEmpty()) {
        QUrl link(server.origin() + "/auth/v1/verify");
        QUrlQuery q;
        q.addQueryItem("token", c.tokenHash);
        q.addQueryItem("type", kind);
        // The redirect is percent-encoded before being added, and the whole link is then printed
        // fully encoded.
        q.addQueryItem("redirect_to", QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        link.setQuery(q);
        console(QStringLiteral("link for %1 (%2): %3").arg(c.email, kind, link.toString(QUrl::FullyEncoded)));
    }
}

// Which sent code a verification of `type` may consume.
bool typeAccepts(const QString &type, const QString &kind)
{
    // Exact kind matches always pass. Beyond that, "magiclink" also takes a signup code, and
    // "email" takes signup or magiclink codes. No type other than "recovery" can consume a
    // recovery code.
    if (type == kind)
        return true;
    // A code sign-in to an account that was never confirmed e-mails a confirmation code; the
    // client cannot tell and verifies it as a sign-in code.
    if (type == "magiclink")
        return kind == "signup";
    // For example, type "email" with kind "recovery" or "reauthentication" is refused.
    return type == "email" && (kind == "signup" || kind == "magiclink");
}

const QStringList &verifyTypes()
{
    // These are the types verifyPost and verifyGet accept. "reauthentication" is absent, so those
    // codes can be consumed only through putUser's nonce.
    static const QStringList types { "signup", "invite", "magiclink", "recovery", "email_change", "email" };
    return types;
}

// Validates an optional PKCE challenge pair; fills challenge/method (method lower-case).
std::optional<Reply> readChallenge(
    const Call &call, const QJsonObject &o, QString *challenge, QString *method)
{
    // The method is lower-cased, so "S256" is accepted. The challenge is kept exactly as sent.
    const QString c = o.value("code_challenge").toString();
    const QString m = o.value("code_challenge_method").toString().toLower();
    // With neither field present there is no PKCE, and the outputs stay untouched. Sending only
    // one of the two is an error.
    if (c.isEmpty() && m.isEmpty())
        return std::nullopt;
    if (c.isEmpty() || m.isEmpty())
        return authError(
            call, 400, "validation_failed", "PKCE flow requires code_challenge_method and code_challenge");
    if (m != "s256" && m != "plain")
        return authError(call, 400, "validation_failed", "code challenge method not supported");
    // 43 to 128 unreserved URL characters. An unpadded base64url SHA-256 digest is exactly 43
    // characters.
    static const QRegularExpression rx(R"(^[A-Za-z0-9._~-]{43,128}$)");
    if (!rx.match(c).hasMatch())
        return authError(
            call, 400, "validation_failed", "code challenge has to be between 43 and 128 characters");
    *challenge = c;
    *method = m;
    // The outputs are written only after every check has passed.
    return std::nullopt;
}

// The auth code is a fresh UUID. It goes back to the browser as ?code= and is the key under which
// pkceGrant finds the flow.
QString newFlow(DevServer &server, const QString &userId, const QString &challenge, const QString &method,
    const QString &kind)
{
    FlowState f;
    f.authCode = newUuid();
    f.userId = userId;
    f.codeChallenge = challenge;
    f.challengeMethod = method;
    f.kind = kind;
    f.createdAt = server.now();
    // The flow's lifetime is handed to the store here. pkceGrant also checks createdAt against the
    // same limit.
    server.store().addFlow(f, kFlowLifetimeSeconds);
    return f.authCode;
}

// The session as the fragment of a redirect (the implicit flow).
QString fragmentFor(const QJsonObject &session, const QString &type)
{
    QUrlQuery q;
    q.addQueryItem("access_token", session.value("access_token").toString());
    // expires_at and expires_in are numbers in the session object, read back with toInteger.
    q.addQueryItem("expires_at", QString::number(session.value("expires_at").toInteger()));
    q.addQueryItem("expires_in", QString::number(session.value("expires_in").toInteger()));
    q.addQueryItem("refresh_token", session.value("refresh_token").toString());
    q.addQueryItem("token_type", "bearer");
    // authorize passes an empty type, so its fragment has no "type" item.
    if (!type.isEmpty())
        q.addQueryItem("type", type);
    return q.toString(QUrl::FullyEncoded);
}

QString withQueryItem(const QString &base, const QString &key, const QString &value)
{
    QUrl url(base);
    QUrlQuery q(url);
    q.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(q);
    return url.toString(QUrl::FullyEncoded);
}

// The user behind a bearer access token on the service's own routes.
struct Authed
{
    // Points into the store's users. It is null whenever error is set, and may also be null after
    // a later failure.
    User *user = nullptr;
    QString sessionId;
    // Set on any failure. Callers must return it and not touch user.
    std::optional<Reply> error;
};

// Checks run in order: bearer present (401 if missing), then signature and expiry, then session,
// then user. Every failure after the first gets 403.
Authed authenticate(DevServer &server, const Call &call)
{
    Authed a;
    const QString token = call.bearerToken();
    if (token.isEmpty()) {
        a.error = authError(call, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return a;
    }
    QJsonObject claims;
    // Expiry is judged against server.now() in epoch seconds.
    const auto check = server.signer().verify(token, server.now().toSecsSinceEpoch(), &claims);
    if (check != TokenSigner::Check::Valid) {
        const QString why = check == TokenSigner::Check::Expired ? "token is expired"
                                                                 : "unable to parse or verify signature";
        a.error = authError(call, 403, "bad_jwt", "invalid JWT: " + why);
        return a;
    }
    a.sessionId = claims.value("session_id").toString();
    // Sessions ended by logout or by a refresh-token replay make otherwise valid tokens fail here.
    if (!server.store().sessions.contains(a.sessionId)) {
        a.error = authError(
            call, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
        return a;
    }
    a.user = server.store().userById(claims.value("sub").toString());
    // A user removed after the token was issued leaves a.user null with the error set.
    if (!a.user)
        a.error = authError(call, 403, "user_not_found", "User from sub claim in JWT does not exist");
    return a;
}

// The JSON type of every body field the service reads, whatever the route: like the service,
// a field of another type (null aside) refuses the whole body instead of reading as a default.
QJsonValue::Type fieldType(const QString &key)
{
    // Keys not in this table map to Undefined and are accepted unchecked.
    static const QHash<QString, QJsonValue::Type> types { { "email", QJsonValue::String },
        { "password", QJsonValue::String }, { "phone", QJsonValue::String },
        { "channel", QJsonValue::String }, { "refresh_token", QJsonValue::String },
        { "auth_code", QJsonValue::String }, { "code_verifier", QJsonValue::String },
        { "code_challenge", QJsonValue::String }, { "code_challenge_method", QJsonValue::String },
        { "type", QJsonValue::String }, { "token", QJsonValue::String }, { "token_hash", QJsonValue::String },
        { "nonce", QJsonValue::String }, { "create_user", QJsonValue::Bool }, { "data", QJsonValue::Object },
        { "app_metadata", QJsonValue::Object }, { "gotrue_meta_security", QJsonValue::Object } };
    return types.value(key, QJsonValue::Undefined);
}

std::optional<QJsonObject> jsonBody(const Call &call, Reply *error)
{
    // An empty body is parsed as "{}", so body-less calls get an empty object rather than a parse
    // error.
    BodyReader body(call.body.isEmpty() ? QByteArray("{}") : call.body);
    if (!body.parsed()) {
        *error = authError(call, 400, "bad_json", "Could not parse request body as JSON");
        return std::nullopt;
    }
    const QJsonObject &o = body.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QJsonValue::Type expected = fieldType(it.key());
        // A field passes if its key is unknown, its value is null, or its type matches. So
        // {"email":5} fails with "email must be a string", while {"email":null} passes and later
        // reads as an empty string.
        if (expected == QJsonValue::Undefined || it.value().isNull() || it.value().type() == expected)
            continue;
        // The only types in the table are string, bool and object, so anything else is reported as
        // an object.
        const char *name = expected == QJsonValue::String ? "a string"
            : expected == QJsonValue::Bool                ? "a boolean"
                                                          : "an object";
        *error = authError(call, 400, "bad_json",
            QStringLiteral("Could not parse request body as JSON: %1 must be %2").arg(it.key(), name));
        return std::nullopt;
    }
    return o;
}

std::optional<Reply> checkMetadata(const Call &call, const QJsonObject &metadata)
{
    // Compares the size of the compact JSON. Exactly 16384 bytes passes and 16385 fails. A
    // non-object "data" reaches here as an empty object and passes.
    if (QJsonDocument(metadata).toJson(QJsonDocument::Compact).size() <= kUserMetadataBytes)
        return std::nullopt;
    return authError(call, 422, "validation_failed",
        QStringLiteral("User metadata is too large: at most %1 bytes of JSON").arg(kUserMetadataBytes));
}

Reply weakPassword(const Call &call)
{
    // Adds weak_password.reasons = ["length"] alongside the error fields.
    return authError(call, 422, "weak_password",
        QStringLiteral("Password should be at least %1 characters.").arg(kMinPasswordLength),
        QJsonObject { { "weak_password", QJsonObject { { "reasons", QJsonArray { "length" } } } } });
}

Reply passwordGrant(DevServer &server, const Call &call, const QJsonObject &body)
{
    const QString email = body.value("email").toString();
    SignInThrottle &throttle = server.signInThrottle();
    // The throttle is consulted before any lookup. A non-zero wait refuses the call with 429 and
    // Retry-After set to that many seconds.
    if (const qint64 wait = throttle.wait(call.peer, email, server.now())) {
        Reply r = authError(call, 429, "over_request_rate_limit",
            QStringLiteral("Too many sign-in attempts. Try again in %1 seconds.").arg(wait));
        r.headers.append({ "Retry-After", QByteArray::number(wait) });
        return r;
    }
    User *user = server.store().userByEmail(email);
    // An unknown address and a wrong password get the same reply, and both count as failed
    // attempts for this peer and e-mail.
    if (!user || !Store::checkPassword(*user, body.value("password").toString())) {
        throttle.failed(call.peer, email, server.now());
        return authError(call, 400, "invalid_credentials", "Invalid login credentials");
    }
    // Only reached with a correct password, so a caller learns an address is unconfirmed only by
    // knowing its password.
    if (!user->confirmed())
        return authError(call, 400, "email_not_confirmed", "Email not confirmed");
    return Reply::json(200, issueSession(server, *user));
}

Reply refreshGrant(DevServer &server, const Call &call, const QJsonObject &body)
{
    Store &store = server.store();
    const QString token = body.value("refresh_token").toString();
    // An empty token is refused before any lookup.
    if (token.isEmpty())
        return authError(call, 400, "validation_failed", "Refresh token is not valid");
    const auto it = store.refreshTokens.constFind(Store::refreshKey(token));
    if (it == store.refreshTokens.constEnd())
        return authError(
            call, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    // Ending the session also erases the replayed token, so a second replay gets "not found".
    if (it->revoked) {
        // A replayed token may be stolen: the whole session ends.
        endSession(store, it->sessionId);
        server.changed();
        return authError(call, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    // The session is copied by value, because issueSession changes the store's maps.
    const AuthSession session = store.sessions.value(it->sessionId);
    User *user = store.userById(session.userId);
    // A token whose user no longer exists ends its session and answers as if the token were
    // unknown.
    if (!user) {
        endSession(store, session.id);
        return authError(
            call, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    }
    // Passing the session id keeps the session and rotates the token, which revokes the one just
    // presented.
    return Reply::json(200, issueSession(server, *user, session.id));
}

Reply pkceGrant(DevServer &server, const Call &call, const QJsonObject &body)
{
    Store &store = server.store();
    const QString code = body.value("auth_code").toString();
    const QString verifier = body.value("code_verifier").toString();
    if (code.isEmpty() || verifier.isEmpty())
        return authError(call, 400, "validation_failed",
            "invalid request: both auth code and code verifier should be non-empty");
    const auto it = store.flows.constFind(code);
    if (it == store.flows.constEnd())
        return authError(call, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    // Expiry is checked here as well, and an expired flow is removed when it is found.
    if (it->createdAt.secsTo(server.now()) > kFlowLifetimeSeconds) {
        store.flows.remove(code);
        return authError(call, 422, "flow_state_expired", "invalid flow state, flow state has expired");
    }
    // readChallenge admits only "s256" and "plain". "plain" compares the verifier directly;
    // otherwise the verifier's SHA-256 is base64url-encoded and compared.
    const QString computed = it->challengeMethod == "plain"
        ? verifier
        : QString::fromLatin1(
            base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
    // On a mismatch the flow is kept, so a correct verifier can still redeem it within the
    // lifetime.
    if (computed != it->codeChallenge)
        return authError(
            call, 400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    // take() removes the flow, making the auth code single-use.
    const FlowState flow = store.flows.take(code);
    User *user = store.userById(flow.userId);
    if (!user)
        return authError(call, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    // Each redeemed code starts a new session.
    return Reply::json(200, issueSession(server, *user));
}

Reply tokenGrant(DevServer &server, const Call &call)
{
    Reply error;
    // The body is checked before the grant type, so malformed JSON is refused whatever the grant.
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    // grant_type comes from the query string, not the body.
    const QString grant = call.queryValue("grant_type");
    if (grant == "password")
        return passwordGrant(server, call, *body);
    if (grant == "refresh_token")
        return refreshGrant(server, call, *body);
    if (grant == "pkce")
        return pkceGrant(server, call, *body);
    return authError(call, 400, "invalid_credentials", "unsupported_grant_type");
}

Reply signup(DevServer &server, const Call &call)
{
    Reply error;
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    const QString email = body->value("email").toString().trimmed().toLower();
    const QString password = body->value("password").toString();
    if (email.isEmpty())
        return authError(call, 400, "validation_failed", "Signup requires an email address");
    if (!plausibleEmail(email))
        return authError(call, 400, "validation_failed", "Unable to validate email address: invalid format");
    if (password.isEmpty())
        return authError(call, 400, "validation_failed", "Signup requires a valid password");
    if (password.size() < kMinPasswordLength)
        return weakPassword(call);
    // size() counts UTF-16 code units.
    if (password.size() > 72)
        return authError(call, 422, "validation_failed", "Password cannot be longer than 72 characters");
    QString challenge, method;
    // Validation order: e-mail, password, PKCE pair, then metadata size. Nothing in the store
    // changes until all of them have passed.
    if (auto bad = readChallenge(call, *body, &challenge, &method))
        return *bad;
    if (auto bad = checkMetadata(call, body->value("data").toObject()))
        return *bad;
    const QString redirect = allowedRedirectTo(call);

    Store &store = server.store();
    User *existing = store.userByEmail(email);
    // An unconfirmed existing account is not refused; it falls through and is signed up again
    // below.
    if (existing && existing->confirmed()) {
        if (server.options().autoconfirm)
            return authError(call, 422, "user_already_exists", "User already registered");
        // No enumeration: a made-up user that looks like a fresh sign-up.
        User fake;
        // The fake user is never stored and nothing is sent. Its empty identities array is its
        // only difference from a real reply.
        fake.id = newUuid();
        fake.email = email;
        fake.createdAt = fake.updatedAt = QDateTime::currentDateTimeUtc();
        QJsonObject o = userJson(fake);
        o.insert("identities", QJsonArray {});
        return Reply::json(200, o);
    }
    // Signing up again to an unconfirmed account replaces its password.
    User *user = existing;
    if (!user)
        user = &store.addUser(email, password);
    else
        Store::setPassword(*user, password);
    // Metadata is replaced only when "data" is an object.
    if (body->value("data").isObject())
        user->userMetadata = body->value("data").toObject();
    // fullName follows full_name in the metadata when that value is a string, even when this call
    // sent no data.
    const QJsonValue fullName = user->userMetadata.value("full_name");
    if (fullName.isString())
        user->fullName = fullName.toString();
    user->updatedAt = QDateTime::currentDateTimeUtc();

    // With autoconfirm, the user is confirmed and signed in at once. Otherwise a signup code is
    // sent and the reply carries the user but no session.
    if (server.options().autoconfirm) {
        user->confirmedAt = QDateTime::currentDateTimeUtc();
        server.changed();
        return Reply::json(200, issueSession(server, *user));
    }
    sendEmail(server, *user, "signup", redirect, challenge, method);
    server.changed();
    return Reply::json(200, userJson(*user));
}

Reply otp(DevServer &server, const Call &call)
{
    Reply error;
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    // An empty e-mail fails plausibleEmail, so no separate empty check is needed.
    const QString email = body->value("email").toString().trimmed().toLower();
    if (!plausibleEmail(email))
        return authError(call, 400, "validation_failed", "Unable to validate email address: invalid format");
    QString challenge, method;
    if (auto bad = readChallenge(call, *body, &challenge, &method))
        return *bad;
    if (auto bad = checkMetadata(call, body->value("data").toObject()))
        return *bad;
    // jsonBody allows only a bool or null here. Absent or null means true.
    const bool createUser = body->value("create_user").toBool(true);
    const QString redirect = allowedRedirectTo(call);
    Store &store = server.store();
    User *user = store.userByEmail(email);
    if (!user) {
        if (!createUser)
            return authError(call, 422, "otp_disabled", "Signups not allowed for otp");
        // New users get a random password, so password sign-in fails until the user sets one.
        user = &store.addUser(email, randomUrlToken(24));
        if (body->value("data").isObject())
            user->userMetadata = body->value("data").toObject();
        // The new user stays unconfirmed until a code is consumed, because consumeCode confirms
        // the user.
        sendEmail(server, *user, "signup", redirect, challenge, method);
        server.changed();
        return Reply::json(200, QJsonObject {});
    }
    // Confirmed users get a magiclink code and unconfirmed users a signup code. typeAccepts lets a
    // "magiclink" verification consume either.
    sendEmail(server, *user, user->confirmed() ? "magiclink" : "signup", redirect, challenge, method);
    return Reply::json(200, QJsonObject {});
}

// Consumes a matching code; on success returns the user and the code's record.
User *consumeCode(DevServer &server, const QString &type,
    const std::function<bool(const EmailCode &)> &matches, EmailCode *taken)
{
    // Scans codes in order and takes the first one whose kind fits the type, whose matcher passes
    // and which is not expired. Expired matches are skipped and left in place.
    Store &store = server.store();
    const QDateTime now = server.now();
    for (int i = 0; i < store.emailCodes.size(); ++i) {
        const EmailCode &c = store.emailCodes.at(i);
        if (!typeAccepts(type, c.kind) || !matches(c))
            continue;
        // For example, a code sent at t is still accepted at t+86400 but skipped at t+86401.
        if (c.sentAt.secsTo(now) > kCodeLifetimeSeconds)
            continue;
        *taken = store.emailCodes.takeAt(i);
        User *user = store.userByEmail(taken->email);
        // Consuming any code confirms the address, including recovery and reauthentication codes,
        // using server.now().
        if (user && !user->confirmed())
            user->confirmedAt = now;
        // The code is consumed even if its user no longer exists, in which case null is returned.
        return user;
    }
    return nullptr;
}

Reply verifyPost(DevServer &server, const Call &call)
{
    Reply error;
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    const QString type = body->value("type").toString();
    const QString token = body->value("token").toString();
    const QString hash = body->value("token_hash").toString();
    const QString email = body->value("email").toString().trimmed().toLower();
    // Accepted combinations: token plus email, or token_hash alone.
    if (type.isEmpty())
        return authError(call, 400, "validation_failed", "Verify requires a verification type");
    if (!verifyTypes().contains(type))
        return authError(call, 400, "validation_failed", "Verify requires a valid verification type");
    if (!token.isEmpty() && !hash.isEmpty())
        return authError(call, 400, "validation_failed", "Verify requires either a token or a token hash");
    if (!hash.isEmpty() && !email.isEmpty())
        return authError(call, 400, "validation_failed", "Only the token_hash and type should be provided");
    if (hash.isEmpty() && (token.isEmpty() || email.isEmpty()))
        return authError(call, 400, "validation_failed", "Verify requires a token and an email address");

    EmailCode taken;
    // The token path matches the e-mail and the 8-digit code; the hash path matches only
    // tokenHash.
    User *user = hash.isEmpty()
        ? consumeCode(
            server, type, [&](const EmailCode &c) { return c.email == email && c.code == token; }, &taken)
        : consumeCode(
            server, type, [&](const EmailCode &c) { return c.tokenHash == hash; }, &taken);
    // Wrong, already used and expired codes all get the same 403.
    if (!user)
        return authError(call, 403, "otp_expired",
            hash.isEmpty() ? "Token has expired or is invalid" : "Email link is invalid or has expired");
    user->updatedAt = QDateTime::currentDateTimeUtc();
    server.changed();
    // Each successful verification starts a new session.
    return Reply::json(200, issueSession(server, *user));
}

// The e-mail link, opened in a browser: redirects back to the application.
Reply verifyGet(DevServer &server, const Call &call)
{
    const QString type = call.queryValue("type");
    const QString hash = call.queryValue("token");
    const QString redirect = call.queryValue("redirect_to");
    // The redirect is checked before anything else. A bad one gets a JSON 400, because there is
    // nowhere safe to send the browser.
    if (redirect.isEmpty() || !redirectAllowed(redirect))
        return authError(call, 400, "validation_failed", "redirect_to is missing or not allowed");
    EmailCode taken;
    // An unknown type skips consumption. An empty hash never matches, so a link without a token
    // always fails.
    User *user = verifyTypes().contains(type)
        ? consumeCode(
            server, type, [&](const EmailCode &c) { return !hash.isEmpty() && c.tokenHash == hash; }, &taken)
        : nullptr;
    if (!user) {
        // Failures go back to the application in the redirect's fragment. setFragment replaces any
        // fragment already present.
        QUrlQuery q;
        q.addQueryItem("error", "access_denied");
        q.addQueryItem("error_code", "otp_expired");
        q.addQueryItem("error_description", "Email link is invalid or has expired");
        const QString errors = q.toString(QUrl::FullyEncoded);
        QUrl url(redirect);
        url.setFragment(errors, QUrl::StrictMode);
        return Reply::redirect(303, url.toString(QUrl::FullyEncoded));
    }
    server.changed();
    // A code sent with a PKCE challenge redirects with ?code=, and the session is obtained later
    // through pkceGrant. Without a challenge, the session goes straight into the fragment.
    if (!taken.codeChallenge.isEmpty()) {
        const QString code
            = newFlow(server, user->id, taken.codeChallenge, taken.challengeMethod, taken.kind);
        return Reply::redirect(303, withQueryItem(redirect, "code", code));
    }
    QUrl url(redirect);
    url.setFragment(fragmentFor(issueSession(server, *user), type), QUrl::StrictMode);
    return Reply::redirect(303, url.toString(QUrl::FullyEncoded));
}

Reply resend(DevServer &server, const Call &call)
{
    Reply error;
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    const QString type = body->value("type").toString();
    // Only "signup" actually sends anything. The other listed types answer 200 and do nothing.
    static const QStringList types { "signup", "email_change", "sms", "phone_change" };
    if (!types.contains(type))
        return authError(call, 400, "validation_failed",
            "Missing one of these types: signup, email_change, sms, phone_change");
    QString challenge, method;
    if (auto bad = readChallenge(call, *body, &challenge, &method))
        return *bad;
    const QString redirect = allowedRedirectTo(call);
    // The same answer for unknown and confirmed addresses: nothing to learn from it.
    User *user = server.store().userByEmail(body->value("email").toString());
    // Only an existing, unconfirmed user gets a new signup code, which replaces any earlier one.
    if (type == "signup" && user && !user->confirmed())
        sendEmail(server, *user, "signup", redirect, challenge, method);
    return Reply::json(200, QJsonObject {});
}

Reply recover(DevServer &server, const Call &call)
{
    Reply error;
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    // Known and unknown addresses get the same empty 200 once the format passes.
    const QString email = body->value("email").toString().trimmed().toLower();
    if (!plausibleEmail(email))
        return authError(call, 400, "validation_failed", "Unable to validate email address: invalid format");
    QString challenge, method;
    if (auto bad = readChallenge(call, *body, &challenge, &method))
        return *bad;
    const QString redirect = allowedRedirectTo(call);
    if (User *user = server.store().userByEmail(email))
        sendEmail(server, *user, "recovery", redirect, challenge, method);
    return Reply::json(200, QJsonObject {});
}

Reply getUser(DevServer &server, const Call &call)
{
    // Returns the user named by the token's sub claim.
    const Authed a = authenticate(server, call);
    if (a.error)
        return *a.error;
    return Reply::json(200, userJson(*a.user));
}

Reply putUser(DevServer &server, const Call &call)
{
    const Authed a = authenticate(server, call);
    if (a.error)
        return *a.error;
    Reply error;
    const auto body = jsonBody(call, &error);
    if (!body)
        return error;
    // Checks run in order: app_metadata is forbidden, then e-mail or phone changes are refused,
    // then metadata size, then password rules.
    if (body->contains("app_metadata"))
        return authError(call, 403, "not_admin", "User not allowed");
    if (body->contains("email") || body->contains("phone"))
        return authError(call, 422, "validation_failed",
            "Changing the e-mail address or phone is not supported by the development backend");
    User &user = *a.user;
    // A shallow merge: keys in "data" overwrite top-level keys and others are kept. For example,
    // {a:1,b:2} with data {b:3} gives {a:1,b:3}.
    QJsonObject metadata = user.userMetadata;
    const QJsonObject data = body->value("data").toObject();
    for (auto it = data.begin(); it != data.end(); ++it)
        metadata.insert(it.key(), it.value());
    if (auto bad = checkMetadata(call, metadata))
        return *bad; // before anything changed
    // A "password" key that is present but null reads as empty and fails the length check.
    if (body->contains("password")) {
        const QString password = body->value("password").toString();
        if (password.size() < kMinPasswordLength)
            return weakPassword(call);
        // A nonce, when given, must be the code of the user's last reauthentication e-mail.
        if (body->contains("nonce")) {
            const QString nonce = body->value("nonce").toString();
            EmailCode taken;
            // Only a code of kind "reauthentication" for this user's address can match. It is
            // consumed here, before the same-password check below.
            const User *owner = consumeCode(
                server, "reauthentication",
                [&](const EmailCode &c) { return c.email == user.email && c.code == nonce; }, &taken);
            if (!owner)
                return authError(call, 400, "reauthentication_not_valid", "Verification code is invalid");
        }
        // Setting the current password again is refused.
        if (Store::checkPassword(user, password))
            return authError(
                call, 422, "same_password", "New password should be different from the old password.");
        Store::setPassword(user, password);
    }
    // Metadata is written back even when no data was sent, in which case it is unchanged.
    user.userMetadata = metadata;
    user.updatedAt = QDateTime::currentDateTimeUtc();
    server.changed();
    return Reply::json(200, userJson(user));
}

// Mails a code that a following password change passes as its nonce.
Reply reauthenticate(DevServer &server, const Call &call)
{
    const Authed a = authenticate(server, call);
    if (a.error)
        return *a.error;
    // No redirect or PKCE pair, so only the 8-digit code reaches the console.
    sendEmail(server, *a.user, "reauthentication", {}, {}, {});
    return Reply::json(200, QJsonObject {});
}

Reply logout(DevServer &server, const Call &call)
{
    const Authed a = authenticate(server, call);
    if (a.error)
        return *a.error;
    // With no scope parameter the default is "global". Any value other than global, local or
    // others is refused.
    const QString scope = call.hasQuery("scope") ? call.queryValue("scope") : QStringLiteral("global");
    if (scope != "global" && scope != "local" && scope != "others")
        return authError(
            call, 400, "validation_failed", QStringLiteral("Unsupported logout scope \"%1\"").arg(scope));
    Store &store = server.store();
    QStringList ending;
    // Ids are gathered first because endSession removes entries from store.sessions. For example,
    // with sessions A (the current one) and B: local ends A, others ends B, and global ends both.
    for (const AuthSession &s : std::as_const(store.sessions)) {
        if (s.userId != a.user->id)
            continue;
        if ((scope == "local" && s.id == a.sessionId) || (scope == "others" && s.id != a.sessionId)
            || scope == "global")
            ending.append(s.id);
    }
    for (const QString &id : std::as_const(ending))
        endSession(store, id);
    server.changed();
    // Answers 204 even when no session matched.
    return Reply::noContent(204);
}

// Stands in for Google and Apple: no provider is involved; the browser comes straight back.
Reply authorize(DevServer &server, const Call &call)
{
    // Only these two provider names are accepted.
    const QString provider = call.queryValue("provider");
    if (provider != "google" && provider != "apple")
        return authError(call, 400, "validation_failed", "Unsupported provider: " + provider);
    const QString redirect = call.queryValue("redirect_to");
    if (redirect.isEmpty() || !redirectAllowed(redirect))
        return authError(call, 400, "validation_failed", "redirect_to is missing or not allowed");
    // The query values are wrapped in an object so readChallenge can be reused. Missing parameters
    // read as empty, which means no PKCE.
    QJsonObject params;
    params.insert("code_challenge", call.queryValue("code_challenge"));
    params.insert("code_challenge_method", call.queryValue("code_challenge_method"));
    QString challenge, method;
    if (auto bad = readChallenge(call, params, &challenge, &method))
        return *bad;

    Store &store = server.store();
    // Each provider maps to one fixed address, so every sign-in through it is the same user. That
    // user is created once, already confirmed.
    const QString email = provider + "-user@devbackend.invalid";
    User *user = store.userByEmail(email);
    if (!user) {
        user = &store.addUser(email, randomUrlToken(24));
        user->provider = provider;
        user->confirmedAt = QDateTime::currentDateTimeUtc();
        user->userMetadata
            = QJsonObject { { "full_name", provider == "google" ? "Google Test User" : "Apple Test User" } };
        user->fullName = user->userMetadata.value("full_name").toString();
        server.changed();
    }
    console(QStringLiteral("%1 sign-in is a development stand-in: no provider is asked, %2 is signed in")
                .arg(provider, email));
    // With a challenge, the browser is sent a 302 with ?code=, redeemed through pkceGrant. Without
    // one, the session goes into the fragment.
    if (!challenge.isEmpty()) {
        const QString code = newFlow(server, user->id, challenge, method, "oauth");
        return Reply::redirect(302, withQueryItem(redirect, "code", code));
    }
    QUrl url(redirect);
    url.setFragment(fragmentFor(issueSession(server, *user), {}), QUrl::StrictMode);
    return Reply::redirect(302, url.toString(QUrl::FullyEncoded));
}

} // namespace

// keyed wraps a handler so requireApiKey runs first; open calls the handler directly. Both capture
// a raw pointer to the server, so the server must outlive its routes.
void registerAuthRoutes(DevServer &server)
{
    DevServer *s = &server;
    const auto keyed = [s](Reply (*handler)(DevServer &, const Call &)) {
        return [s, handler](const Call &call) {
            if (auto missing = requireApiKey(*s, call))
                return *missing;
            return handler(*s, call);
        };
    };
    const auto open = [s](Reply (*handler)(DevServer &, const Call &)) {
        return [s, handler](const Call &call) { return handler(*s, call); };
    };
    server.addRoute("POST", "/auth/v1/token", keyed(tokenGrant));
    server.addRoute("POST", "/auth/v1/signup", keyed(signup));
    server.addRoute("POST", "/auth/v1/otp", keyed(otp));
    server.addRoute("POST", "/auth/v1/resend", keyed(resend));
    server.addRoute("POST", "/auth/v1/recover", keyed(recover));
    server.addRoute("GET", "/auth/v1/user", keyed(getUser));
    server.addRoute("PUT", "/auth/v1/user", keyed(putUser));
    server.addRoute("POST", "/auth/v1/logout", keyed(logout));
    server.addRoute("GET", "/auth/v1/reauthenticate", keyed(reauthenticate));
    // Opened by the browser or reached from e-mail links: no key, as at the real gateway.
    server.addRoute("POST", "/auth/v1/verify", open(verifyPost));
    server.addRoute("GET", "/auth/v1/verify", open(verifyGet));
    server.addRoute("GET", "/auth/v1/authorize", open(authorize));
}

} // namespace devbackend
