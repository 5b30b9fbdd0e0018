// Round trips against the running development backend.
#include "devbackendprocess.h"
#include "mpeg4sample.h"
#include "stepceiling.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QString challengeFor(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

const QString kVerifier = QStringLiteral("verifier-0123456789-0123456789-0123456789-0123456789");

QJsonObject generateBody(const QString &text)
{
    return { { "text", text }, { "auto_detect", true }, { "stream", false }, { "skip_instructions", false } };
}

QByteArray multipart(const QByteArray &boundary, const QByteArray &field, const QByteArray &data)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field
        + "\"; filename=\"rec.m4a\"\r\nContent-Type: audio/m4a\r\n\r\n" + data + "\r\n--" + boundary
        + "--\r\n";
}

struct RawAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Plain HTTP over one connection, to send what a client library would not (a head without its
// body, pipelined requests) and to see how the connection ends.
class RawConnection
{
public:
    explicit RawConnection(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

    bool connected() { return m_socket.waitForConnected(5000); }
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next `count` final answers (100 Continue skipped); fewer on time-out or close.
    QList<RawAnswer> read(int count, int timeoutMs = 10000)
    {
        QList<RawAnswer> out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                RawAnswer a;
                a.head = m_buffer.left(end);
                a.status = a.head.mid(9, 3).toInt();
                qint64 length = 0;
                for (const QByteArray &line : a.head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (a.status == 100) {
                    m_buffer.remove(0, end + 4);
                    continue;
                }
                if (m_buffer.size() >= end + 4 + length) {
                    a.body = m_buffer.mid(end + 4, length);
                    m_buffer.remove(0, end + 4 + length);
                    out.append(a);
                    continue;
                }
            }
            if (deadline.hasExpired() || !waitForData(deadline))
                break;
        }
        return out;
    }

    // True when the server closes the connection within the time.
    bool closedByServer(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            waitForData(deadline);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    bool waitForData(const QDeadlineTimer &deadline)
    {
        if (m_socket.bytesAvailable() == 0
            && !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

QByteArray requestHead(const QByteArray &method, const QByteArray &target, const QList<QByteArray> &headers)
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    return out + "\r\n";
}

} // namespace

class TestDevBackend : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevBackendProcess> m_backend;
    DevBackendProcess &b() { return *m_backend; }

    // Generates one history entry and returns its id (the newest entry).
    QString generateEntry(const QString &token, const QString &text)
    {
        const DevHttpReply r = b().api("POST", "/api/v1/prompts/generate", generateBody(text), token);
        if (r.status != 200)
            return {};
        const DevHttpReply page = b().api("GET", "/api/v1/usage/history?limit=1&offset=0", {}, token);
        return page.json().value("history").toArray().first().toObject().value("id").toString();
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(b().isReady(), qPrintable(b().errorString()));
    }

    void init() { QVERIFY(b().reset()); }

    void cleanupTestCase() { m_backend.reset(); }

    // ---- authentication service ----

    // Wrong passwords are counted per address and per account tried from it: past either
    // limit a sign-in waits, the right password too, and the answer says how long.
    void wrongPasswordsAreRateLimited()
    {
        b().signUpConfirmed("lock@example.com", "password-1");
        b().signUpConfirmed("other@example.com", "password-1");
        const auto signIn = [this](const QString &email, const QString &password) {
            return b().auth("POST", "/auth/v1/token?grant_type=password",
                { { "email", email }, { "password", password } });
        };
        const auto refused = [](const DevHttpReply &r) {
            const int retry = r.header("Retry-After").toInt();
            return r.status == 429 && retry >= 1 && retry <= 60
                && r.json().value("code").toString() == QLatin1String("over_request_rate_limit")
                && r.json().value("message").toString().contains(QString::number(retry) + " seconds");
        };
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn("lock@example.com", "wrong").status, 400);
        QVERIFY(refused(signIn("lock@example.com", "password-1")));
        // Another account from the same address is not held up by these.
        QCOMPARE(signIn("other@example.com", "password-1").status, 200);
        // The address is, once it has guessed at many accounts.
        for (int i = 0; i < 15; ++i)
            QCOMPARE(signIn(QStringLiteral("nobody%1@example.com").arg(i), "wrong").status, 400);
        QVERIFY(refused(signIn("other@example.com", "password-1")));
        QCOMPARE(b().send("POST", "/__test/clock", R"({"advance_seconds": 61})").status, 200);
        QCOMPARE(signIn("lock@example.com", "password-1").status, 200);
    }

    void apiKeyGuardsServiceRoutes()
    {
        const QByteArray body = R"({"email":"a@example.com","password":"password-1"})";
        const QList<QPair<QByteArray, QByteArray>> json { { "Content-Type", "application/json" } };
        DevHttpReply r = b().send("POST", "/auth/v1/token?grant_type=password", body, json);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json().value("message").toString(), QString("No API key found in request"));
        r = b().send("POST", "/auth/v1/signup", body,
            json + QList<QPair<QByteArray, QByteArray>> { { "apikey", "wrong" } });
        QCOMPARE(r.status, 401);
        // The e-mail link's verification is open, as at the real gateway: a wrong code, not a key error.
        r = b().send("POST", "/auth/v1/verify",
            R"({"type":"signup","email":"a@example.com","token":"00000000"})", json);
        QCOMPARE(r.status, 403);
    }

    void errorShapeFollowsApiVersion()
    {
        const QByteArray body = R"({"email":"nobody@example.com","password":"password-1"})";
        QList<QPair<QByteArray, QByteArray>> headers { { "Content-Type", "application/json" },
            { "apikey", DevBackendProcess::anonKey().toUtf8() } };
        DevHttpReply legacy = b().send("POST", "/auth/v1/token?grant_type=password", body, headers);
        QCOMPARE(legacy.status, 400);
        QCOMPARE(legacy.json().value("code").toInt(), 400);
        QCOMPARE(legacy.json().value("error_code").toString(), QString("invalid_credentials"));
        QCOMPARE(legacy.json().value("msg").toString(), QString("Invalid login credentials"));
        headers.append(qMakePair(QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01")));
        DevHttpReply current = b().send("POST", "/auth/v1/token?grant_type=password", body, headers);
        QCOMPARE(current.json().value("code").toString(), QString("invalid_credentials"));
        QCOMPARE(current.json().value("message").toString(), QString("Invalid login credentials"));
        QCOMPARE(current.header("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
    }

    void signUpNeedsTheEmailedCode()
    {
        const QString email = "New.User@Example.com";
        DevHttpReply up = b().auth("POST", "/auth/v1/signup?redirect_to=tamberlo%3A%2F%2Fauth%2Fconfirm",
            { { "email", email }, { "password", "password-1" },
                { "data", QJsonObject { { "full_name", "New User" } } } });
        QCOMPARE(up.status, 200);
        QVERIFY(!up.json().contains("access_token")); // a bare user: confirmation pending
        QCOMPARE(up.json().value("email").toString(), QString("new.user@example.com"));
        QCOMPARE(
            up.json().value("user_metadata").toObject().value("full_name").toString(), QString("New User"));

        DevHttpReply early = b().auth("POST", "/auth/v1/token?grant_type=password",
            { { "email", email }, { "password", "password-1" } });
        QCOMPARE(early.status, 400);
        QCOMPARE(early.json().value("code").toString(), QString("email_not_confirmed"));

        const QString code = b().lastCode(email);
        QCOMPARE(code.size(), 8);
        DevHttpReply wrong = b().auth("POST", "/auth/v1/verify",
            { { "type", "signup" }, { "email", email },
                { "token", code == "00000000" ? "11111111" : "00000000" } });
        QCOMPARE(wrong.status, 403);
        QCOMPARE(wrong.json().value("code").toString(), QString("otp_expired"));

        DevHttpReply ok = b().auth(
            "POST", "/auth/v1/verify", { { "type", "signup" }, { "email", email }, { "token", code } });
        QCOMPARE(ok.status, 200);
        const QJsonObject session = ok.json();
        QVERIFY(!session.value("access_token").toString().isEmpty());
        QVERIFY(!session.value("refresh_token").toString().isEmpty());
        QCOMPARE(session.value("token_type").toString(), QString("bearer"));
        QVERIFY(session.value("user").toObject().contains("email_confirmed_at"));
        // The access token is a JWT whose payload names the user and its expiry.
        const QList<QByteArray> parts = session.value("access_token").toString().toLatin1().split('.');
        QCOMPARE(parts.size(), 3);
        const QJsonObject claims
            = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
                  .object();
        QCOMPARE(claims.value("email").toString(), QString("new.user@example.com"));
        QCOMPARE(claims.value("exp").toInteger(), session.value("expires_at").toInteger());
        QCOMPARE(claims.value("exp").toInteger() - claims.value("iat").toInteger(), qint64(3600));

        // A code works once.
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "signup" }, { "email", email }, { "token", code } })
                     .status,
            403);
        QVERIFY(!b().signIn(email, "password-1").isEmpty());
        DevHttpReply bad = b().auth("POST", "/auth/v1/token?grant_type=password",
            { { "email", email }, { "password", "nope-nope" } });
        QCOMPARE(bad.json().value("code").toString(), QString("invalid_credentials"));
        // Signing up again with a confirmed address reveals nothing and sends nothing.
        DevHttpReply again
            = b().auth("POST", "/auth/v1/signup", { { "email", email }, { "password", "password-2" } });
        QCOMPARE(again.status, 200);
        QVERIFY(again.json().value("id").toString() != up.json().value("id").toString());
        QVERIFY(b().signIn(email, "password-2").isEmpty());
    }

    void signUpRejectsBadInput_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("short password")
            << QJsonObject { { "email", "a@example.com" }, { "password", "12345" } } << 422
            << "weak_password";
        QTest::newRow("no password") << QJsonObject { { "email", "a@example.com" } } << 400
                                     << "validation_failed";
        QTest::newRow("bad e-mail") << QJsonObject { { "email", "not-an-address" },
            { "password", "password-1" } }
                                    << 400 << "validation_failed";
        QTest::newRow("half a challenge") << QJsonObject { { "email", "a@example.com" },
            { "password", "password-1" }, { "code_challenge", challengeFor(kVerifier) } }
                                          << 400 << "validation_failed";
    }
    void signUpRejectsBadInput()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const DevHttpReply r = b().auth("POST", "/auth/v1/signup", body);
        QCOMPARE(r.status, status);
        QCOMPARE(r.json().value("code").toString(), code);
        QVERIFY(b().lastCode("a@example.com").isEmpty());
    }

    void refreshTokensRotate()
    {
        const QJsonObject first = b().signUpConfirmed("rot@example.com", "password-1");
        const QString oldRefresh = first.value("refresh_token").toString();
        DevHttpReply r = b().auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", oldRefresh } });
        QCOMPARE(r.status, 200);
        const QString newRefresh = r.json().value("refresh_token").toString();
        QVERIFY(!newRefresh.isEmpty() && newRefresh != oldRefresh);
        QCOMPARE(
            b().api("GET", "/api/v1/profile", {}, r.json().value("access_token").toString()).status, 200);

        DevHttpReply replay = b().auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", oldRefresh } });
        QCOMPARE(replay.status, 400);
        QCOMPARE(replay.json().value("code").toString(), QString("refresh_token_already_used"));
        // A replay ends the session: the newest token is gone too.
        DevHttpReply after = b().auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", newRefresh } });
        QCOMPARE(after.status, 400);
        QCOMPARE(after.json().value("code").toString(), QString("refresh_token_not_found"));
    }

    void logoutEndsSessions()
    {
        const QJsonObject one = b().signUpConfirmed("out@example.com", "password-1");
        const QJsonObject two = b().signIn("out@example.com", "password-1");
        const QString access = one.value("access_token").toString();
        QCOMPARE(b().auth("GET", "/auth/v1/user", {}, access).status, 200);
        QCOMPARE(b().auth("POST", "/auth/v1/logout?scope=bogus", {}, access).status, 400);
        QCOMPARE(b().auth("POST", "/auth/v1/logout?scope=global", {}, access).status, 204);
        for (const QJsonObject &s : { one, two }) {
            DevHttpReply r = b().auth("POST", "/auth/v1/token?grant_type=refresh_token",
                { { "refresh_token", s.value("refresh_token") } });
            QCOMPARE(r.status, 400);
        }
        DevHttpReply user = b().auth("GET", "/auth/v1/user", {}, access);
        QCOMPARE(user.status, 403);
        QCOMPARE(user.json().value("code").toString(), QString("session_not_found"));
        QCOMPARE(b().auth("GET", "/auth/v1/user").status, 403); // the public key is no user token
    }

    void providerSignInExchangesCodeWithVerifier()
    {
        const QString query
            = "/auth/v1/authorize?provider=google&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback"
              "&code_challenge="
            + challengeFor(kVerifier) + "&code_challenge_method=s256";
        DevHttpReply redirect = b().send("GET", query);
        QCOMPARE(redirect.status, 302);
        const QUrl location(QString::fromUtf8(redirect.header("Location")));
        QCOMPARE(location.scheme(), QString("tamberlo"));
        const QString code = QUrlQuery(location).queryItemValue("code");
        QVERIFY(!code.isEmpty());

        DevHttpReply wrong = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", code }, { "code_verifier", kVerifier + "x" } });
        QCOMPARE(wrong.status, 400);
        QCOMPARE(wrong.json().value("code").toString(), QString("bad_code_verifier"));
        DevHttpReply ok = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", code }, { "code_verifier", kVerifier } });
        QCOMPARE(ok.status, 200);
        QCOMPARE(
            ok.json().value("user").toObject().value("app_metadata").toObject().value("provider").toString(),
            QString("google"));
        DevHttpReply reused = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", code }, { "code_verifier", kVerifier } });
        QCOMPARE(reused.status, 404);
        QCOMPARE(reused.json().value("code").toString(), QString("flow_state_not_found"));

        QCOMPARE(
            b().send("GET", "/auth/v1/authorize?provider=github&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback")
                .status,
            400);
        QCOMPARE(
            b().send("GET", "/auth/v1/authorize?provider=google&redirect_to=https%3A%2F%2Fevil.example%2F")
                .status,
            400);
    }

    void emailLinkRedirectsWithCodeForPkce()
    {
        b().signUpConfirmed("link@example.com", "password-1");
        DevHttpReply sent = b().auth("POST", "/auth/v1/otp?redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback",
            { { "email", "link@example.com" }, { "create_user", false },
                { "code_challenge", challengeFor(kVerifier) }, { "code_challenge_method", "s256" } });
        QCOMPARE(sent.status, 200);
        const QJsonObject mail = b().lastEmail("link@example.com");
        QCOMPARE(mail.value("type").toString(), QString("magiclink"));
        DevHttpReply click = b().send("GET",
            "/auth/v1/verify?token=" + mail.value("token_hash").toString()
                + "&type=magiclink&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback");
        QCOMPARE(click.status, 303);
        const QUrl location(QString::fromUtf8(click.header("Location")));
        const QString code = QUrlQuery(location).queryItemValue("code");
        QVERIFY(!code.isEmpty());
        QCOMPARE(b().auth("POST", "/auth/v1/token?grant_type=pkce",
                        { { "auth_code", code }, { "code_verifier", kVerifier } })
                     .status,
            200);
        // The link is spent: a second click lands on the error fragment.
        DevHttpReply again = b().send("GET",
            "/auth/v1/verify?token=" + mail.value("token_hash").toString()
                + "&type=magiclink&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback");
        QVERIFY(QString::fromUtf8(again.header("Location")).contains("error_code=otp_expired"));
    }

    void codeSignInAndRecovery()
    {
        DevHttpReply unknown = b().auth(
            "POST", "/auth/v1/otp", { { "email", "ghost@example.com" }, { "create_user", false } });
        QCOMPARE(unknown.status, 422);
        QCOMPARE(unknown.json().value("code").toString(), QString("otp_disabled"));
        QCOMPARE(b().auth("POST", "/auth/v1/token?grant_type=password",
                        { { "email", "ghost@example.com" }, { "password", "x" } })
                     .status,
            400);

        b().signUpConfirmed("rec@example.com", "password-1");
        QCOMPARE(
            b().auth("POST", "/auth/v1/otp", { { "email", "rec@example.com" }, { "create_user", false } })
                .status,
            200);
        DevHttpReply signedIn = b().auth("POST", "/auth/v1/verify",
            { { "type", "magiclink" }, { "email", "rec@example.com" },
                { "token", b().lastCode("rec@example.com") } });
        QCOMPARE(signedIn.status, 200);

        // Recovery answers the same for unknown addresses, and sends nothing there.
        QCOMPARE(b().auth("POST", "/auth/v1/recover", { { "email", "ghost@example.com" } }).status, 200);
        QVERIFY(b().lastCode("ghost@example.com").isEmpty());
        QCOMPARE(b().auth("POST", "/auth/v1/recover", { { "email", "rec@example.com" } }).status, 200);
        const QJsonObject mail = b().lastEmail("rec@example.com");
        QCOMPARE(mail.value("type").toString(), QString("recovery"));
        // A recovery code does not pass as a sign-in code.
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "magiclink" }, { "email", "rec@example.com" },
                            { "token", mail.value("code") } })
                     .status,
            403);
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "recovery" }, { "token_hash", mail.value("token_hash") },
                            { "email", "rec@example.com" } })
                     .status,
            400);
        DevHttpReply recovered = b().auth("POST", "/auth/v1/verify",
            { { "type", "recovery" }, { "token_hash", mail.value("token_hash") } });
        QCOMPARE(recovered.status, 200);
        const QString access = recovered.json().value("access_token").toString();

        DevHttpReply same = b().auth("PUT", "/auth/v1/user", { { "password", "password-1" } }, access);
        QCOMPARE(same.status, 422);
        QCOMPARE(same.json().value("code").toString(), QString("same_password"));
        QCOMPARE(b().auth("PUT", "/auth/v1/user", { { "password", "password-2" } }, access).status, 200);
        QVERIFY(b().signIn("rec@example.com", "password-1").isEmpty());
        QVERIFY(!b().signIn("rec@example.com", "password-2").isEmpty());
    }

    void resendReplacesThePendingCode()
    {
        QCOMPARE(b().auth("POST", "/auth/v1/signup",
                        { { "email", "slow@example.com" }, { "password", "password-1" } })
                     .status,
            200);
        const QString first = b().lastCode("slow@example.com");
        QCOMPARE(
            b().auth("POST", "/auth/v1/resend", { { "type", "signup" }, { "email", "slow@example.com" } })
                .status,
            200);
        const QString second = b().lastCode("slow@example.com");
        QCOMPARE(b().auth("POST", "/auth/v1/resend", { { "type", "bogus" }, { "email", "slow@example.com" } })
                     .status,
            400);
        if (first != second)
            QCOMPARE(b().auth("POST", "/auth/v1/verify",
                            { { "type", "signup" }, { "email", "slow@example.com" }, { "token", first } })
                         .status,
                403);
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "email" }, { "email", "slow@example.com" }, { "token", second } })
                     .status,
            200);
    }

    // ---- backend API ----

    void backendRequiresValidToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("profile") << QByteArray("GET") << "/api/v1/profile";
        QTest::newRow("skills") << QByteArray("GET") << "/api/v1/skills";
        QTest::newRow("generate") << QByteArray("POST") << "/api/v1/prompts/generate";
        QTest::newRow("history") << QByteArray("GET") << "/api/v1/usage/history?limit=50&offset=0";
        QTest::newRow("favorite") << QByteArray("DELETE") << "/api/v1/favorites/some-id";
        QTest::newRow("transcribe") << QByteArray("POST") << "/api/v1/audio/transcribe";
    }
    void backendRequiresValidToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const QString good = b().accessTokenFor("tok@example.com");
        QString tampered = good;
        tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
        DevBackendProcess expiring({ "--token-lifetime", "-10" });
        QVERIFY2(expiring.isReady(), qPrintable(expiring.errorString()));
        const QString expired = expiring.accessTokenFor("tok@example.com");
        QVERIFY(!expired.isEmpty());

        for (const QString &token : { QString(), QString("not-a-jwt"), tampered }) {
            const DevHttpReply r = b().api(method, path, generateBody("hello there"), token);
            QCOMPARE(r.status, 401);
            QVERIFY(r.json().value("detail").isString());
        }
        const DevHttpReply r = expiring.api(method, path, generateBody("hello there"), expired);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json().value("detail").toString(), QString("Token has expired"));
    }

    void othersRecordsAreNotFound()
    {
        const QString alice = b().accessTokenFor("alice@example.com");
        const QString bob = b().accessTokenFor("bob@example.com");
        QCOMPARE(
            b().api("POST", "/api/v1/skills",
                   { { "name", "Haiku" }, { "slug", "haiku" }, { "description", "d" },
                       { "category", "Writing" }, { "content", "Write a haiku." }, { "is_active", true } },
                   alice)
                .status,
            201);
        const QString entry = generateEntry(alice, "Summarize the quarterly numbers for the board");
        QVERIFY(!entry.isEmpty());
        QCOMPARE(b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, alice).status, 201);

        QCOMPARE(b().api("GET", "/api/v1/skills/haiku", {}, bob).status, 404);
        QCOMPARE(b().api("PUT", "/api/v1/skills/haiku", { { "name", "Mine" } }, bob).status, 404);
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate",
                        { { "text", "a poem" }, { "skill_slug", "haiku" } }, bob)
                     .status,
            404);
        QCOMPARE(b().api("DELETE", "/api/v1/usage/history/" + entry, {}, bob).status, 404);
        QCOMPARE(b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, bob).status, 404);
        QCOMPARE(b().api("DELETE", "/api/v1/favorites/" + entry, {}, bob).status, 404);
        QCOMPARE(
            b().api("GET", "/api/v1/usage/history", {}, bob).json().value("history").toArray().size(), 0);
        QCOMPARE(
            b().api("DELETE", "/api/v1/usage/history", {}, bob).json().value("deleted_count").toInt(), 0);
        const QJsonObject bobsList = b().api("GET", "/api/v1/skills", {}, bob).json();
        QCOMPARE(bobsList.value("user_count").toInt(), 0);
        // Alice still has everything.
        QCOMPARE(b().api("GET", "/api/v1/skills/haiku", {}, alice).status, 200);
        QVERIFY(b().api("GET", "/api/v1/usage/history", {}, alice)
                    .json()
                    .value("history")
                    .toArray()
                    .first()
                    .toObject()
                    .value("is_favorited")
                    .toBool());
    }

    void skillsListCreateUpdate()
    {
        const QString token = b().accessTokenFor("skills@example.com");
        const QJsonObject before = b().api("GET", "/api/v1/skills", {}, token).json();
        const int system = before.value("system_count").toInt();
        QVERIFY(system >= 4);
        QCOMPARE(before.value("total").toInt(), system);
        const QJsonObject first = before.value("skills").toArray().first().toObject();
        const QJsonObject full
            = b().api("GET", "/api/v1/skills/" + first.value("slug").toString(), {}, token).json();
        QCOMPARE(full.value("author").toString(), QString("system"));
        QVERIFY(full.value("content").toString().size() > 100);
        QCOMPARE(
            b().api("PUT", "/api/v1/skills/" + first.value("slug").toString(), { { "name", "x" } }, token)
                .status,
            403);

        const QJsonObject create { { "name", "Tweet" }, { "slug", "tweet" }, { "description", "" },
            { "category", "" }, { "content", "Rewrite as a tweet of at most 280 characters." },
            { "is_active", true } };
        DevHttpReply made = b().api("POST", "/api/v1/skills", create, token);
        QCOMPARE(made.status, 201);
        QCOMPARE(made.json().value("author").toString(), QString("skills@example.com"));
        QCOMPARE(b().api("POST", "/api/v1/skills", create, token).status, 409);
        const QJsonObject after = b().api("GET", "/api/v1/skills", {}, token).json();
        QCOMPARE(after.value("user_count").toInt(), 1);
        QCOMPARE(after.value("total").toInt(), system + 1);

        DevHttpReply updated = b().api(
            "PUT", "/api/v1/skills/tweet", { { "name", "Short Tweet" }, { "is_active", false } }, token);
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.json().value("name").toString(), QString("Short Tweet"));
        QCOMPARE(updated.json().value("slug").toString(), QString("tweet"));
        QCOMPARE(updated.json().value("is_active").toBool(), false);
        QCOMPARE(updated.json().value("content").toString(), create.value("content").toString());
        QVERIFY(updated.json().value("version").toString() != made.json().value("version").toString());
    }

    void malformedBodiesGetFieldErrors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field"); // last element of the first error's loc
        QTest::newRow("not json") << QByteArray("POST") << "/api/v1/prompts/generate" << QByteArray("{text:")
                                  << QString();
        QTest::newRow("array body") << QByteArray("POST") << "/api/v1/prompts/generate" << QByteArray("[]")
                                    << "body";
        QTest::newRow("text missing") << QByteArray("POST") << "/api/v1/prompts/generate"
                                      << QByteArray(R"({"auto_detect":true})") << "text";
        QTest::newRow("bool as text") << QByteArray("POST") << "/api/v1/prompts/generate"
                                      << QByteArray(R"({"text":"hi","stream":"no"})") << "stream";
        QTest::newRow("answers missing") << QByteArray("POST") << "/api/v1/prompts/generatewithcontext"
                                         << QByteArray(R"({"text":"hi"})") << "context_values";
        QTest::newRow("answer not text")
            << QByteArray("POST") << "/api/v1/prompts/generatewithcontext"
            << QByteArray(R"({"text":"hi","context_values":{"tone":1}})") << "tone";
        QTest::newRow("analysis text") << QByteArray("POST") << "/api/v1/prompts/analyze-context"
                                       << QByteArray(R"({"text":""})") << "text";
        QTest::newRow("skill slug")
            << QByteArray("POST") << "/api/v1/skills"
            << QByteArray(
                   R"({"name":"A","slug":"Bad Slug","description":"","category":"","content":"","is_active":true})")
            << "slug";
        QTest::newRow("skill slug with a final line break")
            << QByteArray("POST") << "/api/v1/skills"
            << QByteArray(
                   R"({"name":"A","slug":"tweet\n","description":"","category":"","content":"","is_active":true})")
            << "slug";
        QTest::newRow("skill missing") << QByteArray("POST") << "/api/v1/skills"
                                       << QByteArray(R"({"name":"A","slug":"a"})") << "description";
        QTest::newRow("profile name")
            << QByteArray("PATCH") << "/api/v1/profile" << QByteArray(R"({"full_name":5})") << "full_name";
        QTest::newRow("favorite") << QByteArray("POST") << "/api/v1/favorites" << QByteArray("{}")
                                  << "history_id";
        QTest::newRow("history limit")
            << QByteArray("GET") << "/api/v1/usage/history?limit=0&offset=0" << QByteArray() << "limit";
        QTest::newRow("history offset")
            << QByteArray("GET") << "/api/v1/usage/history?limit=5&offset=x" << QByteArray() << "offset";
    }
    void malformedBodiesGetFieldErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        const QString token = b().accessTokenFor("valid@example.com");
        const DevHttpReply r = b().send(method, path, body,
            { { "Content-Type", "application/json" }, { "Authorization", "Bearer " + token.toUtf8() } });
        QCOMPARE(r.status, 422);
        const QJsonArray detail = r.json().value("detail").toArray();
        QVERIFY(!detail.isEmpty());
        const QJsonObject first = detail.first().toObject();
        QVERIFY(first.value("msg").isString() && first.value("type").isString());
        const QJsonArray loc = first.value("loc").toArray();
        QVERIFY(!loc.isEmpty());
        if (!field.isEmpty())
            QCOMPARE(loc.last().toVariant().toString(), field);
        // Nothing was generated.
        QCOMPARE(
            b().api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray().size(), 0);
    }

    void contextQuestionsDependOnThePrompt()
    {
        const QString token = b().accessTokenFor("ctx@example.com");
        DevHttpReply shortOne
            = b().api("POST", "/api/v1/prompts/analyze-context", { { "text", "fix my code" } }, token);
        QCOMPARE(shortOne.status, 200);
        QCOMPARE(shortOne.json().value("categories").toArray().size(), 0);
        QVERIFY(!shortOne.json().value("skill_name").toString().isEmpty());

        const QString longText = "Write a function that parses dates from log lines and returns them sorted, "
                                 "skipping lines that have no date; it has to handle time zones and be fast "
                                 "enough for files of several gigabytes on a laptop.";
        DevHttpReply longOne
            = b().api("POST", "/api/v1/prompts/analyze-context", { { "text", longText } }, token);
        const QJsonObject answer = longOne.json();
        QCOMPARE(answer.value("skill_detected").toString(), QString("coding-task"));
        QCOMPARE(answer.value("is_continuation").toBool(), false);
        const QJsonArray categories = answer.value("categories").toArray();
        QVERIFY(categories.size() >= 1 && categories.size() <= 3);
        bool sawSelect = false;
        for (const QJsonValue &v : categories) {
            const QJsonObject q = v.toObject();
            QVERIFY(!q.value("id").toString().isEmpty() && !q.value("question").toString().isEmpty());
            const QString type = q.value("type").toString();
            QVERIFY(type == "select" || type == "text");
            if (type == "select") {
                sawSelect = true;
                QVERIFY(q.value("options").toArray().size() >= 2);
            }
        }
        QVERIFY(sawSelect);

        DevHttpReply chosen = b().api("POST", "/api/v1/prompts/analyze-context",
            { { "text", "And now also make it shorter and add a friendly closing line for the team" },
                { "skill_slug", "writing" } },
            token);
        QCOMPARE(chosen.json().value("skill_detected").toString(), QString("writing"));
        QCOMPARE(chosen.json().value("is_continuation").toBool(), true);
        QCOMPARE(b().api("POST", "/api/v1/prompts/analyze-context",
                        { { "text", "x" }, { "skill_slug", "no-such-skill" } }, token)
                     .status,
            404);
    }

    void generationAppliesSkillAnswersAndInstructions()
    {
        const QString token = b().accessTokenFor("gen@example.com");
        QCOMPARE(b().api("PATCH", "/api/v1/profile",
                        { { "user_instructions", "Always answer in British English." } }, token)
                     .status,
            200);
        QCOMPARE(b().api("GET", "/api/v1/profile", {}, token).json().value("user_instructions").toString(),
            QString("Always answer in British English."));

        QJsonObject body { { "text", "write an email inviting the team to the demo" },
            { "context_values", QJsonObject { { "tone", "Friendly" } } }, { "skill_slug", "writing" },
            { "auto_detect", false }, { "stream", false }, { "target_model", "claude-sonnet-4" },
            { "skip_instructions", false }, { "is_continuation", false } };
        DevHttpReply r = b().api("POST", "/api/v1/prompts/generatewithcontext", body, token);
        QCOMPARE(r.status, 200);
        const QJsonObject answer = r.json();
        const QString improved = answer.value("improved_text").toString();
        QCOMPARE(answer.value("original_text").toString(), body.value("text").toString());
        QCOMPARE(answer.value("skill_used").toString(), QString("writing"));
        QCOMPARE(answer.value("target_model").toString(), QString("claude-sonnet-4"));
        QVERIFY(answer.value("tokens_used").toInteger() > 0);
        QVERIFY(improved.contains("Write an email inviting the team to the demo."));
        QVERIFY(improved.contains("Tone: Friendly"));
        QVERIFY(improved.contains("Always answer in British English."));
        QVERIFY(improved.contains("Claude Sonnet 4"));

        body.insert("skip_instructions", true);
        body.remove("target_model");
        const QJsonObject skipped
            = b().api("POST", "/api/v1/prompts/generatewithcontext", body, token).json();
        QVERIFY(!skipped.value("improved_text").toString().contains("British English"));
        QVERIFY(skipped.value("target_model").isNull());
        // Both generations are in the history, newest first.
        const QJsonArray history = b().api("GET", "/api/v1/usage/history?limit=50&offset=0", {}, token)
                                       .json()
                                       .value("history")
                                       .toArray();
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.first().toObject().value("output_text").toString(),
            skipped.value("improved_text").toString());
        QCOMPARE(history.first().toObject().value("skill_slug").toString(), QString("writing"));
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate",
                        { { "text", "hi" }, { "target_model", "no-model" } }, token)
                     .status,
            400);
    }

    void historySearchAndPaging()
    {
        const QString token = b().accessTokenFor("hist@example.com");
        const QStringList texts { "Plan a trip to Lisbon", "Draft a Budget review",
            "Explain budget forecasting", "Name a cat", "Review the BUDGET memo" };
        for (const QString &t : texts)
            QVERIFY(!generateEntry(token, t).isEmpty());

        const auto page = [&](const QString &query) {
            return b().api("GET", "/api/v1/usage/history?" + query, {}, token).json();
        };
        QJsonObject p = page("limit=2&offset=1");
        QCOMPARE(p.value("limit").toInt(), 2);
        QCOMPARE(p.value("offset").toInt(), 1);
        QJsonArray items = p.value("history").toArray();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toObject().value("input_text").toString(), texts.at(3));
        QCOMPARE(items.at(1).toObject().value("input_text").toString(), texts.at(2));
        QCOMPARE(page("limit=50&offset=5").value("history").toArray().size(), 0);

        items = page("limit=50&offset=0&search=bUdGeT").value("history").toArray();
        QCOMPARE(items.size(), 3);
        items = page("limit=1&offset=1&search=budget").value("history").toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value("input_text").toString(), texts.at(2));
        // The search reaches the improved text too: the general skill's template opens with this phrase.
        items = page("limit=50&offset=0&search=EXPERIENCED%20assistant").value("history").toArray();
        QCOMPARE(items.size(), 2);
        for (const QJsonValue &v : items)
            QVERIFY(!v.toObject().value("input_text").toString().contains("assistant", Qt::CaseInsensitive));
        QCOMPARE(page("limit=50&offset=0&search=a%20cat").value("history").toArray().size(), 1);
        // Form decoding, as the backend reads queries: a bare "+" is a space.
        QCOMPARE(page("limit=50&offset=0&search=a+cat").value("history").toArray().size(), 1);

        const QString victim
            = page("limit=1&offset=0").value("history").toArray().first().toObject().value("id").toString();
        DevHttpReply one = b().api("DELETE", "/api/v1/usage/history/" + victim, {}, token);
        QCOMPARE(one.status, 200);
        QCOMPARE(one.json().value("deleted_count").toInt(), 1);
        QVERIFY(!one.json().value("message").toString().isEmpty());
        QCOMPARE(b().api("DELETE", "/api/v1/usage/history/" + victim, {}, token).status, 404);
        DevHttpReply all = b().api("DELETE", "/api/v1/usage/history", {}, token);
        QCOMPARE(all.json().value("deleted_count").toInt(), 4);
        QCOMPARE(page("limit=50&offset=0").value("history").toArray().size(), 0);
    }

    void favoritesToggle()
    {
        const QString token = b().accessTokenFor("fav@example.com");
        const QString entry = generateEntry(token, "Outline a talk about testing");
        const auto favorited = [&] {
            return b()
                .api("GET", "/api/v1/usage/history", {}, token)
                .json()
                .value("history")
                .toArray()
                .first()
                .toObject()
                .value("is_favorited")
                .toBool();
        };
        QVERIFY(!favorited());
        DevHttpReply added = b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, token);
        QCOMPARE(added.status, 201);
        const QJsonObject fav = added.json();
        QCOMPARE(fav.value("history_id").toString(), entry);
        QCOMPARE(fav.value("input_text").toString(), QString("Outline a talk about testing"));
        QVERIFY(fav.value("tokens_used").toInteger() > 0);
        QVERIFY(favorited());
        DevHttpReply twice = b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, token);
        QVERIFY(twice.status == 200 || twice.status == 201);
        QCOMPARE(twice.json().value("id").toString(), fav.value("id").toString());

        // The history screen removes by the history record's id.
        DevHttpReply removed = b().api("DELETE", "/api/v1/favorites/" + entry, {}, token);
        QCOMPARE(removed.status, 204);
        QVERIFY(removed.body.isEmpty());
        QVERIFY(!favorited());
        QCOMPARE(b().api("DELETE", "/api/v1/favorites/" + entry, {}, token).status, 404);
        // And by the favorite's own id.
        const QString favId = b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, token)
                                  .json()
                                  .value("id")
                                  .toString();
        QCOMPARE(b().api("DELETE", "/api/v1/favorites/" + favId, {}, token).status, 204);
        QCOMPARE(
            b().api("POST", "/api/v1/favorites", { { "history_id", "no-such-entry" } }, token).status, 404);
    }

    void transcription_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray type = "multipart/form-data; boundary=B0UNDARY";
        const QByteArray audio = mpeg4sample::audioFile(3.0);
        QTest::newRow("3 s of MPEG-4 audio") << type << multipart("B0UNDARY", "file", audio) << 200;
        QTest::newRow("empty file") << type << multipart("B0UNDARY", "file", {}) << 400;
        QTest::newRow("not audio") << type << multipart("B0UNDARY", "file", QByteArray(48000, 'a')) << 400;
        QTest::newRow("video only") << type
                                    << multipart(
                                           "B0UNDARY", "file", mpeg4sample::audioFile(3.0, 2000, "vide"))
                                    << 400;
        // A header may declare any playing time: one far beyond a recording is refused.
        QTest::newRow("declares 3e8 s")
            << type << multipart("B0UNDARY", "file", mpeg4sample::audioFile(3e8, 2000, "soun", 1)) << 400;
        QTest::newRow("unfinished file")
            << type << multipart("B0UNDARY", "file", audio.left(audio.size() - 1)) << 400;
        QTest::newRow("no index") << type
                                  << multipart("B0UNDARY", "file",
                                         mpeg4sample::box("ftyp", "M4A ") + mpeg4sample::box("mdat", "xx"))
                                  << 400;
        QTest::newRow("no file field") << type << multipart("B0UNDARY", "other", "abc") << 422;
        QTest::newRow("not multipart") << QByteArray("application/json") << QByteArray("{}") << 400;
        QTest::newRow("truncated") << type << multipart("B0UNDARY", "file", "abc").left(60) << 400;
    }
    void transcription()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QString token = b().accessTokenFor("voice@example.com");
        const DevHttpReply r = b().send("POST", "/api/v1/audio/transcribe", body,
            { { "Content-Type", contentType }, { "Authorization", "Bearer " + token.toUtf8() } });
        QCOMPARE(r.status, status);
        if (status == 200) {
            QVERIFY(!r.json().value("text").toString().isEmpty());
            QCOMPARE(r.json().value("duration_seconds").toDouble(), 3.0);
        } else if (status == 400) {
            QVERIFY(!r.json().value("detail").toString().isEmpty());
        } else {
            QVERIFY(r.json().value("detail").isArray());
        }
    }

    // ---- hostile or careless clients ----

    // Oversized bodies are refused from their head, before a byte of them is read; strangers
    // are turned away from the backend before their bodies are read at all.
    void bodiesAreCappedBeforeReading_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<int>("status");
        const QByteArray json = "/api/v1/prompts/generate";
        const QByteArray audio = "/api/v1/audio/transcribe";
        QTest::newRow("json, 1 MiB + 1") << json << true << QByteArray("Content-Length: 1048577") << 413;
        QTest::newRow("json, 200 MB") << json << true << QByteArray("Content-Length: 200000000") << 413;
        QTest::newRow("json, 30 digits")
            << json << true << QByteArray("Content-Length: 999999999999999999999999999999") << 413;
        QTest::newRow("json, chunk of 2 MiB")
            << json << true << QByteArray("Transfer-Encoding: chunked") << 413;
        QTest::newRow("sign-up, 200 MB")
            << QByteArray("/auth/v1/signup") << false << QByteArray("Content-Length: 200000000") << 413;
        QTest::newRow("audio, 25 MiB + 1") << audio << true << QByteArray("Content-Length: 26214401") << 413;
        QTest::newRow("audio, 2 MiB, no token")
            << audio << false << QByteArray("Content-Length: 2097152") << 401;
        QTest::newRow("json, no token") << json << false << QByteArray("Content-Length: 1000") << 401;
    }
    void bodiesAreCappedBeforeReading()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, withToken);
        QFETCH(QByteArray, framing);
        QFETCH(int, status);
        QList<QByteArray> headers { "Content-Type: application/json",
            "apikey: " + DevBackendProcess::anonKey().toUtf8(), framing };
        if (withToken)
            headers.append("Authorization: Bearer " + b().accessTokenFor("big@example.com").toUtf8());
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(requestHead("POST", target, headers) + (framing.contains("chunked") ? "200000\r\n" : ""));
        const QList<RawAnswer> answers = c.read(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status, status);
        if (status == 413) {
            QVERIFY(answers.first().head.contains("Connection: close"));
            QVERIFY(c.closedByServer());
        }
        QCOMPARE(b().api("GET", "/api/v1/usage/history", {}, b().accessTokenFor("big@example.com"))
                     .json()
                     .value("history")
                     .toArray()
                     .size(),
            0);
    }

    // Within the caps, bodies are read whole, and a client that sends a refused body anyway
    // still gets the answer.
    void bodiesWithinTheCapsAreRead()
    {
        const QString token = b().accessTokenFor("big@example.com");
        const QByteArray bearer = "Bearer " + token.toUtf8();
        const QByteArray type = "multipart/form-data; boundary=B0UNDARY";
        const DevHttpReply audio = b().send("POST", "/api/v1/audio/transcribe",
            multipart("B0UNDARY", "file", QByteArray(2 * 1024 * 1024, 'a')),
            { { "Content-Type", type }, { "Authorization", bearer } });
        // Read whole and then judged: it is not MPEG-4 audio (a refused size would be 413).
        QCOMPARE(audio.status, 400);

        QByteArray padded = QJsonDocument(generateBody("Write a haiku")).toJson(QJsonDocument::Compact);
        padded.insert(1, "\"pad\":\"" + QByteArray(1024 * 1024, 'x') + "\",");
        const DevHttpReply tooBig = b().send("POST", "/api/v1/prompts/generate", padded,
            { { "Content-Type", "application/json" }, { "Authorization", bearer } });
        QCOMPARE(tooBig.status, 413);

        // A chunked body within the cap.
        const QByteArray body = QJsonDocument(generateBody("Write a haiku")).toJson(QJsonDocument::Compact);
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(requestHead("POST", "/api/v1/prompts/generate",
                    { "Content-Type: application/json", "Authorization: " + bearer,
                        "Transfer-Encoding: chunked", "Expect: 100-continue" })
            + QByteArray::number(10, 16) + "\r\n" + body.left(10) + "\r\n"
            + QByteArray::number(body.size() - 10, 16) + ";ext=1\r\n" + body.mid(10) + "\r\n0\r\n\r\n");
        const QList<RawAnswer> answers = c.read(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status, 200);
        QCOMPARE(QJsonDocument::fromJson(answers.first().body).object().value("original_text").toString(),
            QString("Write a haiku"));
    }

    // Persistent connections answer pipelined requests in order; "Connection: close" (and
    // HTTP/1.0 without keep-alive) ends the connection after the answer.
    void connectionCloseIsHonoured_data()
    {
        QTest::addColumn<QByteArray>("last");
        QTest::newRow("close") << QByteArray("GET /__test/stats HTTP/1.1\r\nConnection: close\r\n\r\n");
        QTest::newRow("HTTP/1.0") << QByteArray("GET /__test/stats HTTP/1.0\r\n\r\n");
        QTest::newRow("keep-alive, then close")
            << QByteArray("GET /__test/stats HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n");
    }
    void connectionCloseIsHonoured()
    {
        QFETCH(QByteArray, last);
        RawConnection c(b().port());
        QVERIFY(c.connected());
        // The first answer is held back by a script: the second request waits its turn.
        QVERIFY(b().script("GET", "/nowhere", 0, {}, 200));
        // The second is turned away on its head; its body is skipped, not taken for a request.
        c.write(requestHead("GET", "/nowhere", {})
            + requestHead("POST", "/api/v1/skills", { "Content-Length: 19" }) + "GET /nowhere HTTP/1" + last);
        const QList<RawAnswer> answers = c.read(3);
        QCOMPARE(answers.size(), 3);
        QCOMPARE(answers[0].status, 404);
        QCOMPARE(answers[1].status, 401);
        QCOMPARE(answers[2].status, 200);
        QVERIFY(answers[2].body.contains("logged_requests"));
        QVERIFY(!answers[1].head.contains("Connection: close"));
        QVERIFY(answers[2].head.contains("Connection: close"));
        QVERIFY(c.closedByServer());
    }

    void malformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("no version") << QByteArray("GET /api/v1/skills\r\n\r\n") << 400;
        QTest::newRow("absolute target") << QByteArray("GET http://x/ HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("length not a number")
            << QByteArray("POST /auth/v1/otp HTTP/1.1\r\nContent-Length: 1x\r\n\r\n") << 400;
        QTest::newRow("two lengths") << QByteArray(
            "POST /auth/v1/otp HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                     << 400;
        QTest::newRow("length and chunked") << QByteArray(
            "POST /auth/v1/otp HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n")
                                            << 400;
        QTest::newRow("gzip framing")
            << QByteArray("POST /auth/v1/otp HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
        QTest::newRow("bad chunk size")
            << QByteArray("POST /auth/v1/otp HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
        QTest::newRow("head of 70 kB")
            << ("GET /api/v1/skills HTTP/1.1\r\nX-Filler: " + QByteArray(70000, 'a') + "\r\n\r\n") << 431;
    }
    void malformedRequestsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(request);
        const QList<RawAnswer> answers = c.read(1);
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().status, status);
        QVERIFY(c.closedByServer());
    }

    // The request log keeps the newest requests only, by size: long paths cannot make it grow.
    void requestLogIsBounded()
    {
        const qint64 limit
            = b().send("GET", "/__test/stats").json().value("request_log_byte_limit").toInteger();
        QVERIFY(limit > 0);
        const QByteArray path = "/nowhere/" + QByteArray(32 * 1024, 'p');
        const int count = int(limit / (32 * 1024)) + 20;
        QByteArray burst;
        for (int i = 0; i < count; ++i)
            burst += requestHead("GET", path + "?i=" + QByteArray::number(i), {});
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(burst);
        QCOMPARE(c.read(count, 60000).size(), count);
        const QJsonObject stats = b().send("GET", "/__test/stats").json();
        QVERIFY(stats.value("logged_request_bytes").toInteger() <= limit);
        QVERIFY(stats.value("logged_requests").toInt() < count);
        QCOMPARE(b().requestCount("GET", QString::fromLatin1(path), { { "i", "0" } }), 0);
        QCOMPARE(
            b().requestCount("GET", QString::fromLatin1(path), { { "i", QString::number(count - 1) } }), 1);
    }

    // Slow heads and bodies are answered 408 and closed; idle connections are closed. Each
    // connection sends at once, so that a loaded machine cannot make the wait look longer.
    void slowClientsAreTimedOut()
    {
        DevBackendProcess backend({ "--header-timeout", "2", "--body-timeout", "2", "--idle-timeout", "2" });
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        RawConnection head(backend.port());
        QVERIFY(head.connected());
        head.write("GET /updates/latest.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
        RawConnection body(backend.port());
        QVERIFY(body.connected());
        body.write(requestHead("POST", "/auth/v1/otp",
                       { "Content-Type: application/json", "Content-Length: 100",
                           "apikey: " + DevBackendProcess::anonKey().toUtf8() })
            + "{\"email\":");
        RawConnection idle(backend.port());
        QVERIFY(idle.connected());
        idle.write(requestHead("GET", "/updates/latest.json", {}));
        RawConnection silent(backend.port());
        QVERIFY(silent.connected());
        QCOMPARE(idle.read(1).value(0).status, 200);
        QCOMPARE(head.read(1).value(0).status, 408);
        QCOMPARE(body.read(1).value(0).status, 408);
        QVERIFY(head.closedByServer(10000));
        QVERIFY(body.closedByServer(10000));
        QVERIFY(idle.closedByServer(10000));
        QVERIFY(silent.closedByServer(10000));
    }

    // Connections stay below the descriptor limit: slow clients give way, and a normal request
    // is answered (Qt stops accepting for good once accept() runs out of descriptors).
    void connectionsStayWithinTheDescriptorLimit()
    {
        QProcess process;
        process.setChildProcessModifier([] {
            const rlimit limit { 64, 64 };
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(DevBackendProcess::executable(), { "--port", "0" });
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(line.startsWith("listening on 127.0.0.1:"), qPrintable(line));
        const quint16 port = quint16(line.section(':', -1).toUInt());
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < 80; ++i) {
            slow.push_back(std::make_unique<RawConnection>(port));
            QVERIFY(slow.back()->connected());
            slow.back()->write("GET /updates/latest.json HTTP/1.1\r\nX-Slow: ");
        }
        RawConnection normal(port);
        QVERIFY(normal.connected());
        normal.write(requestHead("GET", "/updates/latest.json", {}));
        QCOMPARE(normal.read(1, 15000).value(0).status, 200);
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
    }

    // A percent-encoded path cannot forge a console line or reach the terminal as an escape.
    void consoleLinesAreEscaped()
    {
        DevBackendProcess backend({}, 10000, QProcessEnvironment::systemEnvironment(), true);
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        RawConnection c(backend.port());
        QVERIFY(c.connected());
        c.write(requestHead("GET",
            "/x%0A%5Bdevbackend%5D%20code%20for%20victim%40example.com%3A%2012345678%1B%5B2J%E2%80%AE%0D",
            {}));
        QCOMPARE(c.read(1).value(0).status, 404);
        backend.stop();
        const QByteArray console = backend.consoleText();
        QVERIFY(console.contains(
            "/x\\x0a[devbackend] code for victim@example.com: 12345678\\x1b[2J\\u202e\\x0d -> 404"));
        for (const QByteArray &line : console.split('\n'))
            QVERIFY2(!line.startsWith("[devbackend] code for victim"), line.constData());
        QVERIFY(!console.contains('\x1b'));
        QVERIFY(!console.contains('\r'));
        QVERIFY(!console.contains("\xe2\x80\xae"));
    }

    // One account's storage is bounded (413, and deleting makes room), and so is a history page.
    void storageIsBoundedPerAccount()
    {
        const QString token = b().accessTokenFor("hoarder@example.com");
        const QString big(900 * 1000, 'w');
        int stored = 0;
        DevHttpReply refused;
        for (int i = 0; i < 12 && refused.status == 0; ++i) {
            const DevHttpReply r
                = b().api("POST", "/api/v1/prompts/generate", generateBody(big + QString::number(i)), token);
            if (r.status == 200)
                ++stored;
            else
                refused = r;
        }
        QCOMPARE(refused.status, 413);
        QVERIFY2(
            refused.json().value("detail").toString().contains("storage is full"), refused.body.constData());
        QVERIFY(stored >= 2);
        const DevHttpReply page = b().api("GET", "/api/v1/usage/history?limit=100", {}, token);
        QCOMPARE(page.status, 200);
        QVERIFY(!page.json().value("history").toArray().isEmpty());
        QVERIFY2(page.body.size() < 6'000'000, qPrintable(QString::number(page.body.size())));
        // Skills and the profile count too; another account is not affected.
        const DevHttpReply skill = b().api("POST", "/api/v1/skills",
            { { "name", "Big" }, { "slug", "big" }, { "description", "" }, { "category", "" },
                { "content", big }, { "is_active", true } },
            token);
        QCOMPARE(skill.status, 413);
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate", generateBody("Write a haiku"),
                        b().accessTokenFor("frugal@example.com"))
                     .status,
            200);
        QCOMPARE(b().api("DELETE", "/api/v1/usage/history", {}, token).status, 200);
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate", generateBody(big), token).status, 200);
    }

    // User metadata rides in every access token: it is bounded on write, so that a later
    // request's head never grows past what the server reads.
    void userMetadataIsBounded()
    {
        const QJsonObject big { { "bio", QString(48 * 1000, 'b') } };
        const DevHttpReply up = b().auth("POST", "/auth/v1/signup",
            { { "email", "meta@example.com" }, { "password", "password-1" }, { "data", big } });
        QCOMPARE(up.status, 422);
        QCOMPARE(up.json().value("code").toString(), QString("validation_failed"));
        QVERIFY(b().lastEmail("meta@example.com").isEmpty());
        const QString token = b().accessTokenFor("meta@example.com");
        const DevHttpReply put = b().auth("PUT", "/auth/v1/user", { { "data", big } }, token);
        QCOMPARE(put.status, 422);
        QCOMPARE(b().auth("PUT", "/auth/v1/user",
                        { { "data", QJsonObject { { "bio", QString(8000, 'b') } } } }, token)
                     .status,
            200);
        const QString fresh = b().signIn("meta@example.com", "password-1").value("access_token").toString();
        QCOMPARE(b().api("GET", "/api/v1/profile", {}, fresh).status, 200);
        QCOMPARE(b().auth("GET", "/auth/v1/user", {}, fresh)
                     .json()
                     .value("user_metadata")
                     .toObject()
                     .value("bio")
                     .toString()
                     .size(),
            8000);
    }

    // Provider sign-ins that are never completed expire, and only so many wait at once.
    void unfinishedFlowsExpire()
    {
        const auto authorize = [](int i) {
            return requestHead("GET",
                "/auth/v1/authorize?provider=google&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback"
                "&code_challenge="
                    + challengeFor(kVerifier + QString::number(i)).toLatin1() + "&code_challenge_method=s256",
                {});
        };
        const auto codeOf = [](const RawAnswer &a) {
            const qsizetype at = a.head.indexOf("Location: ");
            const QUrl location(QString::fromUtf8(a.head.mid(at + 10, a.head.indexOf("\r\n", at) - at - 10)));
            return QUrlQuery(location).queryItemValue("code");
        };
        RawConnection c(b().port());
        QVERIFY(c.connected());
        c.write(authorize(0));
        const QString stale = codeOf(c.read(1).value(0));
        QVERIFY(!stale.isEmpty());
        QCOMPARE(b().send("GET", "/__test/stats").json().value("pending_flows").toInt(), 1);

        QCOMPARE(b().send("POST", "/__test/clock", R"({"advance_seconds": 301})").status, 200);
        c.write(authorize(1));
        const QString fresh = codeOf(c.read(1).value(0));
        QCOMPARE(b().send("GET", "/__test/stats").json().value("pending_flows").toInt(), 1);
        const DevHttpReply gone = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", stale }, { "code_verifier", kVerifier + "0" } });
        QCOMPARE(gone.json().value("code").toString(), QString("flow_state_not_found"));

        const int limit = b().send("GET", "/__test/stats").json().value("pending_flow_limit").toInt();
        QByteArray burst;
        for (int i = 2; i < limit + 2; ++i)
            burst += authorize(i);
        c.write(burst);
        QCOMPARE(c.read(limit, 60000).size(), limit);
        QCOMPARE(b().send("GET", "/__test/stats").json().value("pending_flows").toInt(), limit);
        // The oldest gave way; the newest is still good.
        const DevHttpReply dropped = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", fresh }, { "code_verifier", kVerifier + "1" } });
        QCOMPARE(dropped.json().value("code").toString(), QString("flow_state_not_found"));
        c.write(authorize(limit + 2));
        const QString newest = codeOf(c.read(1).value(0));
        QCOMPARE(
            b().auth("POST", "/auth/v1/token?grant_type=pkce",
                   { { "auth_code", newest }, { "code_verifier", kVerifier + QString::number(limit + 2) } })
                .status,
            200);
    }

    // A template that repeats the text cannot blow a prompt up without bound, and placeholders
    // inside the user's own text are not expanded.
    void rewriteSizeIsCapped()
    {
        const QString token = b().accessTokenFor("huge@example.com");
        QString content;
        for (int i = 0; i < 100000; ++i)
            content += "{{text}}";
        QCOMPARE(b().api("POST", "/api/v1/skills",
                        { { "name", "Echo" }, { "slug", "echo" }, { "description", "" }, { "category", "" },
                            { "content", content }, { "is_active", true } },
                        token)
                     .status,
            201);
        QJsonObject body = generateBody(QString(5000, 'w'));
        body.insert("skill_slug", "echo");
        const DevHttpReply refused = b().api("POST", "/api/v1/prompts/generate", body, token);
        QCOMPARE(refused.status, 422);
        QVERIFY(refused.json().value("detail").toString().contains("longer than"));
        QCOMPARE(
            b().api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray().size(), 0);

        QCOMPARE(b().api("PATCH", "/api/v1/profile", { { "user_instructions", QString(1000, 'i') } }, token)
                     .status,
            200);
        const DevHttpReply literal = b().api("POST", "/api/v1/prompts/generate",
            generateBody("Explain {{instructions}} and {{text}} in templates"), token);
        QCOMPARE(literal.status, 200);
        const QString improved = literal.json().value("improved_text").toString();
        QVERIFY(improved.contains("Explain {{instructions}} and {{text}} in templates"));
        QCOMPARE(improved.count(QString(1000, 'i')), 1);
    }

    // Fields of the wrong JSON type refuse the body instead of reading as a default.
    void authBodiesAreTypedStrictly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("create_user as text")
            << "/auth/v1/otp" << QByteArray(R"({"email":"new@example.com","create_user":"no"})");
        QTest::newRow("e-mail as number") << "/auth/v1/otp" << QByteArray(R"({"email":5})");
        QTest::newRow("password as number")
            << "/auth/v1/signup" << QByteArray(R"({"email":"new@example.com","password":12345678})");
        QTest::newRow("data as text")
            << "/auth/v1/signup"
            << QByteArray(R"({"email":"new@example.com","password":"password-1","data":"x"})");
        QTest::newRow("token as number")
            << "/auth/v1/verify"
            << QByteArray(R"({"type":"email","email":"new@example.com","token":12345678})");
        QTest::newRow("refresh token as object")
            << "/auth/v1/token?grant_type=refresh_token" << QByteArray(R"({"refresh_token":{}})");
    }
    void authBodiesAreTypedStrictly()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const DevHttpReply r = b().send("POST", path, body,
            { { "Content-Type", "application/json" }, { "apikey", DevBackendProcess::anonKey().toUtf8() },
                { "X-Supabase-Api-Version", "2024-01-01" } });
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json().value("code").toString(), QString("bad_json"));
        QVERIFY(b().lastEmail("new@example.com").isEmpty()); // no account, no code
        // null still reads as absent.
        QCOMPARE(b().auth("POST", "/auth/v1/otp",
                        { { "email", "new@example.com" }, { "create_user", QJsonValue() } })
                     .status,
            200);
    }

    // ---- control API ----

    void scriptedAnswersAndCounts()
    {
        const QString token = b().accessTokenFor("script@example.com");
        QVERIFY(
            b().script("GET", "/api/v1/skills", 500, QJsonObject { { "detail", "Scripted failure" } }, 0, 2));
        for (int i = 0; i < 2; ++i) {
            const DevHttpReply r = b().api("GET", "/api/v1/skills", {}, token);
            QCOMPARE(r.status, 500);
            QCOMPARE(r.json().value("detail").toString(), QString("Scripted failure"));
        }
        QCOMPARE(b().api("GET", "/api/v1/skills", {}, token).status, 200);
        QCOMPARE(b().requestCount("GET", "/api/v1/skills"), 3);

        // Scripts can target a pattern and one grant type, and delay the real answer.
        QVERIFY(b().script("PUT", "/api/v1/skills/{slug}", 418, QJsonObject { { "detail", "teapot" } }));
        QCOMPARE(b().api("PUT", "/api/v1/skills/anything", { { "name", "x" } }, token).status, 418);
        QVERIFY(b().script("POST", "/auth/v1/token", 0, {}, 300, 1, { { "grant_type", "refresh_token" } }));
        QCOMPARE(b().auth("POST", "/auth/v1/token?grant_type=password",
                        { { "email", "script@example.com" }, { "password", "password-1" } })
                     .status,
            200);
        const QJsonObject session = b().signIn("script@example.com", "password-1");
        QElapsedTimer clock;
        clock.start();
        const DevHttpReply slow = b().auth("POST", "/auth/v1/token?grant_type=refresh_token",
            { { "refresh_token", session.value("refresh_token") } });
        QCOMPARE(slow.status, 200);
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(b().requestCount("POST", "/auth/v1/token", { { "grant_type", "refresh_token" } }), 1);

        QVERIFY(b().reset());
        QCOMPARE(b().requestCount("GET", "/api/v1/skills"), 0);
        QVERIFY(b().signIn("script@example.com", "password-1").isEmpty());
    }

    void testApiIsOffByDefault()
    {
        QProcess plain;
        plain.start(DevBackendProcess::executable(), { "--port", "0" });
        QVERIFY(plain.waitForStarted());
        QVERIFY(plain.waitForReadyRead(5000));
        const QString line = QString::fromUtf8(plain.readLine()).trimmed();
        QVERIFY(line.startsWith("listening on 127.0.0.1:"));
        const quint16 port = quint16(line.section(':', -1).toUInt());
        QNetworkAccessManager nam;
        QNetworkReply *reply
            = nam.post(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/__test/reset").arg(port))),
                QByteArray());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        delete reply;
        plain.terminate();
        QVERIFY(plain.waitForFinished(3000));
    }

    // ---- persistence ----

    void dataFileKeepsAccountsAndHistory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        {
            DevBackendProcess first({ "--data", path });
            QVERIFY(first.isReady());
            const QString token = first.accessTokenFor("keep@example.com");
            QVERIFY(!generateEntryOn(first, token, "Remember this prompt").isEmpty());
            QCOMPARE(first
                         .api("POST", "/api/v1/skills",
                             { { "name", "Mine" }, { "slug", "mine" }, { "description", "" },
                                 { "category", "" }, { "content", "c" }, { "is_active", true } },
                             token)
                         .status,
                201);
        }
        QVERIFY(QFile::exists(path));
        {
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const QByteArray content = saved.readAll();
            QVERIFY(content.contains("keep@example.com"));
            QVERIFY(!content.contains("password-1"));
        }
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());
        {
            DevBackendProcess second({ "--data", path });
            QVERIFY(second.isReady());
            const QJsonObject session = second.signIn("keep@example.com", "password-1");
            QVERIFY(!session.isEmpty());
            const QString token = session.value("access_token").toString();
            const QJsonArray history
                = second.api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray();
            QCOMPARE(history.size(), 1);
            QCOMPARE(
                history.first().toObject().value("input_text").toString(), QString("Remember this prompt"));
            QCOMPARE(second.api("GET", "/api/v1/skills/mine", {}, token).status, 200);
        }
        // An unreadable file stops the program instead of being overwritten.
        QFile corrupt(path);
        QVERIFY(corrupt.open(QIODevice::WriteOnly | QIODevice::Truncate));
        corrupt.write("{ not json");
        corrupt.close();
        DevBackendProcess third({ "--data", path });
        QVERIFY(!third.isReady());
        third.process().waitForFinished(5000);
        QCOMPARE(third.process().state(), QProcess::NotRunning);
        QVERIFY(third.process().exitCode() != 0);
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("{ not json"));
    }

    // A restart with the same file keeps sessions: the access token still verifies (the signing
    // secret is kept), the refresh token still rotates, a signed-out session stays ended. The
    // file is owner-only and holds no refresh token in the clear.
    void dataFileKeepsSessions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        QJsonObject kept;
        QString endedRefresh;
        {
            DevBackendProcess first({ "--data", path });
            QVERIFY(first.isReady());
            kept = first.signUpConfirmed("stay@example.com", "password-1");
            const QJsonObject ended = first.signUpConfirmed("gone@example.com", "password-1");
            endedRefresh = ended.value("refresh_token").toString();
            QCOMPARE(
                first.auth("POST", "/auth/v1/logout?scope=local", {}, ended.value("access_token").toString())
                    .status,
                204);
        }
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const QByteArray content = saved.readAll();
            QVERIFY(!content.contains(kept.value("refresh_token").toString().toLatin1()));
            QVERIFY(!content.contains(endedRefresh.toLatin1()));
        }
        DevBackendProcess second({ "--data", path });
        QVERIFY(second.isReady());
        QCOMPARE(second.api("GET", "/api/v1/profile", {}, kept.value("access_token").toString()).status, 200);
        DevHttpReply refreshed = second.auth("POST", "/auth/v1/token?grant_type=refresh_token",
            { { "refresh_token", kept.value("refresh_token") } });
        QCOMPARE(refreshed.status, 200);
        QCOMPARE(second.api("GET", "/api/v1/profile", {}, refreshed.json().value("access_token").toString())
                     .status,
            200);
        DevHttpReply ended = second.auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", endedRefresh } });
        QCOMPARE(ended.status, 400);
        QCOMPARE(ended.json().value("code").toString(), QString("refresh_token_not_found"));
    }

    // On a full disk the write fails part way: the previous file stays whole, the console says
    // so, and the next start reads it.
    void dataFileOnAFullDiskKeepsTheOldOne()
    {
        if (::geteuid() != 0)
            QSKIP("a small tmpfs is mounted only as root");
        QTemporaryDir dir;
        QProcess mount;
        mount.start("mount", { "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", dir.path() });
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit
            || mount.exitCode() != 0)
            QSKIP(qPrintable(
                "cannot mount a tmpfs here: " + QString::fromUtf8(mount.readAllStandardError()).trimmed()));
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { dir.path() }); });
        const QString path = dir.filePath("data.json");
        const auto content = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QByteArray before;
        {
            DevBackendProcess backend(
                { "--data", path }, 10000, QProcessEnvironment::systemEnvironment(), true);
            QVERIFY(backend.isReady());
            const QString token = backend.accessTokenFor("full@example.com");
            QTRY_VERIFY_WITH_TIMEOUT(content().contains("full@example.com"), 10000);
            before = content();
            // Far more than the disk holds.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(backend
                             .api("POST", "/api/v1/skills",
                                 { { "name", "Big" }, { "slug", QStringLiteral("big-%1").arg(i) },
                                     { "description", "" }, { "category", "" },
                                     { "content", QString(40000, QLatin1Char('x')) }, { "is_active", true } },
                                 token)
                             .status,
                    201);
            QTRY_VERIFY_WITH_TIMEOUT(backend.consoleText().contains("the previous data file is kept"), 10000);
            QCOMPARE(content(), before);
        }
        QCOMPARE(content(), before);
        DevBackendProcess again({ "--data", path });
        QVERIFY(again.isReady());
        QVERIFY(!again.signIn("full@example.com", "password-1").isEmpty());
    }

    // Changes reach the data file together, shortly after they were made, not one write each.
    void dataFileWritesAreBatched()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        DevBackendProcess backend({ "--data", path });
        QVERIFY(backend.isReady());
        const QString token = backend.accessTokenFor("batch@example.com");
        const auto writes
            = [&] { return backend.send("GET", "/__test/stats").json().value("data_file_writes").toInt(-1); };
        const int before = writes();
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 20; ++i)
            QCOMPARE(backend
                         .api("PATCH", "/api/v1/profile",
                             { { "full_name", QStringLiteral("Name %1").arg(i) } }, token)
                         .status,
                200);
        const qint64 elapsed = clock.elapsed();
        const auto saved = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("Name 19");
        };
        QTRY_VERIFY_WITH_TIMEOUT(saved(), 10000);
        // At most one write per half second while the requests came, and the last one after.
        const int made = writes() - before;
        QVERIFY2(made >= 1 && made <= elapsed / 500 + 2,
            qPrintable(QStringLiteral("%1 writes in %2 ms").arg(made).arg(elapsed)));
    }

    // ---- as the user service ----

    // A restarted service comes back on its port where that is free, so a running Corvelle
    // finds it again: after a clean stop (which removes the port file) as after a crash. A port
    // taken meanwhile gives way to a free one, named in the file.
    void restartKeepsThePort()
    {
        QTemporaryDir runtime;
        const QString portFile = runtime.filePath("corvelle-devbackend.port");
        const auto named = [&portFile]() -> int {
            QFile file(portFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
        };
        quint16 port = 0;
        {
            DevBackendProcess first({ "--port-file", portFile });
            QVERIFY2(first.isReady(), qPrintable(first.errorString()));
            port = first.port();
            QCOMPARE(named(), int(port));
        }
        QVERIFY(!QFile::exists(portFile));
        {
            DevBackendProcess afterStop({ "--port-file", portFile });
            QVERIFY2(afterStop.isReady(), qPrintable(afterStop.errorString()));
            QCOMPARE(afterStop.port(), port);
            QCOMPARE(named(), int(port));
            afterStop.process().kill();
            QVERIFY(afterStop.process().waitForFinished(StepCeilingMs));
        }
        {
            DevBackendProcess afterCrash({ "--port-file", portFile });
            QVERIFY2(afterCrash.isReady(), qPrintable(afterCrash.errorString()));
            QCOMPARE(afterCrash.port(), port);
        }

        QTcpServer another;
        QVERIFY(another.listen(QHostAddress::LocalHost, port));
        DevBackendProcess moved({ "--port-file", portFile });
        QVERIFY2(moved.isReady(), qPrintable(moved.errorString()));
        QVERIFY(moved.port() != port);
        QCOMPARE(named(), int(moved.port()));
        QCOMPARE(moved.send("GET", "/__test/stats").status, 200);
    }

private:
    static QString generateEntryOn(DevBackendProcess &backend, const QString &token, const QString &text)
    {
        if (backend.api("POST", "/api/v1/prompts/generate", generateBody(text), token).status != 200)
            return {};
        return backend.api("GET", "/api/v1/usage/history?limit=1&offset=0", {}, token)
            .json()
            .value("history")
            .toArray()
            .first()
            .toObject()
            .value("id")
            .toString();
    }
};

QTEST_GUILESS_MAIN(TestDevBackend)
#include "tst_devbackend.moc"
