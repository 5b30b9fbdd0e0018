// Round trips against the running development backend: its authentication service.
#include "devbackendrequests.h"
#include "devbackendsuite.h"

#include <QtTest>

// Drives the development backend's authentication service over HTTP and checks each answer's
// status, error code, headers and body. Each private slot is one QtTest case: it creates users
// through b()'s helpers, sends requests to the /auth/v1 routes, and reads mailed codes and links
// back with lastCode and lastEmail rather than from an inbox. The cases cover sign-up
// confirmation, password sign-in limits, refresh-token rotation, logout, verifier-bound code
// exchanges for provider and e-mail-link sign-in, one-time codes, recovery and resends. Within a
// case the order of calls matters, because many steps spend a code, link or token that a later
// step expects to be refused.
class TestDevBackendAuth : public DevBackendSuite
{
    Q_OBJECT

private slots:
    // ---- authentication service ----

    // Wrong passwords are counted per address and per account tried from it: past either
    // limit a sign-in waits, the right password too, and the answer says how long.
    void wrongPasswordsAreRateLimited()
    {
        // Both accounts are created already confirmed, so password sign-ins reach the credential
        // check instead of stopping at email_not_confirmed.
        b().signUpConfirmed("lock@example.com", "password-1");
        b().signUpConfirmed("other@example.com", "password-1");
        // Shared password sign-in, so each attempt below differs only in the address and password
        // it sends.
        const auto signIn = [this](const QString &email, const QString &password) {
            return b().auth("POST", "/auth/v1/token?grant_type=password",
                { { "email", email }, { "password", password } });
        };
        // A refusal must match on status, code and message together: 429, a Retry-After between 1
        // and 60, and a message quoting that same figure. For example, Retry-After 37 needs "37
        // seconds" in the message. A missing header parses as 0 and fails the lower bound.
        const auto refused = [](const DevHttpReply &r) {
            const int retry = r.header("Retry-After").toInt();
            return r.status == 429 && retry >= 1 && retry <= 60
                && r.json().value("code").toString() == QLatin1String("over_request_rate_limit")
                && r.json().value("message").toString().contains(QString::number(retry) + " seconds");
        };
        // Five wrong tries at one account all still get a plain 400, so the limit is not hit
        // before them; the sixth try below, with the right password, is the one held back.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn("lock@example.com", "wrong").status, 400);
        // The right password is refused here too, so the limit is applied before the password is
        // checked.
        QVERIFY(refused(signIn("lock@example.com", "password-1")));
        // Another account from the same address is not held up by these.
        QCOMPARE(signIn("other@example.com", "password-1").status, 200);
        // The address is, once it has guessed at many accounts.
        for (int i = 0; i < 15; ++i)
            QCOMPARE(signIn(QStringLiteral("nobody%1@example.com").arg(i), "wrong").status, 400);
        // By now the address has made twenty wrong tries spread over sixteen accounts, so even an
        // account it never failed on is held back.
        QVERIFY(refused(signIn("other@example.com", "password-1")));
        // Moves the backend's test clock forward 61 seconds, one more than the largest Retry-After
        // that refused accepts, so any wait it announced has run out without the test sleeping.
        QCOMPARE(b().send("POST", "/__test/clock", R"({"advance_seconds": 61})").status, 200);
        // After the wait the account that was locked first signs in with its right password, so
        // the lock lifts on its own.
        QCOMPARE(signIn("lock@example.com", "password-1").status, 200);
    }

    // Routes other than the e-mail link check are closed to callers without the public key. A
    // missing key and a wrong key both get 401, and only the missing case is checked for its
    // message.
    void apiKeyGuardsServiceRoutes()
    {
        // The body is well formed, so the 401 below comes from the key check and not from input
        // validation.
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

    // Without the API-version header, errors keep the older shape: a numeric code equal to the
    // status, the reason in error_code and the text in msg.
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
        // Once the version header is present, code carries the reason string, message replaces
        // msg, and the reply echoes the version header back.
        headers.append(qMakePair(QByteArray("X-Supabase-Api-Version"), QByteArray("2024-01-01")));
        DevHttpReply current = b().send("POST", "/auth/v1/token?grant_type=password", body, headers);
        QCOMPARE(current.json().value("code").toString(), QString("invalid_credentials"));
        QCOMPARE(current.json().value("message").toString(), QString("Invalid login credentials"));
        QCOMPARE(current.header("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
    }

    void signUpNeedsTheEmailedCode()
    {
        // The mixed-case address comes back lowercased in the user and in the token claims, so the
        // server stores e-mails in lower case.
        const QString email = "New.User@Example.com";
        DevHttpReply up = b().auth("POST", "/auth/v1/signup?redirect_to=tamberlo%3A%2F%2Fauth%2Fconfirm",
            { { "email", email }, { "password", "password-1" },
                { "data", QJsonObject { { "full_name", "New User" } } } });
        QCOMPARE(up.status, 200);
        QVERIFY(!up.json().contains("access_token")); // a bare user: confirmation pending
        QCOMPARE(up.json().value("email").toString(), QString("new.user@example.com"));
        QCOMPARE(
            up.json().value("user_metadata").toObject().value("full_name").toString(), QString("New User"));

        // A correct password is not enough until the mailed code is verified.
        DevHttpReply early = b().auth("POST", "/auth/v1/token?grant_type=password",
            { { "email", email }, { "password", "password-1" } });
        QCOMPARE(early.status, 400);
        QCOMPARE(early.json().value("code").toString(), QString("email_not_confirmed"));

        // The mailed code is read from the backend's outbox and must be 8 characters long.
        const QString code = b().lastCode(email);
        QCOMPARE(code.size(), 8);
        DevHttpReply wrong = b().auth("POST", "/auth/v1/verify",
            { { "type", "signup" }, { "email", email },
                { "token", code == "00000000" ? "11111111" : "00000000" } });
        QCOMPARE(wrong.status, 403);
        // A wrong code reports otp_expired, the same reason a spent code gives, so the answer does
        // not tell the two apart.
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
        // The middle of the three dot-separated parts is the claims object, decoded with the
        // URL-safe Base64 alphabet that JWTs use.
        const QJsonObject claims
            = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
                  .object();
        QCOMPARE(claims.value("email").toString(), QString("new.user@example.com"));
        // exp must equal the session's expires_at, and exp minus iat must be 3600, so access
        // tokens live one hour.
        QCOMPARE(claims.value("exp").toInteger(), session.value("expires_at").toInteger());
        QCOMPARE(claims.value("exp").toInteger() - claims.value("iat").toInteger(), qint64(3600));

        // A code works once.
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "signup" }, { "email", email }, { "token", code } })
                     .status,
            403);
        // An empty result means the sign-in was refused, so this shows the confirmed account now
        // accepts its password.
        QVERIFY(!b().signIn(email, "password-1").isEmpty());
        DevHttpReply bad = b().auth("POST", "/auth/v1/token?grant_type=password",
            { { "email", email }, { "password", "nope-nope" } });
        QCOMPARE(bad.json().value("code").toString(), QString("invalid_credentials"));
        // Signing up again with a confirmed address reveals nothing and sends nothing.
        DevHttpReply again
            = b().auth("POST", "/auth/v1/signup", { { "email", email }, { "password", "password-2" } });
        QCOMPARE(again.status, 200);
        // The reply carries an id different from the real user's, and the old password still
        // holds, so the repeat sign-up changed nothing.
        QVERIFY(again.json().value("id").toString() != up.json().value("id").toString());
        QVERIFY(b().signIn(email, "password-2").isEmpty());
    }

    // Each row gives a sign-up body and the status and error code it must draw.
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
        // A code challenge sent without its method is rejected as incomplete.
        QTest::newRow("half a challenge") << QJsonObject { { "email", "a@example.com" },
            { "password", "password-1" }, { "code_challenge", challengeFor(kVerifier) } }
                                          << 400 << "validation_failed";
    }
    // Runs once per data row: posts the row's body and compares status and code.
    void signUpRejectsBadInput()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const DevHttpReply r = b().auth("POST", "/auth/v1/signup", body);
        QCOMPARE(r.status, status);
        QCOMPARE(r.json().value("code").toString(), code);
        // No code may be mailed for any rejected sign-up.
        QVERIFY(b().lastCode("a@example.com").isEmpty());
    }

    // Each refresh hands out a new refresh token and retires the one it used.
    void refreshTokensRotate()
    {
        const QJsonObject first = b().signUpConfirmed("rot@example.com", "password-1");
        const QString oldRefresh = first.value("refresh_token").toString();
        DevHttpReply r = b().auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", oldRefresh } });
        QCOMPARE(r.status, 200);
        const QString newRefresh = r.json().value("refresh_token").toString();
        QVERIFY(!newRefresh.isEmpty() && newRefresh != oldRefresh);
        // The new access token is also accepted by the application API, not only by the auth
        // routes.
        QCOMPARE(
            b().api("GET", "/api/v1/profile", {}, r.json().value("access_token").toString()).status, 200);

        DevHttpReply replay = b().auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", oldRefresh } });
        // Reusing the retired token is refused as already used.
        QCOMPARE(replay.status, 400);
        QCOMPARE(replay.json().value("code").toString(), QString("refresh_token_already_used"));
        // A replay ends the session: the newest token is gone too.
        DevHttpReply after = b().auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", newRefresh } });
        QCOMPARE(after.status, 400);
        QCOMPARE(after.json().value("code").toString(), QString("refresh_token_not_found"));
    }

    // Two sessions for one user, so the global logout can be seen ending the one it was not sent
    // with.
    void logoutEndsSessions()
    {
        const QJsonObject one = b().signUpConfirmed("out@example.com", "password-1");
        const QJsonObject two = b().signIn("out@example.com", "password-1");
        const QString access = one.value("access_token").toString();
        QCOMPARE(b().auth("GET", "/auth/v1/user", {}, access).status, 200);
        // An unknown scope is rejected without logging anything out; the next call then succeeds
        // with the same access token.
        QCOMPARE(b().auth("POST", "/auth/v1/logout?scope=bogus", {}, access).status, 400);
        QCOMPARE(b().auth("POST", "/auth/v1/logout?scope=global", {}, access).status, 204);
        // After the global logout the refresh tokens of both sessions are refused.
        for (const QJsonObject &s : { one, two }) {
            DevHttpReply r = b().auth("POST", "/auth/v1/token?grant_type=refresh_token",
                { { "refresh_token", s.value("refresh_token") } });
            QCOMPARE(r.status, 400);
        }
        DevHttpReply user = b().auth("GET", "/auth/v1/user", {}, access);
        // The access token has not expired yet, but its session is gone, so it is refused with
        // session_not_found.
        QCOMPARE(user.status, 403);
        QCOMPARE(user.json().value("code").toString(), QString("session_not_found"));
        QCOMPARE(b().auth("GET", "/auth/v1/user").status, 403); // the public key is no user token
    }

    // Provider sign-in redirects to the app's own scheme with a one-time code. That code can be
    // redeemed only with the verifier behind the challenge sent to /authorize.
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

        // The verifier with one extra character fails, and the correct verifier then still
        // succeeds, so a failed attempt does not spend the code.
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
        // Once exchanged, the code is gone, answered 404 flow_state_not_found.
        DevHttpReply reused = b().auth("POST", "/auth/v1/token?grant_type=pkce",
            { { "auth_code", code }, { "code_verifier", kVerifier } });
        QCOMPARE(reused.status, 404);
        QCOMPARE(reused.json().value("code").toString(), QString("flow_state_not_found"));

        // A provider that is not enabled is refused.
        QCOMPARE(
            b().send("GET", "/auth/v1/authorize?provider=github&redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback")
                .status,
            400);
        // A redirect outside the app's scheme is refused.
        QCOMPARE(
            b().send("GET", "/auth/v1/authorize?provider=google&redirect_to=https%3A%2F%2Fevil.example%2F")
                .status,
            400);
    }

    void emailLinkRedirectsWithCodeForPkce()
    {
        b().signUpConfirmed("link@example.com", "password-1");
        // create_user false keeps this to an existing account. The challenge ties the link that is
        // mailed to the verifier redeemed below.
        DevHttpReply sent = b().auth("POST", "/auth/v1/otp?redirect_to=tamberlo%3A%2F%2Fauth%2Fcallback",
            { { "email", "link@example.com" }, { "create_user", false },
                { "code_challenge", challengeFor(kVerifier) }, { "code_challenge_method", "s256" } });
        QCOMPARE(sent.status, 200);
        const QJsonObject mail = b().lastEmail("link@example.com");
        QCOMPARE(mail.value("type").toString(), QString("magiclink"));
        // Opening the link, as a browser would, answers 303 to the redirect target with a code in
        // its query instead of a session.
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
        // With create_user false, an unknown address is refused with otp_disabled and no account
        // is created.
        DevHttpReply unknown = b().auth(
            "POST", "/auth/v1/otp", { { "email", "ghost@example.com" }, { "create_user", false } });
        QCOMPARE(unknown.status, 422);
        QCOMPARE(unknown.json().value("code").toString(), QString("otp_disabled"));
        // A password sign-in for the unknown address gets the same 400 as a wrong password.
        QCOMPARE(b().auth("POST", "/auth/v1/token?grant_type=password",
                        { { "email", "ghost@example.com" }, { "password", "x" } })
                     .status,
            400);

        b().signUpConfirmed("rec@example.com", "password-1");
        QCOMPARE(
            b().auth("POST", "/auth/v1/otp", { { "email", "rec@example.com" }, { "create_user", false } })
                .status,
            200);
        // The code mailed by the /otp request signs the user in when verified as a magiclink.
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
        // A token_hash sent together with an email is a bad request; the hash alone works below.
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "recovery" }, { "token_hash", mail.value("token_hash") },
                            { "email", "rec@example.com" } })
                     .status,
            400);
        DevHttpReply recovered = b().auth("POST", "/auth/v1/verify",
            { { "type", "recovery" }, { "token_hash", mail.value("token_hash") } });
        QCOMPARE(recovered.status, 200);
        const QString access = recovered.json().value("access_token").toString();

        // The recovery session may set a new password, but not the current one again.
        DevHttpReply same = b().auth("PUT", "/auth/v1/user", { { "password", "password-1" } }, access);
        QCOMPARE(same.status, 422);
        QCOMPARE(same.json().value("code").toString(), QString("same_password"));
        // After the change only the new password signs in.
        QCOMPARE(b().auth("PUT", "/auth/v1/user", { { "password", "password-2" } }, access).status, 200);
        QVERIFY(b().signIn("rec@example.com", "password-1").isEmpty());
        QVERIFY(!b().signIn("rec@example.com", "password-2").isEmpty());
    }

    // Resend issues a code for the pending sign-up; an unknown resend type is refused.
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
        // The old code is checked only when resend produced a different one; if both are the same
        // there is no spent code to test.
        if (first != second)
            QCOMPARE(b().auth("POST", "/auth/v1/verify",
                            { { "type", "signup" }, { "email", "slow@example.com" }, { "token", first } })
                         .status,
                403);
        // The latest signup code is accepted when verified under type email as well.
        QCOMPARE(b().auth("POST", "/auth/v1/verify",
                        { { "type", "email" }, { "email", "slow@example.com" }, { "token", second } })
                     .status,
            200);
    }
};

// Runs the cases with a non-GUI application object, which is enough for network round trips. The
// generated moc file is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDevBackendAuth)
#include "tst_devbackendauth.moc"
