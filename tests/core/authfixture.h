/*
 * A fake authentication service on loopback. Every request the scripted server does not handle
 * reaches handle(), which records it and builds a route key from the path and the grant_type. It
 * answers with a queued failNext() answer when one is waiting, and otherwise with respond().
 * respond() acts on shared state: users by e-mail, access and refresh tokens mapped to their
 * owner's e-mail, access expiry read from the injected clock, one-time codes, token hashes, OTPs
 * and pending flows. A single serial counter makes every id, token and code unique. Tests seed
 * state with addUser, issueSession and the code helpers, then read back requests, count() and
 * secrets().
 */
#pragma once
// A loopback stand-in for the authentication service's REST API, with scripted failures,
// held answers and hit counters, answering through the tests' scripted server. Deliberately
// its own JSON and rules (no client code).

#include "core/auth/authtypes.h"
#include "platform/clock.h"
#include "scriptedserver.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>
#include <QUrlQuery>

#include <memory>

class AuthFixture
{
public:
    // The status and raw body the server sends back. A default Answer is 200 with an empty body.
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };
    // The route is the path after "/auth/v1/", or "profile". The body is the request's JSON
    // object, and empty when the body is not an object.
    struct Recorded
    {
        QString method, route, grant;
        QUrlQuery query;
        QJsonObject body;
        QByteArray apikey, authorization;
    };
    struct User
    {
        QString id, email, password;
        // Users are confirmed unless stated otherwise. Unconfirmed users cannot sign in with a
        // password until a verify or PKCE exchange confirms them.
        bool confirmed = true;
        QJsonObject metadata;
    };
    struct Pending
    {
        // The challenge is the code_challenge the client sent when the flow started. The kind is
        // "signup", "magiclink" or "recovery".
        QString challenge, kind;
    };

    // The clock is not owned and must outlive the fixture. It decides both token expiry and
    // liveness.
    explicit AuthFixture(Clock *clock)
        : m_clock(clock)
    {
        m_server.setFallback([this](const ReceivedRequest &request) { return handle(request); });
    }

    QUrl url() const { return m_server.baseUrl(); }
    bool listening() const { return m_server.listening(); }

    // A loopback origin on which nothing listens.
    static QUrl deadUrl()
    {
        // Unlike a port that stays bound, this one is closed before its number is returned, so
        // connections to it are refused.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }

    User &addUser(const QString &email, const QString &password, bool confirmed = true)
    {
        // Adding an e-mail that already exists replaces the old user with a new id.
        User u { QStringLiteral("user-%1").arg(++m_serial), email, password, confirmed, {} };
        m_users.insert(email, u);
        // The reference points into the hash, so it stays valid only until the next insertion into
        // the hash.
        return m_users[email];
    }
    const User *user(const QString &email) const
    {
        auto it = m_users.constFind(email);
        return it == m_users.cend() ? nullptr : &*it;
    }

    // The session the service would hand out for `email` (used to seed stored sessions).
    QJsonObject issueSession(const QString &email, qint64 lifetimeSeconds = 3600)
    {
        const User &u = m_users[email];
        // Expiry is absolute seconds on the fixture's clock. For example, clock time 1000 with the
        // default 3600 gives exp 4600, and the token stays live until the clock passes 4600.
        const qint64 exp = nowSeconds() + lifetimeSeconds;
        const QString access = jwt(u.id, exp);
        const QString refresh = QStringLiteral("refresh-%1-%2").arg(++m_serial).arg(u.id);
        // Expiry is kept apart from ownership, so a revoked token is gone even though its expiry
        // remains.
        m_access.insert(access, u.email);
        m_accessExpiry.insert(access, exp);
        m_refresh.insert(refresh, u.email);
        // expires_at is stored as a double because JSON numbers are doubles in QJsonObject.
        return QJsonObject { { "access_token", access }, { "token_type", "bearer" },
            { "expires_in", lifetimeSeconds }, { "expires_at", double(exp) }, { "refresh_token", refresh },
            { "user", userJson(u) } };
    }
    QString jwt(const QString &sub, qint64 exp)
    {
        auto b64 = [](const QJsonObject &o) {
            return QString::fromLatin1(
                QJsonDocument(o)
                    .toJson(QJsonDocument::Compact)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        // The header and the payload are real base64url JSON without padding, so a client can read
        // sub and exp. The third part is only a unique "sig" label, and nothing checks it.
        return b64({ { "alg", "HS256" }, { "typ", "JWT" } }) + '.'
            + b64({ { "sub", sub }, { "exp", double(exp) } }) + '.' + QStringLiteral("sig%1").arg(++m_serial);
    }

    // "Clicking" the e-mailed link of the last flow started for `email`: a one-time code bound
    // to the challenge the client sent.
    QString linkCode(const QString &email)
    {
        const QString code = QStringLiteral("code-%1").arg(++m_serial);
        // The challenge comes from the last flow started for this e-mail. With no such flow it is
        // empty, and a PKCE exchange then fails unless the verifier hashes to an empty string.
        m_codes.insert(code, { email, m_pending.value(email).challenge });
        return code;
    }
    QString oauthCode(const QString &email, const QString &challenge)
    {
        const QString code = QStringLiteral("code-%1").arg(++m_serial);
        // The caller supplies the challenge directly, as an OAuth redirect would bind it.
        m_codes.insert(code, { email, challenge });
        return code;
    }
    QString tokenHash(const QString &email, const QString &type)
    {
        const QString hash = QStringLiteral("hash-%1").arg(++m_serial);
        // The type is stored alongside the owner, but verification uses only the owner.
        m_hashes.insert(hash, { email, type });
        return hash;
    }
    // Empty when no code is waiting, or once one has been used.
    QString otpFor(const QString &email) const { return m_otps.value(email); }
    Pending pendingFor(const QString &email) const { return m_pending.value(email); }

    bool isLiveAccessToken(const QString &token) const
    {
        // A token must still be known, not revoked or logged out, and its expiry must lie after
        // the clock's current second.
        return m_access.contains(token) && m_accessExpiry.value(token) > nowSeconds();
    }
    void revokeAccess(const QString &token) { m_access.remove(token); }
    // Refresh tokens never expire here. They end only through rotation or logout.
    bool isLiveRefreshToken(const QString &token) const { return m_refresh.contains(token); }

    // The next answer of `route` (e.g. "token:refresh_token", "logout", "user") is this one.
    void failNext(const QString &route, int status, const QByteArray &body)
    {
        // Answers queue per key in order, one per matching request. The key is the route, or
        // route:grant for token requests, as handle() builds it.
        m_scripted[route].append({ status, body });
    }
    static QByteArray errorBody(const QString &code, const QString &message)
    {
        return QJsonDocument(QJsonObject { { "code", code }, { "message", message } })
            .toJson(QJsonDocument::Compact);
    }

    // Answers of these routes ("token:refresh_token", "profile", ...) wait for releaseHeld().
    QSet<QString> hold;
    void releaseHeld() { m_server.release(); }
    int heldCount() const { return m_server.heldCount(); }

    // When set, signup confirms the user and returns a session at once, with no pending flow or
    // OTP.
    bool autoconfirm = false;
    QList<Recorded> requests;
    int count(const QString &route) const
    {
        int n = 0;
        for (const Recorded &r : requests)
            n += (r.route == route || r.route + ':' + r.grant == route) ? 1 : 0;
        return n;
    }
    // Everything secret the fixture handed out or was told, for leak checks.
    QStringList secrets() const
    {
        // OTPs are the values of their hash because that hash is keyed by e-mail. Passwords
        // include the empty ones of users created by PKCE.
        QStringList s
            = m_access.keys() + m_refresh.keys() + m_codes.keys() + m_hashes.keys() + m_otps.values();
        for (const User &u : m_users)
            s << u.password;
        return s;
    }

private:
    qint64 nowSeconds() const { return m_clock->now().toSecsSinceEpoch(); }

    static QJsonObject userJson(const User &u)
    {
        return QJsonObject { { "id", u.id }, { "aud", "authenticated" }, { "email", u.email },
            { "user_metadata", u.metadata }, { "app_metadata", QJsonObject { { "provider", "email" } } } };
    }
    static Answer json(const QJsonObject &o, int status = 200)
    {
        return { status, QJsonDocument(o).toJson(QJsonDocument::Compact) };
    }
    static Answer error(int status, const QString &code, const QString &message)
    {
        return { status, errorBody(code, message) };
    }
    QString challengeOf(const QJsonObject &body) const { return body.value("code_challenge").toString(); }

    // Requests outside the two known paths get a plain 404. They are neither recorded nor counted.
    ServerStep handle(const ReceivedRequest &request)
    {
        Recorded rec;
        if (request.decodedPath.startsWith(QLatin1String("/auth/v1/")))
            rec.route = request.decodedPath.mid(9);
        else if (request.decodedPath == QLatin1String("/api/v1/profile"))
            rec.route = QStringLiteral("profile"); // enough to prove which token the backend client sends
        else
            return ServerStep { 404, "Not Found", "text/plain" };
        rec.query = request.query;
        rec.grant = rec.query.queryItemValue("grant_type", QUrl::FullyDecoded);
        rec.body = QJsonDocument::fromJson(request.body).object();
        rec.apikey = request.header("apikey");
        rec.authorization = request.authorization();
        // Any method other than GET or PUT is recorded as POST. A DELETE, for example, is seen as
        // POST.
        rec.method = request.method == "GET" || request.method == "PUT" ? QString::fromLatin1(request.method)
                                                                        : QStringLiteral("POST");
        requests << rec;

        const QString key = rec.grant.isEmpty() ? rec.route : rec.route + ':' + rec.grant;
        Answer answer;
        // A missing apikey is refused before any scripted answer, so a queued failure is spent
        // only by a request that carries the key. A scripted answer skips respond(), and so
        // changes no state.
        if (rec.apikey.isEmpty() && rec.route != QLatin1String("profile"))
            answer = { 401, R"({"message":"No API key found in request"})" };
        else if (!m_scripted.value(key).isEmpty())
            answer = m_scripted[key].takeFirst();
        else
            answer = respond(rec);
        return ServerStep { .status = answer.status, .body = answer.body, .held = hold.contains(key) };
    }

    QString bearerEmail(const Recorded &rec) const
    {
        // mid(7) drops "Bearer ". An unknown, revoked or expired token yields an empty owner.
        const QString token = QString::fromUtf8(rec.authorization).mid(7);
        return isLiveAccessToken(token) ? m_access.value(token) : QString();
    }

    Answer respond(const Recorded &rec)
    {
        const QJsonObject &b = rec.body;
        const QString email = b.value("email").toString();
        if (rec.route == "profile") {
            const QString owner = bearerEmail(rec);
            if (owner.isEmpty())
                return { 401, R"({"detail":"Invalid or expired token"})" };
            const User &u = m_users[owner];
            QJsonObject profile { { "id", u.id }, { "email", u.email } };
            // full_name appears in the profile only when the user's metadata holds it.
            if (u.metadata.contains("full_name"))
                profile.insert("full_name", u.metadata.value("full_name"));
            return json(profile);
        }
        if (rec.route == "token" && rec.grant == "password") {
            const User *u = user(email);
            // An unknown user and a wrong password get the same error. Confirmation is checked
            // only after the password matches.
            if (!u || u->password != b.value("password").toString())
                return error(400, "invalid_credentials", "Invalid login credentials");
            if (!u->confirmed)
                return error(400, "email_not_confirmed", "Email not confirmed");
            return json(issueSession(email));
        }
        if (rec.route == "token" && rec.grant == "refresh_token") {
            const QString token = b.value("refresh_token").toString();
            if (!m_refresh.contains(token))
                return error(
                    400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
            // take() removes the presented token, so a second refresh with it fails as not found.
            const QString owner = m_refresh.take(token); // rotation: the old token is spent
            return json(issueSession(owner));
        }
        if (rec.route == "token" && rec.grant == "pkce") {
            const QString code = b.value("auth_code").toString();
            if (!m_codes.contains(code))
                return error(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
            // The code is removed before the verifier is checked, so a wrong verifier still spends
            // it.
            const auto [owner, challenge] = m_codes.take(code);
            // The expected challenge is the SHA-256 of the verifier, base64url-encoded without
            // padding, as in PKCE's S256 method.
            const QString expected = QString::fromLatin1(
                QCryptographicHash::hash(
                    b.value("code_verifier").toString().toUtf8(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (expected != challenge)
                return error(
                    400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
            // An unknown owner is created with an empty password, and any owner is confirmed by a
            // successful exchange.
            if (!m_users.contains(owner))
                addUser(owner, QString());
            m_users[owner].confirmed = true;
            return json(issueSession(owner));
        }
        if (rec.route == "signup") {
            // Only a confirmed user blocks signup. An unconfirmed one is replaced by a new user
            // with a new id.
            if (m_users.contains(email) && m_users[email].confirmed)
                return error(422, "user_already_exists", "User already registered");
            if (b.value("password").toString().size() < 6)
                return error(422, "weak_password", "Password should be at least 6 characters.");
            User &u = addUser(email, b.value("password").toString(), autoconfirm);
            u.metadata = b.value("data").toObject();
            if (autoconfirm)
                return json(issueSession(email));
            m_pending.insert(email, { challengeOf(b), "signup" });
            // Post-increment: the OTP uses the serial before the bump, so consecutive OTPs differ
            // by one.
            m_otps.insert(email, QStringLiteral("%1").arg(10000000 + m_serial++));
            return json(userJson(u));
        }
        if (rec.route == "otp") {
            // create_user defaults to true when absent. Only an unknown e-mail with create_user
            // false is refused, and no user is ever created here.
            if (!m_users.contains(email) && !b.value("create_user").toBool(true))
                return error(422, "otp_disabled", "Signups not allowed for otp");
            m_pending.insert(email, { challengeOf(b), "magiclink" });
            m_otps.insert(email, QStringLiteral("%1").arg(20000000 + m_serial++));
            return json({});
        }
        if (rec.route == "recover" || rec.route == "resend") {
            // An unknown e-mail still gets a success reply, but nothing is stored for it.
            if (m_users.contains(email)) {
                m_pending.insert(email, { challengeOf(b), rec.route == "recover" ? "recovery" : "signup" });
                m_otps.insert(email, QStringLiteral("%1").arg(30000000 + m_serial++));
            }
            return json({});
        }
        if (rec.route == "verify") {
            QString owner;
            // A token hash or an OTP is spent on first use. A missing or empty OTP never matches.
            if (b.contains("token_hash")) {
                const auto it = m_hashes.constFind(b.value("token_hash").toString());
                if (it == m_hashes.cend())
                    return error(403, "otp_expired", "Email link is invalid or has expired");
                owner = it->first;
                m_hashes.remove(b.value("token_hash").toString());
            } else {
                if (m_otps.value(email).isEmpty() || m_otps.value(email) != b.value("token").toString())
                    return error(403, "otp_expired", "Token has expired or is invalid");
                m_otps.remove(email);
                owner = email;
            }
            if (m_users.contains(owner))
                m_users[owner].confirmed = true;
            return json(issueSession(owner));
        }
        // Without a password, a PUT changes nothing. Metadata is never updated, and the user is
        // returned as stored.
        if (rec.route == "user") {
            const QString owner = bearerEmail(rec);
            if (owner.isEmpty())
                return error(403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
            if (rec.method == "PUT" && b.contains("password")) {
                if (b.value("password").toString() == m_users[owner].password)
                    return error(
                        422, "same_password", "New password should be different from the old password.");
                m_users[owner].password = b.value("password").toString();
            }
            return json(userJson(m_users[owner]));
        }
        if (rec.route == "logout") {
            const QString owner = bearerEmail(rec);
            if (owner.isEmpty())
                return error(403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
            // Logout removes every access and refresh token of the owner, not only the presented
            // one.
            for (auto it = m_access.begin(); it != m_access.end();)
                it = it.value() == owner ? m_access.erase(it) : std::next(it);
            for (auto it = m_refresh.begin(); it != m_refresh.end();)
                it = it.value() == owner ? m_refresh.erase(it) : std::next(it);
            return { 204, {} };
        }
        // Any other route under "/auth/v1/" gets a JSON 404 and is still recorded.
        return error(404, "not_found", "Not found");
    }

    Clock *m_clock;
    ScriptedServer m_server;
    int m_serial = 0;
    QHash<QString, User> m_users;
    // Both hashes are keyed by token. Several tokens may belong to one e-mail.
    QHash<QString, QString> m_access, m_refresh; // token -> e-mail
    QHash<QString, qint64> m_accessExpiry;
    // Each code and hash maps to a pair: codes to owner and challenge, hashes to owner and type.
    QHash<QString, std::pair<QString, QString>> m_codes, m_hashes;
    QHash<QString, QString> m_otps;
    QHash<QString, Pending> m_pending;
    // Queued failNext() answers, keyed like the hold set.
    QHash<QString, QList<Answer>> m_scripted;
};
