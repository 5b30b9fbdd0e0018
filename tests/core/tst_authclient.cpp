/*
 * Drives the auth client against an in-process HTTP fixture that issues sessions, link codes,
 * token hashes and one-time codes. A fake clock is shared by fixture and client, and an in-memory
 * secure storage stands in for the keychain. init() builds a fresh clock, storage, fixture and
 * console capture for every test. cleanup() first checks that no captured log line contains any
 * secret the fixture handed out, then tears these down in reverse order. Tests run the client's
 * coroutines through run() or captured() and read the stored session and pending PKCE flow from
 * storage. They then drain the queued auth events to compare their order.
 */
#include "../support/marker.h"
#include "../support/stepceiling.h"
#include "authfixture.h"
#include "authtestsupport.h"
#include "streamingserver.h"

#include "core/auth/authclient.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysecurestorage.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Sent as the apikey header and as the bearer token for calls made without a session.
const QString kKey = QStringLiteral("test-public-key");
// The storage keys the client uses for the saved session and for the pending PKCE flow that lets
// an e-mailed link finish after a restart.
const QString kSessionKey = MemorySecureStorage::key("com.tamberlow.supabase.auth", "session");
const QString kFlowKey = MemorySecureStorage::key("com.tamberlow.supabase.auth", "pkce-flow");

// Keeps only the event kinds, so a test can compare their order without the sessions.
QList<AuthEvent> kinds(const QList<AuthStateChange> &changes)
{
    QList<AuthEvent> out;
    for (const auto &c : changes)
        out << c.event;
    return out;
}
} // namespace

class TestAuthClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<MemorySecureStorage> storage;
    std::unique_ptr<AuthFixture> fixture;
    std::unique_ptr<ConsoleCapture> console;

    // An empty URL means the fixture; tests pass AuthFixture::deadUrl() to make the service
    // unreachable.
    std::unique_ptr<AuthClient> makeClient(QUrl url = {})
    {
        AuthClientOptions o;
        o.serviceUrl = url.isEmpty() ? fixture->url() : url;
        o.publicKey = kKey;
        o.storage = storage.get();
        o.clock = clock.get();
        return std::make_unique<AuthClient>(o);
    }
    // Events stay queued until taken, so each drain returns only what happened since the previous
    // one.
    static QList<AuthStateChange> drain(AuthClient &client)
    {
        QList<AuthStateChange> out;
        while (client.hasPendingEvent())
            out << client.takeEvent();
        return out;
    }
    QJsonObject storedSession() const
    {
        return QJsonDocument::fromJson(storage->items.value(kSessionKey)).object();
    }
    // Writes a fixture-issued session straight into storage, valid for `lifetime` seconds on the
    // shared clock; a negative lifetime stores an already expired one.
    void seedSession(const QString &email, qint64 lifetime)
    {
        storage->items.insert(kSessionKey, QJsonDocument(fixture->issueSession(email, lifetime)).toJson());
    }

private slots:
    void init()
    {
        // Near the real time, so tokens look ordinary; the fixture and the client share it.
        clock = std::make_unique<FakeClock>(QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC));
        storage = std::make_unique<MemorySecureStorage>();
        fixture = std::make_unique<AuthFixture>(clock.get());
        QVERIFY(fixture->listening());
        // Captures every log line, so cleanup() can search all of them for secrets.
        console = std::make_unique<ConsoleCapture>(ConsoleCapture::Lines::everything);
    }
    void cleanup()
    {
        // No line ever carries a token, a code, a link hash or a password.
        for (const QString &line : std::as_const(console->lines))
            for (const QString &secret : fixture->secrets())
                QVERIFY2(secret.isEmpty() || !line.contains(secret), qPrintable(line));
        // The clock goes last, since the fixture holds a pointer to it.
        console.reset();
        fixture.reset();
        storage.reset();
        clock.reset();
    }

    // The rows show where messages and codes come from. The message comes from msg, message or
    // error_description, and the code from error_code, a string code, or error; the integer code
    // in the legacy row is not used. Statuses 409, 429 and 503 are transient and not
    // authoritative, and the other 4xx rows are authoritative. Bodies that are not JSON, or that
    // hold only control characters, fall back to a generic status message, or for 429 to a
    // rate-limit message.
    void errorBodies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("transient");
        QTest::addColumn<bool>("authoritative");
        QTest::newRow("legacy int code")
            << 400
            << QByteArray(
                   R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})")
            << "Invalid Refresh Token: Refresh Token Not Found"
            << "refresh_token_not_found" << false << true;
        QTest::newRow("dated string code")
            << 422
            << QByteArray(R"({"code":"weak_password","message":"Password should be at least 6 characters."})")
            << "Password should be at least 6 characters."
            << "weak_password" << false << true;
        QTest::newRow("oauth style")
            << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid login credentials"})")
            << "Invalid login credentials"
            << "invalid_grant" << false << true;
        QTest::newRow("gateway") << 401 << QByteArray(R"({"message":"No API key found in request"})")
                                 << "No API key found in request"
                                 << "" << false << true;
        QTest::newRow("bare 503") << 503 << QByteArray("<html>busy</html>")
                                  << "The authentication service answered with status 503"
                                  << "" << true << false;
        QTest::newRow("rate limit")
            << 429
            << QByteArray(R"({"code":"over_request_rate_limit","message":"Request rate limit reached"})")
            << "Request rate limit reached"
            << "over_request_rate_limit" << true << false;
        QTest::newRow("bare rate limit") << 429 << QByteArray("Too Many Requests")
                                         << "Too many attempts. Please wait a minute and try again."
                                         << "" << true << false;
        QTest::newRow("refresh conflict")
            << 409
            << QByteArray(R"({"code":"conflict","message":"Too many concurrent token refresh requests"})")
            << "Too many concurrent token refresh requests"
            << "conflict" << true << false;
        // A C string would end at the NUL and show nothing.
        QTest::newRow("NUL inside the text")
            << 400 << QByteArray(R"({"msg":"\u0000Invalid login\u0000credentials"})")
            << "Invalid login credentials"
            << "" << false << true;
        QTest::newRow("nothing but control characters")
            << 400 << QByteArray(R"({"msg":"\u0000\u0007","message":"\u0000"})")
            << "The authentication service answered with status 400"
            << "" << false << true;
    }
    void errorBodies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const AuthClientError e = AuthClientError::fromHttp(status, body);
        QTEST(e.message(), "message");
        QTEST(e.code(), "code");
        QTEST(e.isTransient(), "transient");
        QTEST(e.isAuthoritativeRejection(), "authoritative");
    }

    // An answer of any size is read as it comes, up to its limit, and then refused with a clear
    // message; the event loop never stands still meanwhile.
    void hugeAnswersAreRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("declareLength");
        QTest::addColumn<QString>("message");
        const QString tooLarge = QStringLiteral("The server's answer was too large to read (over 1 MB).");
        const QString errorTooLarge
            = QStringLiteral("The server answered with error 400, with a message too long to read.");
        // 1 << 30 bytes is 1 GiB, a thousand times over the 1 MB limit set below.
        QTest::newRow("1 GiB session, declared") << 200 << (qint64(1) << 30) << true << tooLarge;
        QTest::newRow("1 GiB session, undeclared") << 200 << (qint64(1) << 30) << false << tooLarge;
        QTest::newRow("5 MB error, declared") << 400 << qint64(5'000'000) << true << errorTooLarge;
        QTest::newRow("5 MB error, undeclared") << 400 << qint64(5'000'000) << false << errorTooLarge;
    }
    void hugeAnswersAreRefused()
    {
        QFETCH(int, status);
        QFETCH(qint64, size);
        QFETCH(bool, declareLength);
        StreamingServer huge;
        huge.status = status;
        huge.size = size;
        huge.declareLength = declareLength;
        AuthClientOptions o;
        o.serviceUrl = huge.baseUrl();
        o.publicKey = kKey;
        o.storage = storage.get();
        o.clock = clock.get();
        o.answerLimit = 1024 * 1024;
        AuthClient client(o);

        // A 10 ms timer records the longest gap between its ticks; a gap under 2 s shows the event
        // loop kept running while the answer was read.
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestStill = 0;
        QTimer tick;
        connect(
            &tick, &QTimer::timeout, this, [&] { longestStill = qMax(longestStill, sinceTick.restart()); });
        tick.start(10);
        const auto signedIn = run(client.signInWithPassword("ann@example.com", "correct horse"));
        tick.stop();
        QVERIFY(!signedIn.ok);
        QCOMPARE(signedIn.kind, AuthClientError::Kind::Response);
        QTEST(signedIn.error, "message");
        // The limit, the network thread's and the kernel's buffers: far below the answer.
        const qint64 limit = status == 200 ? o.answerLimit : o.errorLimit;
        // Sending may run ahead of reading by the size of the buffers between server and client,
        // which the extra 16 MiB allows for.
        QVERIFY2(huge.sent < limit + 16 * 1024 * 1024, qPrintable(QString::number(huge.sent)));
        // And the connection ends, however long a busy machine's network thread takes to close
        // it: an answer larger than the sockets' buffers has not all gone out by then, as it
        // would to a client reading on.
        QVERIFY2(QTest::qWaitFor([&] { return huge.clientLeft; }, StepCeilingMs),
            qPrintable(QString::number(huge.sent)));
        // For answers larger than the socket buffers, the server must have been cut off before
        // sending everything, which shows the client closed the connection rather than reading on.
        QVERIFY2(size <= StreamingServer::BeyondSocketBuffers || huge.sentWhenLeft < size,
            qPrintable(QString::number(huge.sentWhenLeft)));
        QVERIFY2(longestStill < 2000, qPrintable(QString::number(longestStill)));
        QVERIFY(!storage->items.contains(kSessionKey));
    }

    void passwordSignInRefreshAndUser()
    {
        fixture->addUser("ann@example.com", "correct horse");
        auto client = makeClient();

        // A wrong password is a 400 with the service's message, and nothing is stored.
        const auto wrong = run(client->signInWithPassword("ann@example.com", "wrong horse"));
        QVERIFY(!wrong.ok);
        QCOMPARE(wrong.error, QStringLiteral("Invalid login credentials"));
        QCOMPARE(wrong.status, 400);
        QVERIFY(!storage->items.contains(kSessionKey));

        const auto signedIn = run(client->signInWithPassword("ann@example.com", "correct horse"));
        QVERIFY2(signedIn.ok, qPrintable(signedIn.error));
        const AuthFixture::Recorded &req = fixture->requests.last();
        // The password grant carries the public key in both headers, since there is no session
        // yet.
        QCOMPARE(req.grant, QStringLiteral("password"));
        QCOMPARE(req.apikey, kKey.toUtf8());
        QCOMPARE(req.authorization, "Bearer " + kKey.toUtf8());
        QCOMPARE(storedSession().value("access_token").toString(), signedIn.value->accessToken);
        QCOMPARE(client->currentSession()->user->email, QStringLiteral("ann@example.com"));

        // Refresh tokens rotate: the new one is kept and the old one is spent at the service.
        const QString oldRefresh = signedIn.value->refreshToken;
        const auto refreshed = run(client->refreshSession());
        QVERIFY2(refreshed.ok, qPrintable(refreshed.error));
        QVERIFY(refreshed.value->refreshToken != oldRefresh);
        QVERIFY(!fixture->isLiveRefreshToken(oldRefresh));
        QCOMPARE(storedSession().value("refresh_token").toString(), refreshed.value->refreshToken);

        const auto user = run(client->getUser());
        QVERIFY2(user.ok, qPrintable(user.error));
        // getUser authorises with the rotated access token, not the one from sign-in.
        QCOMPARE(fixture->requests.last().authorization, "Bearer " + refreshed.value->accessToken.toUtf8());

        // The initial event comes without a session because storage was empty, and getUser adds no
        // event.
        const auto events = drain(*client);
        QCOMPARE(kinds(events),
            (QList<AuthEvent> { AuthEvent::InitialSession, AuthEvent::SignedIn, AuthEvent::TokenRefreshed }));
        QVERIFY(!events.at(0).session);
        QCOMPARE(events.at(2).session->accessToken, refreshed.value->accessToken);
    }

    void storedSessionIsTheInitialSession_data()
    {
        QTest::addColumn<qint64>("lifetime");
        // An expired and a valid stored session are both reported as they are; any refresh comes
        // later.
        QTest::newRow("expired 10 s ago") << qint64(-10);
        QTest::newRow("valid for 10 s") << qint64(10);
    }
    void storedSessionIsTheInitialSession()
    {
        QFETCH(qint64, lifetime);
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", lifetime);
        const QString stored = storedSession().value("access_token").toString();
        auto client = makeClient();
        QVERIFY(run(client->initialize()).ok);
        const auto events = drain(*client);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).event, AuthEvent::InitialSession);
        QCOMPARE(events.at(0).session->accessToken, stored);
        // remainingSeconds is negative for the expired row: -10 s rounds to -10.
        QCOMPARE(qRound(events.at(0).session->remainingSeconds(clock->now())), int(lifetime));
        QVERIFY(fixture->requests.isEmpty()); // reported as stored, not refreshed first
    }

    void unreadableStoredSessionIsNoSession_data()
    {
        QTest::addColumn<QByteArray>("stored");
        // Each stored session is rejected as a whole, so the initial event carries no session
        // rather than a broken one.
        QTest::newRow("no refresh token") << QByteArray(R"({"access_token":"x"})");
        // Out of range or not finite: converting them for the launch's log lines overflowed.
        QTest::newRow("expiry 1e300")
            << QByteArray(R"({"access_token":"x","refresh_token":"r","expires_at":1e300})");
        QTest::newRow("expiry before 1970")
            << QByteArray(R"({"access_token":"x","refresh_token":"r","expires_at":-1})");
        QTest::newRow("lifetime 1e308")
            << QByteArray(R"({"access_token":"x","refresh_token":"r","expires_in":1e308})");
        QTest::newRow("expiry null") << QByteArray(
            R"({"access_token":"x","refresh_token":"r","expires_at":null})");
    }
    void unreadableStoredSessionIsNoSession()
    {
        QFETCH(QByteArray, stored);
        storage->items.insert(kSessionKey, stored);
        auto client = makeClient();
        QVERIFY(run(client->initialize()).ok);
        const auto events = drain(*client);
        QCOMPARE(kinds(events), QList<AuthEvent> { AuthEvent::InitialSession });
        QVERIFY(!events.at(0).session);
    }

    void concurrentRefreshesShareOneRequest()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        auto client = makeClient();
        // The fixture holds refresh requests unanswered, so all three calls are under way at once.
        // A held count of 1 shows they share a single request, and all three get the same new
        // token.
        fixture->hold.insert("token:refresh_token");
        auto a = captured(client->refreshSession());
        auto b = captured(client->refreshSession());
        auto c = captured(client->refreshSession());
        QTRY_COMPARE(fixture->heldCount(), 1);
        fixture->releaseHeld();
        const auto ra = QCoro::waitFor(std::move(a));
        const auto rb = QCoro::waitFor(std::move(b));
        const auto rc = QCoro::waitFor(std::move(c));
        QVERIFY(ra.ok && rb.ok && rc.ok);
        QCOMPARE(rb.value->accessToken, ra.value->accessToken);
        QCOMPARE(rc.value->accessToken, ra.value->accessToken);
        QCOMPARE(fixture->count("token:refresh_token"), 1);
    }

    void refreshFailure_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepsSession");
        // An authoritative refusal of the refresh token drops the stored session and reports
        // SignedOut. A 503 or an unreachable service keeps it for a later try.
        QTest::newRow("token not found") << false << 400
                                         << AuthFixture::errorBody("refresh_token_not_found",
                                                "Invalid Refresh Token: Refresh Token Not Found")
                                         << false;
        QTest::newRow("legacy invalid_grant")
            << false << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})")
            << false;
        QTest::newRow("service down") << false << 503 << QByteArray() << true;
        QTest::newRow("offline") << true << 0 << QByteArray() << true;
    }
    void refreshFailure()
    {
        QFETCH(bool, offline);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepsSession);
        fixture->addUser("ann@example.com", "pw-ann-123");
        // Already expired by 10 s, so the refresh is needed.
        seedSession("ann@example.com", -10);
        if (!offline)
            fixture->failNext("token:refresh_token", status, body);
        // The offline row points the client at an address where nothing listens.
        auto client = makeClient(offline ? AuthFixture::deadUrl() : QUrl());
        const auto r = run(client->refreshSession());
        QVERIFY(!r.ok);
        QCOMPARE(storage->items.contains(kSessionKey), keepsSession);
        QCOMPARE(client->currentSession().has_value(), keepsSession);
        const auto events = kinds(drain(*client));
        QCOMPARE(events.contains(AuthEvent::SignedOut), !keepsSession);
        // Our words, naming the host at most: never the request's path or query.
        QVERIFY2(!r.error.contains("/auth/v1") && !r.error.contains(QLatin1Char('?')), qPrintable(r.error));
        if (offline)
            QVERIFY2(r.error.startsWith(
                         QLatin1String("The authentication service is not running on this computer")),
                qPrintable(r.error));
    }

    void automaticRefreshRunsAheadOfExpiry()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        // 200 s of validity. At 100 s there are 100 s left and no refresh; at 120 s there are 80 s
        // left and one refresh.
        seedSession("ann@example.com", 200);
        auto client = makeClient();
        QVERIFY(run(client->initialize()).ok);
        QVERIFY(client->isAutoRefreshRunning());
        clock->advance(100s); // 100 s left: not yet
        QCOMPARE(fixture->count("token:refresh_token"), 0);
        clock->advance(20s); // tick at 120 s: 80 s left
        QTRY_COMPARE(fixture->count("token:refresh_token"), 1);
        // The refreshed session comes from the fixture with a long lifetime, more than 3000 s
        // left.
        QTRY_VERIFY(client->currentSession()->remainingSeconds(clock->now()) > 3000);

        // While stopped, even an hour past expiry makes no request. After a restart, 30 s of clock
        // time is enough for one.
        client->stopAutoRefresh();
        clock->advance(3600s);
        QCOMPARE(fixture->count("token:refresh_token"), 1);
        client->startAutoRefresh();
        clock->advance(30s);
        QTRY_COMPARE(fixture->count("token:refresh_token"), 2);
    }

    void signUp_data()
    {
        QTest::addColumn<bool>("autoconfirm");
        QTest::addColumn<bool>("withName");
        QTest::newRow("confirmation needed, named") << false << true;
        QTest::newRow("signed in at once, no name") << true << false;
    }
    // With autoconfirm the service returns a session at once, which is stored and reported as
    // SignedIn. Otherwise only the user comes back and nothing is stored.
    void signUp()
    {
        QFETCH(bool, autoconfirm);
        QFETCH(bool, withName);
        fixture->autoconfirm = autoconfirm;
        auto client = makeClient();
        std::optional<QJsonObject> metadata;
        if (withName)
            metadata = QJsonObject { { "full_name", "Ann Lee" } };
        const auto r
            = run(client->signUp("ann@example.com", "pw-ann-123", metadata, "tamberlo://auth/confirm"));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.value->session.has_value(), autoconfirm);
        QVERIFY(r.value->user);
        const auto &req = fixture->requests.last();
        QCOMPARE(req.query.queryItemValue("redirect_to", QUrl::FullyDecoded),
            QStringLiteral("tamberlo://auth/confirm"));
        QCOMPARE(req.body.contains("data"), withName);
        if (withName)
            QCOMPARE(
                req.body.value("data").toObject().value("full_name").toString(), QStringLiteral("Ann Lee"));
        // A base64url-encoded SHA-256 digest without padding is 43 characters, the PKCE challenge
        // for the method s256.
        QCOMPARE(req.body.value("code_challenge").toString().size(), 43);
        QCOMPARE(req.body.value("code_challenge_method").toString(), QStringLiteral("s256"));
        QCOMPARE(kinds(drain(*client)).contains(AuthEvent::SignedIn), autoconfirm);
        QCOMPARE(storage->items.contains(kSessionKey), autoconfirm);
    }

    void emailLinkCompletesAfterRestart()
    {
        {
            // The first client is destroyed at the end of this scope; only the pending flow it
            // stored survives.
            auto first = makeClient();
            QVERIFY(
                run(first->signUp("ann@example.com", "pw-ann-123", std::nullopt, "tamberlo://auth/confirm"))
                    .ok);
        }
        QVERIFY(storage->items.contains(kFlowKey));
        auto client = makeClient();
        const QString code = fixture->linkCode("ann@example.com");
        const auto r = run(client->sessionFromUrl(QUrl("tamberlo://auth/confirm?code=" + code)));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(
            kinds(drain(*client)), (QList<AuthEvent> { AuthEvent::InitialSession, AuthEvent::SignedIn }));
        QVERIFY(!storage->items.contains(kFlowKey));
        // The flow is spent: a second link is not ours any more.
        const auto again = run(client->sessionFromUrl(
            QUrl("tamberlo://auth/confirm?code=" + fixture->linkCode("ann@example.com"))));
        QCOMPARE(again.kind, AuthClientError::Kind::Refused);
    }

    void unsolicitedLinksAreRefused_data()
    {
        QTest::addColumn<QString>("startedFlow"); // "", "recovery", "signup"
        QTest::addColumn<QString>("link"); // url, or "hash:<type>"
        // No flow, a flow of another type, an unknown or empty hash type, or tokens placed in the
        // link itself are each refused.
        QTest::newRow("code, no flow") << ""
                                       << "tamberlo://auth/callback?code=abc";
        QTest::newRow("token pair, no flow")
            << ""
            << "tamberlo://auth/"
               "callback#access_token=a.b.c&refresh_token=r&expires_in=3600&token_type=bearer";
        QTest::newRow("error, no flow") << ""
                                        << "tamberlo://auth/callback?error=access_denied";
        QTest::newRow("hash, no flow") << ""
                                       << "hash:magiclink";
        QTest::newRow("hash, other flow") << "recovery"
                                          << "hash:invite";
        QTest::newRow("hash, signup link for recovery") << "recovery"
                                                        << "hash:signup";
        QTest::newRow("hash, unknown type") << "signup"
                                            << "hash:bogus";
        QTest::newRow("hash, empty type") << "signup"
                                          << "hash:";
        // Every flow started here is answered with a code: tokens in a link are nobody's.
        QTest::newRow("token pair, flow held")
            << "recovery"
            << "tamberlo://auth/"
               "recovery#access_token=a.b.c&refresh_token=r&expires_in=3600&token_type=bearer&type=recovery";
        QTest::newRow("token pair in the query, flow held")
            << "signup"
            << "tamberlo://auth/confirm?access_token=a.b.c&refresh_token=r&expires_in=3600";
        QTest::newRow("token that would break a header, flow held")
            << "signup"
            << "tamberlo://auth/callback#access_token=a.b.c%0D%0AX-Injected:%201&refresh_token=r";
    }
    void unsolicitedLinksAreRefused()
    {
        QFETCH(QString, startedFlow);
        QFETCH(QString, link);
        fixture->addUser("ann@example.com", "pw-ann-123");
        auto client = makeClient();
        if (startedFlow == "recovery")
            QVERIFY(run(client->resetPasswordForEmail("ann@example.com", "tamberlo://auth/recovery")).ok);
        else if (startedFlow == "signup")
            QVERIFY(run(client->resend("ann@example.com", "signup", "tamberlo://auth/confirm")).ok);
        const int before = int(fixture->requests.size());
        Outcome r;
        // "hash:" rows verify a fixture-issued token hash of the named type; the others open the
        // link as a URL.
        if (link.startsWith("hash:"))
            r = run(client->verifyTokenHash(fixture->tokenHash("ann@example.com", link.mid(5)), link.mid(5)));
        else
            r = run(client->sessionFromUrl(QUrl(link)));
        QCOMPARE(r.kind, AuthClientError::Kind::Refused);
        // Refused before any request reached the fixture.
        QCOMPARE(int(fixture->requests.size()), before); // nothing was sent
        QVERIFY(!storage->items.contains(kSessionKey));
    }

    void recoveryReportsRecoveryThenSignedIn_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("code") << "code";
        QTest::newRow("token hash") << "hash";
    }
    void recoveryReportsRecoveryThenSignedIn()
    {
        QFETCH(QString, form);
        fixture->addUser("ann@example.com", "pw-ann-123");
        auto client = makeClient();
        QVERIFY(run(client->resetPasswordForEmail("ann@example.com", "tamberlo://auth/recovery")).ok);
        QCOMPARE(fixture->requests.last().query.queryItemValue("redirect_to", QUrl::FullyDecoded),
            QStringLiteral("tamberlo://auth/recovery"));
        Outcome r;
        if (form == "code") {
            r = run(client->sessionFromUrl(
                QUrl("tamberlo://auth/recovery?code=" + fixture->linkCode("ann@example.com"))));
        } else {
            r = run(client->verifyTokenHash(fixture->tokenHash("ann@example.com", "recovery"), "recovery"));
        }
        QVERIFY2(r.ok, qPrintable(r.error));
        const auto events = drain(*client);
        QCOMPARE(kinds(events),
            (QList<AuthEvent> {
                AuthEvent::InitialSession, AuthEvent::PasswordRecovery, AuthEvent::SignedIn }));
        QCOMPARE(events.at(2).session->accessToken, client->currentSession()->accessToken);

        // The fixture rejects a new password equal to the current one.
        const auto same = run(client->updatePassword("pw-ann-123"));
        QCOMPARE(same.error, QStringLiteral("New password should be different from the old password."));
        QVERIFY(run(client->updatePassword("pw-ann-456")).ok);
        QCOMPARE(kinds(drain(*client)), QList<AuthEvent> { AuthEvent::UserUpdated });
        // The changed password works for a new sign-in.
        QVERIFY(run(client->signInWithPassword("ann@example.com", "pw-ann-456")).ok);
    }

    void callbackErrorCarriesTheServiceMessage_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("message");
        // error_description arrives form-encoded, + for spaces. NUL characters are dropped, and
        // one holding nothing else gives the generic "Sign in failed".
        QTest::newRow("plain") << "Email+link+is+invalid+or+has+expired"
                               << "Email link is invalid or has expired";
        QTest::newRow("NUL first") << "%00Email+link+is+invalid"
                                   << "Email link is invalid";
        QTest::newRow("only NUL") << "%00%00"
                                  << "Sign in failed";
    }
    void callbackErrorCarriesTheServiceMessage()
    {
        QFETCH(QString, description);
        auto client = makeClient();
        // Starts an OAuth flow, so the error callback is taken as the answer to it rather than
        // refused as unsolicited.
        QVERIFY(run(client->authorizeUrl("google", "tamberlo://auth/callback")).ok);
        const auto r = run(client->sessionFromUrl(
            QUrl("tamberlo://auth/callback?error=access_denied&error_code=otp_expired&error_description="
                + description)));
        QCOMPARE(r.kind, AuthClientError::Kind::Service);
        QTEST(r.error, "message");
    }

    // Replays of a link that signed in another account: a pending flow binds a link only to the
    // sign-in this client started, only for a while, and never over a session held now.
    void linkCannotSignInAnotherAccount_data()
    {
        // road lists words separated by spaces: the first sets up the flow and any prior sign-in,
        // the middle ones change it, and the last picks the kind of link.
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("error"); // empty: signed in by the link
        const QString refused = QStringLiteral("This sign-in link was not requested from this app");
        // An abandoned Google sign-in, then another account's tokens in a link.
        QTest::newRow("abandoned oauth, token pair") << "oauth tokens" << refused;
        // The same sign-in, then a password sign-in, then a code minted for the flow's challenge
        // (the challenge travels through the browser) for another account.
        QTest::newRow("password sign-in ends the flow") << "oauth password code" << refused;
        QTest::newRow("sign-out ends the flow") << "oauth signout code" << refused;
        QTest::newRow("expired oauth flow")
            << "oauth expired code"
            << QStringLiteral("This sign-in link has expired. Please request a new one.");
        QTest::newRow("expired e-mail flow")
            << "magiclink expired code"
            << QStringLiteral("This sign-in link has expired. Please request a new one.");
        QTest::newRow("e-mail flow within the hour") << "magiclink later code" << QString();
        // The service verifies a hash without the verifier: the flow's address binds it, and a
        // code too (made for the flow's challenge, which travels through the browser).
        QTest::newRow("hash for another account") << "magiclink hash" << refused;
        QTest::newRow("code for another account") << "magiclink code" << refused;
        QTest::newRow("hash for the flow's account") << "magiclink own-hash" << QString();
        QTest::newRow("signed in, link of a flow held")
            << "signed-in recovery code"
            << QStringLiteral("You are already signed in. Sign out first to use this link.");
    }
    void linkCannotSignInAnotherAccount()
    {
        QFETCH(QString, road);
        QFETCH(QString, error);
        fixture->addUser("ann@example.com", "pw-ann-123");
        fixture->addUser("mallory@example.com", "pw-mallory-1");
        auto client = makeClient();
        const QStringList steps = road.split(' ');
        if (steps.first() == "signed-in")
            QVERIFY(run(client->signInWithPassword("ann@example.com", "pw-ann-123")).ok);
        QString challenge;
        if (steps.contains("oauth")) {
            const auto url = run(client->authorizeUrl("google", "tamberlo://auth/callback"));
            QVERIFY(url.ok);
            // The challenge comes from the authorize URL for OAuth, and from the fixture's pending
            // record for e-mailed flows.
            challenge = QUrlQuery(*url.value).queryItemValue("code_challenge");
        } else if (steps.contains("magiclink")) {
            QVERIFY(run(client->signInWithOtp("ann@example.com", "tamberlo://auth/callback", false)).ok);
            challenge = fixture->pendingFor("ann@example.com").challenge;
        } else if (steps.contains("recovery")) {
            QVERIFY(run(client->resetPasswordForEmail("ann@example.com", "tamberlo://auth/recovery")).ok);
            challenge = fixture->pendingFor("ann@example.com").challenge;
        }
        if (steps.contains("password"))
            QVERIFY(run(client->signInWithPassword("ann@example.com", "pw-ann-123")).ok);
        if (steps.contains("signout"))
            QVERIFY(run(client->signOut()).ok);
        if (steps.contains("expired"))
            clock->advance(steps.contains("oauth") ? 5min + 1s : 60min + 1s);
        if (steps.contains("later"))
            clock->advance(59min);
        const auto held = client->currentSession();
        drain(*client);
        const int before = int(fixture->requests.size());

        // The link, for another account unless it is the flow's own.
        const QString owner = road.contains("own") || road.contains("later") || road.contains("signed-in")
            ? QStringLiteral("ann@example.com")
            : QStringLiteral("mallory@example.com");
        Outcome r;
        if (steps.last() == "tokens") {
            const QJsonObject s = fixture->issueSession(owner);
            r = run(client->sessionFromUrl(
                QUrl(QStringLiteral("tamberlo://auth/callback#access_token=%1&"
                                    "expires_in=3600&refresh_token=%2&token_type=bearer")
                         .arg(s.value("access_token").toString(), s.value("refresh_token").toString()))));
        } else if (steps.last() == "code") {
            r = run(client->sessionFromUrl(
                QUrl("tamberlo://auth/callback?code=" + fixture->oauthCode(owner, challenge))));
        } else {
            r = run(client->verifyTokenHash(fixture->tokenHash(owner, "magiclink"), "magiclink"));
        }
        QCOMPARE(r.error, error);
        const auto events = drain(*client);
        if (error.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(kinds(events), QList<AuthEvent> { AuthEvent::SignedIn });
            QCOMPARE(client->currentSession()->user->email, owner);
            return;
        }
        QVERIFY(!kinds(events).contains(AuthEvent::SignedIn));
        // Whoever was signed in (or nobody) still is.
        QCOMPARE(client->currentSession().has_value(), held.has_value());
        if (held)
            QCOMPARE(client->currentSession()->accessToken, held->accessToken);
        QCOMPARE(storage->items.contains(kSessionKey), held.has_value());
        // A token hash or code for mallory is first redeemed at the service. The session it opens
        // is then logged out, so the one request more is that logout.
        if (steps.contains("magiclink") && !steps.contains("expired")) {
            // The other account's session that the service opened is ended again at once.
            QCOMPARE(fixture->count("logout"), 1);
        } else {
            QCOMPARE(int(fixture->requests.size()), before); // refused before any request
        }
    }

    // With the user's consent a link of a flow held may end the session held.
    void consentLetsALinkEndTheSession()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        auto client = makeClient();
        QVERIFY(run(client->signInWithPassword("ann@example.com", "pw-ann-123")).ok);
        QVERIFY(run(client->resetPasswordForEmail("ann@example.com", "tamberlo://auth/recovery")).ok);
        drain(*client);
        const QUrl link("tamberlo://auth/recovery?code=" + fixture->linkCode("ann@example.com"));
        // A link that would replace the session held is refused first; passing true consents to
        // the replacement.
        QCOMPARE(run(client->sessionFromUrl(link)).kind, AuthClientError::Kind::ReplacesSession);
        const auto r = run(client->sessionFromUrl(link, true));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(
            kinds(drain(*client)), (QList<AuthEvent> { AuthEvent::PasswordRecovery, AuthEvent::SignedIn }));
        QVERIFY(!storage->items.contains(kFlowKey));
    }

    void authorizeUrlCarriesChallenge()
    {
        auto client = makeClient();
        const auto r = run(client->authorizeUrl("apple", "tamberlo://auth/callback"));
        QVERIFY(r.ok);
        QCOMPARE(r.value->path(), QStringLiteral("/auth/v1/authorize"));
        const QUrlQuery q(*r.value);
        QCOMPARE(q.queryItemValue("provider"), QStringLiteral("apple"));
        QCOMPARE(
            q.queryItemValue("redirect_to", QUrl::FullyDecoded), QStringLiteral("tamberlo://auth/callback"));
        QCOMPARE(q.queryItemValue("code_challenge_method"), QStringLiteral("s256"));
        const QString challenge = q.queryItemValue("code_challenge");
        // A user with no password, as one created through an OAuth provider.
        fixture->addUser("ann@example.com", "");
        const auto done = run(client->sessionFromUrl(
            QUrl("tamberlo://auth/callback?code=" + fixture->oauthCode("ann@example.com", challenge))));
        QVERIFY2(done.ok, qPrintable(done.error));
    }

    void emailedCodeSignIn()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        auto client = makeClient();
        const auto unknown
            = run(client->signInWithOtp("nobody@example.com", "tamberlo://auth/callback", false));
        QCOMPARE(unknown.error, QStringLiteral("Signups not allowed for otp"));
        // toBool(true) defaults to true, so a missing create_user field would fail this check just
        // as true would.
        QCOMPARE(fixture->requests.last().body.value("create_user").toBool(true), false);
        QVERIFY(!fixture->user("nobody@example.com"));

        QVERIFY(run(client->signInWithOtp("ann@example.com", "tamberlo://auth/callback", false)).ok);
        // An eight-digit code the fixture never issued.
        const auto bad = run(client->verifyOtp("ann@example.com", "00000000", "magiclink"));
        QCOMPARE(bad.error, QStringLiteral("Token has expired or is invalid"));
        const auto good
            = run(client->verifyOtp("ann@example.com", fixture->otpFor("ann@example.com"), "magiclink"));
        QVERIFY2(good.ok, qPrintable(good.error));
        QCOMPARE(
            kinds(drain(*client)), (QList<AuthEvent> { AuthEvent::InitialSession, AuthEvent::SignedIn }));
        QVERIFY(!storage->items.contains(kFlowKey)); // the code finished the pending flow
    }

    void setSessionFromTokens_data()
    {
        QTest::addColumn<qint64>("lifetime");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("ok");
        // A still-valid access token is checked through the user route. An expired one is
        // refreshed through the token route, and an unknown refresh token makes that refresh fail.
        QTest::newRow("valid access token") << qint64(3600) << false << "user" << true;
        QTest::newRow("expired access token") << qint64(-60) << false << "token" << true;
        QTest::newRow("rejected tokens") << qint64(-60) << true << "token" << false;
    }
    void setSessionFromTokens()
    {
        QFETCH(qint64, lifetime);
        QFETCH(bool, revoked);
        fixture->addUser("ann@example.com", "pw-ann-123");
        const QJsonObject s = fixture->issueSession("ann@example.com", lifetime);
        QString refresh = s.value("refresh_token").toString();
        if (revoked)
            refresh = "refresh-unknown-0001";
        auto client = makeClient();
        const auto r = run(client->setSession(s.value("access_token").toString(), refresh));
        QTEST(r.ok, "ok");
        QTEST(fixture->requests.last().route, "route");
        QCOMPARE(storage->items.contains(kSessionKey), r.ok);
        QCOMPARE(kinds(drain(*client)).contains(AuthEvent::SignedIn), r.ok);
    }

    void setSessionWithAnUnusableTokenExpiryRefreshes_data()
    {
        QTest::addColumn<QByteArray>("exp"); // as written in the token
        QTest::newRow("1e300") << QByteArray("1e300");
        QTest::newRow("beyond 64 bits") << QByteArray("92233720368547758080");
        QTest::newRow("most negative 64-bit") << QByteArray("-9223372036854775808");
    }
    void setSessionWithAnUnusableTokenExpiryRefreshes()
    {
        QFETCH(QByteArray, exp);
        fixture->addUser("ann@example.com", "pw-ann-123");
        const QJsonObject s = fixture->issueSession("ann@example.com", 3600);
        // A token with a header, a base64url payload holding only sub and the given exp, and a
        // dummy signature. jwtExpiry cannot read an expiry from any of these exp values.
        const QString access = "eyJhbGciOiJIUzI1NiJ9."
            + QString::fromLatin1(
                ("{\"sub\":\"x\",\"exp\":" + exp + "}")
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
            + ".sig";
        QVERIFY(!authjson::jwtExpiry(access));
        auto client = makeClient();
        const auto r = run(client->setSession(access, s.value("refresh_token").toString()));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(fixture->requests.last().route, QStringLiteral("token")); // refreshed, not trusted
        // The refreshed session's own lifetime of 3600 s replaces the unusable expiry.
        QCOMPARE(qRound(client->currentSession()->remainingSeconds(clock->now())), 3600);
    }

    void setSessionRefusesAnUnusableToken_data()
    {
        QTest::addColumn<QString>("accessSuffix");
        QTest::addColumn<bool>("withRefresh");
        QTest::newRow("no refresh token") << "" << false;
        // A missing refresh token, CR LF or a non-ASCII character are rejected before any request
        // is sent.
        QTest::newRow("access token with CR LF") << "\r\nX-Injected: 1" << true;
        QTest::newRow("access token with a non-ASCII letter") << QStringLiteral("\u00e9") << true;
    }
    void setSessionRefusesAnUnusableToken()
    {
        QFETCH(QString, accessSuffix);
        QFETCH(bool, withRefresh);
        fixture->addUser("ann@example.com", "pw-ann-123");
        const QJsonObject s = fixture->issueSession("ann@example.com", 3600);
        auto client = makeClient();
        const auto r = run(client->setSession(s.value("access_token").toString() + accessSuffix,
            withRefresh ? s.value("refresh_token").toString() : QString()));
        QCOMPARE(r.kind, AuthClientError::Kind::Response);
        QVERIFY(fixture->requests.isEmpty());
        QVERIFY(!storage->items.contains(kSessionKey));
    }

    void signOutAlwaysClearsLocally_data()
    {
        // 0 means the service is unreachable; failNext is set only for the error statuses.
        QTest::addColumn<int>("answer"); // 0: unreachable
        QTest::addColumn<bool>("reportsError");
        QTest::newRow("revoked") << 204 << false;
        QTest::newRow("already expired at the service") << 403 << false;
        QTest::newRow("service error") << 500 << true;
        QTest::newRow("unreachable") << 0 << true;
    }
    void signOutAlwaysClearsLocally()
    {
        QFETCH(int, answer);
        QFETCH(bool, reportsError);
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        const QString access = storedSession().value("access_token").toString();
        if (answer != 204 && answer != 0)
            fixture->failNext("logout", answer, AuthFixture::errorBody("x", "Service trouble"));
        auto client = makeClient(answer == 0 ? AuthFixture::deadUrl() : QUrl());
        QVERIFY(run(client->initialize()).ok);
        QVERIFY(client->isAutoRefreshRunning());
        const auto r = run(client->signOut());
        // 204 and 403 count as success; a 500 or an unreachable service is reported, yet the
        // session is cleared locally either way.
        QCOMPARE(!r.ok, reportsError);
        QVERIFY(!storage->items.contains(kSessionKey));
        QVERIFY(!client->currentSession());
        QVERIFY(!client->isAutoRefreshRunning());
        QCOMPARE(
            kinds(drain(*client)), (QList<AuthEvent> { AuthEvent::InitialSession, AuthEvent::SignedOut }));
        if (answer == 204) {
            // A successful sign-out asks for global scope with the session's own access token, and
            // that token stops working at the service.
            QCOMPARE(fixture->requests.last().query.queryItemValue("scope"), QStringLiteral("global"));
            QCOMPARE(fixture->requests.last().authorization, "Bearer " + access.toUtf8());
            QVERIFY(!fixture->isLiveAccessToken(access));
        }
    }

    // While no keychain answers, a sign-in or a sign-out lives in memory only; a keychain found
    // later takes it. One that memory never changed keeps what it held.
    void keychainFoundLaterTakesWhatMemoryHolds_data()
    {
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<QString>("meanwhile"); // signIn | signOut | nothing
        QTest::newRow("signed in") << false << "signIn";
        QTest::newRow("signed out") << true << "signOut";
        QTest::newRow("nothing changed") << true << "nothing";
    }
    void keychainFoundLaterTakesWhatMemoryHolds()
    {
        QFETCH(bool, storedBefore);
        QFETCH(QString, meanwhile);
        fixture->addUser("ann@example.com", "pw-ann-123");
        if (storedBefore)
            seedSession("ann@example.com", 3600);
        const QByteArray before = storage->items.value(kSessionKey);
        auto client = makeClient();
        // Signing out needs a session to end: the keychain goes after the start read it.
        storage->missing = meanwhile != QLatin1String("signOut");
        QVERIFY(run(client->initialize()).ok);
        // From here the storage answers as if no keychain were present, so every write and removal
        // stays in memory.
        storage->missing = true;
        if (meanwhile == QLatin1String("signIn"))
            QVERIFY(run(client->signInWithPassword("ann@example.com", "pw-ann-123")).ok);
        else if (meanwhile == QLatin1String("signOut"))
            run(client->signOut()); // says that the keychain kept nothing
        // The stored value is still what it was before the client started.
        QCOMPARE(storage->items.value(kSessionKey), before);
        QVERIFY(!storage->hasKeychain());

        // The keychain becomes available, and the client writes what memory holds.
        storage->appear();
        if (meanwhile == QLatin1String("signIn")) {
            QTRY_VERIFY(storage->items.contains(kSessionKey));
            QCOMPARE(storedSession().value("access_token").toString(), client->currentSession()->accessToken);
        } else if (meanwhile == QLatin1String("signOut")) {
            QTRY_VERIFY(!storage->items.contains(kSessionKey));
        } else {
            // The keychain answers in this thread: a write it was given is done by now.
            QVERIFY(reachMarker(postedEventsHandled()));
            QCOMPARE(storage->items.value(kSessionKey), before);
        }
    }

    // A request still under way when its client goes must end: left waiting on a reply that
    // dies with the client, its coroutine would never resume or be freed.
    void destroyedClientEndsItsRequests()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        // The fixture holds the logout, so the sign-out is still waiting for its reply when the
        // client is destroyed.
        fixture->hold.insert("logout");
        auto client = makeClient();
        QVERIFY(run(client->initialize()).ok);
        auto signingOut = captured(client->signOut());
        QTRY_COMPARE(fixture->heldCount(), 1);
        client.reset();
        // Destroying the client ends the waiting task at once with a transport error, and the
        // local session is already gone.
        QVERIFY(signingOut.isReady());
        const Outcome r = QCoro::waitFor(std::move(signingOut));
        QCOMPARE(r.kind, AuthClientError::Kind::Transport);
        QVERIFY(!storage->items.contains(kSessionKey));
        // Lets the fixture finish the held request it still has.
        fixture->releaseHeld();
    }
};

QTEST_GUILESS_MAIN(TestAuthClient)
#include "tst_authclient.moc"
