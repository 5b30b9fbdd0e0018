/*
 * Tests the session manager end to end against an in-process auth fixture, using a fake clock,
 * in-memory secure storage, a fake web authenticator and a recording sink that logs what the
 * manager asks of the shared state. Each test gets fresh fakes from init, builds the API client,
 * manager and AuthService through makeManager, and usually starts the auth listener. It then
 * drives requests, clock advances and held or failed fixture answers. Checks cover sink calls, the
 * stored session, fixture request counts and console lines. cleanup stops the listener, checks
 * that no console line contains a fixture secret, and tears objects down so holders of raw
 * pointers go first.
 */
#include "authfixture.h"
#include "authtestsupport.h"

#include "core/apiclient.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakewebauthenticator.h"
#include "platform/fake/memorysecurestorage.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// Storage key for the session JSON. seedSession writes it before the manager exists, so the
// listener's initial session event finds it; storedAccess reads the access token back out of it.
const QString kSessionKey = MemorySecureStorage::key("com.tamberlow.supabase.auth", "session");

// Records what the manager asks of the shared state, with the signed-in flag following the
// same rule as AppState: raised by a user, lowered by none or a reset.
class RecordingSink : public SessionSink
{
public:
    // Any user raises the flag and none lowers it; either way any earlier unreachable message is
    // dropped, which is how a later successful load clears what setAccountUnreachable said.
    void setUser(std::optional<User> u) override
    {
        calls << (u ? "setUser(" + u->email + ")" : QStringLiteral("setUser(none)"));
        user = u;
        authenticated = u.has_value();
        unreachable.clear();
    }
    // The user is always dropped, but the flag is only lowered with resetAuth. Tests tell a
    // sign-in's local start (false) from a sign-out (true) by these logged strings.
    void clearUserData(bool resetAuth) override
    {
        calls << QStringLiteral("clearUserData(%1)").arg(resetAuth ? "true" : "false");
        user.reset();
        if (resetAuth)
            authenticated = false;
    }
    void enterPasswordRecoveryMode() override
    {
        calls << "enterPasswordRecoveryMode";
        recovery = true;
    }
    void exitPasswordRecoveryMode() override
    {
        calls << "exitPasswordRecoveryMode";
        recovery = false;
    }
    // Not logged in calls: only the latest message is kept, until the next setUser clears it.
    void setAccountUnreachable(const QString &why) override { unreachable = why; }
    // Ordered log compared verbatim by tests, so the strings built above must not change.
    QStringList calls;
    std::optional<User> user;
    bool authenticated = false;
    bool recovery = false;
    QString unreachable;
};

// Starts an APIClient request that never throws into waitFor.
QCoro::Task<Outcome> profileRequest(APIClient *api)
{
    Outcome o;
    // Outcome carries either ok or the exception text, so concurrent requests can be collected
    // with waitFor and compared.
    try {
        co_await api->request<User>(QStringLiteral("/api/v1/profile"), HTTPMethod::GET);
        o.ok = true;
    } catch (const std::exception &e) {
        // The exception text becomes the error that tests compare.
        o.error = QString::fromUtf8(e.what());
    }
    co_return o;
}
} // namespace

// Each private slot is one Qt test, run between init and cleanup; rows from a matching _data slot
// run it once per row.
class TestSupabaseManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<MemorySecureStorage> storage;
    std::unique_ptr<AuthFixture> fixture;
    std::unique_ptr<ConsoleCapture> console;
    std::unique_ptr<RecordingSink> sink;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<FakeWebAuthenticator> browser;
    // The manager and service hold raw pointers to the members above them. They are declared last
    // so the defaults would destroy them first, and cleanup resets them first too.
    std::unique_ptr<SupabaseManager> manager;
    std::unique_ptr<AuthService> service;

    // An empty authUrl points the auth service at the fixture. AuthFixture::deadUrl() makes only
    // the auth service unreachable, while the API client keeps talking to the fixture.
    void makeManager(QUrl authUrl = {})
    {
        // A second manager in one test: the old one goes before the client it points to.
        service.reset();
        manager.reset();
        // A new client each call, so tokens from an earlier manager do not carry over.
        api = std::make_unique<APIClient>(fixture->url(), nullptr, clock.get());
        SupabaseManager::Dependencies deps;
        deps.client.serviceUrl = authUrl.isEmpty() ? fixture->url() : authUrl;
        deps.client.publicKey = "test-public-key";
        deps.client.storage = storage.get();
        deps.client.clock = clock.get();
        deps.api = api.get();
        deps.state = sink.get();
        deps.webAuth = browser.get();
        manager = std::make_unique<SupabaseManager>(deps);
        // The service shares the manager's storage, sink and client, so sign-in, sign-out and
        // migration act on the same state the manager reads.
        service = std::make_unique<AuthService>(manager.get(), storage.get(), sink.get(), api.get());
    }
    // Lets the listener take every queued event and finish its network work.
    void settle()
    {
        // Waits at most 20 rounds of 5 ms. The i > 3 test means the earliest exit is after the
        // fifth wait (about 25 ms), even if no event is queued yet, so events posted a little
        // later are still caught.
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(5);
            if (!manager->client().hasPendingEvent() && i > 3)
                break;
        }
    }
    void seedSession(const QString &email, qint64 lifetime)
    {
        // The lifetime is in seconds from the fake clock's now. Negative values seed an
        // already-expired session, as the -10 rows of initialSession do.
        storage->items.insert(kSessionKey, QJsonDocument(fixture->issueSession(email, lifetime)).toJson());
    }
    QString storedAccess() const
    {
        // Gives an empty string when nothing is stored, because the empty document yields an empty
        // object.
        return QJsonDocument::fromJson(storage->items.value(kSessionKey))
            .object()
            .value("access_token")
            .toString();
    }
    // Common start for tests needing a signed-in user: a one-hour session is seeded, and the test
    // waits until the listener has put the user into the sink.
    void signedInAnn()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        makeManager();
        manager->startAuthListener();
        QTRY_VERIFY(sink->authenticated);
    }

private slots:
    void init()
    {
        // A fixed instant keeps token expiry and time-out arithmetic the same on every run.
        clock = std::make_unique<FakeClock>(QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC));
        storage = std::make_unique<MemorySecureStorage>();
        fixture = std::make_unique<AuthFixture>(clock.get());
        // Every test needs the fixture's server, so a failed listen stops the test here.
        QVERIFY(fixture->listening());
        // Captures every console line, for the content assertions and for the secret scan in
        // cleanup.
        console = std::make_unique<ConsoleCapture>(ConsoleCapture::Lines::everything);
        sink = std::make_unique<RecordingSink>();
        browser = std::make_unique<FakeWebAuthenticator>();
    }
    void cleanup()
    {
        // Stopped before the console is scanned, so no further event handling can log during
        // teardown.
        if (manager)
            manager->stopAuthListener();
        if (QTest::currentTestFailed()) {
            for (const QString &line : std::as_const(console->lines))
                qInfo("  console: %s", qPrintable(line));
        }
        // Every captured line is checked against every fixture secret. Empty secrets are skipped
        // because any line contains an empty string.
        for (const QString &line : std::as_const(console->lines))
            for (const QString &secret : fixture->secrets())
                QVERIFY2(secret.isEmpty() || !line.contains(secret), qPrintable(line));
        // The manager and service go before what they point to, and the clock goes last because
        // the client and fixture were built with it.
        service.reset();
        manager.reset();
        api.reset();
        browser.reset();
        sink.reset();
        console.reset();
        fixture.reset();
        storage.reset();
        clock.reset();
    }

    // Three requests answered 401 together: one refresh, two waiters, all retried with the
    // new token; then a failing refresh fails everyone alike and the guard is free again.
    void concurrent401sShareOneRefresh()
    {
        // The first refresh is held so all three 401s arrive while it is still in flight.
        signedInAnn();
        QCOMPARE(api->accessToken(), std::optional<QString>(storedAccess()));
        // From here the backend answers 401 to the current token.
        fixture->revokeAccess(storedAccess());
        fixture->hold.insert("token:refresh_token");
        // Baseline of profile loads, including the one done at sign-in.
        const int loads = fixture->count("profile");
        auto a = profileRequest(api.get());
        auto b = profileRequest(api.get());
        auto c = profileRequest(api.get());
        // Two of the three callers log that they are waiting, so only the third starts a refresh.
        QTRY_COMPARE(
            console->countStartingWith("[SupabaseManager] Refresh already in progress, waiting..."), 2);
        QTRY_COMPARE(fixture->heldCount(), 1);
        fixture->releaseHeld();
        QVERIFY(QCoro::waitFor(std::move(a)).ok);
        QVERIFY(QCoro::waitFor(std::move(b)).ok);
        QVERIFY(QCoro::waitFor(std::move(c)).ok);
        QCOMPARE(fixture->count("token:refresh_token"), 1);
        // Each asked once more, with the one new token.
        QCOMPARE(fixture->count("profile"), loads + 6);
        const QByteArray bearer = "Bearer " + storedAccess().toUtf8();
        // The last three recorded requests are the retries, all sent with the stored new token.
        for (const AuthFixture::Recorded &r : fixture->requests.mid(fixture->requests.size() - 3))
            QCOMPARE(r.authorization, bearer);
        QCOMPARE(api->accessToken(), std::optional<QString>(storedAccess()));
        QCOMPARE(manager->accessToken(), api->accessToken());

        // The refresh hold is still set, so the single refresh for the next three callers is held
        // too; heldCount 1 below shows only one was sent.
        fixture->failNext(
            "token:refresh_token", 503, AuthFixture::errorBody("unavailable", "Service unavailable"));
        auto x = captured(manager->refreshSessionSafe());
        auto y = captured(manager->refreshSessionSafe());
        auto z = captured(manager->refreshSessionSafe());
        QTRY_COMPARE(fixture->heldCount(), 1);
        fixture->releaseHeld();
        const Outcome rx = QCoro::waitFor(std::move(x));
        const Outcome ry = QCoro::waitFor(std::move(y));
        const Outcome rz = QCoro::waitFor(std::move(z));
        QVERIFY(!rx.ok && !ry.ok && !rz.ok);
        // The error text is the fixture's error message, shared by all three callers.
        QCOMPARE(rx.error, QStringLiteral("Service unavailable"));
        QCOMPARE(ry.error, rx.error);
        QCOMPARE(rz.error, rx.error);

        fixture->hold.clear();
        const int refreshes = fixture->count("token:refresh_token");
        // With nothing held, a lone refresh now goes through, so a failed shared refresh does not
        // leave later callers waiting on it.
        QVERIFY(run(manager->refreshSessionSafe()).ok); // the guard was reset
        QCOMPARE(fixture->count("token:refresh_token"), refreshes + 1);
    }

    void initialSession_data()
    {
        QTest::addColumn<qint64>("lifetime");
        // How the launch refresh, or the service, answers in each row.
        QTest::addColumn<QString>("refresh"); // ok | rejected | refused | down | offline
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("stillStored");
        QTest::addColumn<bool>("toldRefused"); // sessionRefused(): the user must sign in again
        // A session past expiry is refreshed once at launch; one still valid is used without a
        // refresh.
        QTest::newRow("expired 10 s ago") << qint64(-10) << "ok" << 1 << true << true << false;
        QTest::newRow("valid 10 s more") << qint64(10) << "ok" << 0 << true << true << false;
        QTest::newRow("expired, refresh token rejected")
            << qint64(-10) << "rejected" << 1 << false << false << true;
        // A service that no longer knows the session (restarted without it): the token is refused,
        // then its refresh token.
        QTest::newRow("valid, refused by the service")
            << qint64(10) << "refused" << 1 << false << false << true;
        // Two refresh attempts, both 503: the one at launch and the backend client's retry after
        // its 401. The stored session survives both.
        QTest::newRow("expired, service down") << qint64(-10) << "down" << 2 << false << true << false;
        // With the auth service unreachable the fixture never sees a refresh, so the count stays 0
        // while the session is kept.
        QTest::newRow("expired, offline") << qint64(-10) << "offline" << 0 << false << true << false;
    }
    void initialSession()
    {
        QFETCH(qint64, lifetime);
        QFETCH(QString, refresh);
        QFETCH(int, refreshes);
        QFETCH(bool, signedIn);
        QFETCH(bool, toldRefused);
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", lifetime);
        const QString seeded = storedAccess();
        // A valid token answered 401 makes the client refresh, and that refresh is then rejected,
        // giving the single refresh of that row.
        if (refresh == "refused")
            fixture->failNext("profile", 401, R"({"detail":"Invalid token"})");
        if (refresh == "rejected" || refresh == "refused") {
            fixture->failNext("token:refresh_token", 400,
                AuthFixture::errorBody(
                    "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found"));
        } else if (refresh == "down") {
            // Down for the launch refresh and for the backend client's 401 retry.
            fixture->failNext("token:refresh_token", 503, {});
            fixture->failNext("token:refresh_token", 503, {});
        }
        // The API client still reaches the fixture; only the auth service is dead.
        makeManager(refresh == "offline" ? AuthFixture::deadUrl() : QUrl());
        // Spied before the listener starts, so a refusal during the initial event is not missed.
        QSignalSpy refused(manager.get(), &SupabaseManager::sessionRefused);
        manager->startAuthListener();
        QTRY_VERIFY(console->contains("[SupabaseManager] Auth event: initialSession"));
        settle();
        // Settling both before and after the count wait lets the profile load that follows the
        // refresh run before the sign-in state is compared.
        QTRY_COMPARE(fixture->count("token:refresh_token"), refreshes);
        settle();
        QTRY_COMPARE(sink->authenticated, signedIn);
        QTRY_COMPARE(refused.size(), toldRefused ? 1 : 0);
        // QTRY above waits for the value; QTEST then checks it against the data column by name.
        QTEST(sink->authenticated, "signedIn");
        QTEST(storage->items.contains(kSessionKey), "stillStored");
        // The seeded lifetime is logged as is, for example -10 for the expired rows.
        QVERIFY(console->contains(
            QStringLiteral("[SupabaseManager] Token expires in: %1 seconds").arg(lifetime)));
        // A session that was valid and accepted reaches the API client unchanged, with no refresh.
        if (lifetime > 0 && signedIn)
            QCOMPARE(api->accessToken(), std::optional<QString>(seeded)); // used unchanged
        // A rejected refresh token clears the client's token and the manager's signed-in state.
        if (refresh == "rejected") {
            QCOMPARE(api->accessToken(), std::nullopt);
            QVERIFY(!manager->isAuthenticated());
        }
        if (refresh == "down" || refresh == "offline") {
            // The profile load ends only after its 401's refresh has failed too.
            QTRY_VERIFY_WITH_TIMEOUT(
                console->countStartingWith("[SupabaseManager] Failed to load user profile: ") >= 1, 10000);
            // The stored session is kept for the next try.
            QVERIFY(storage->items.contains(kSessionKey));
        }
        if (refresh == "down") {
            // Back again: becoming active refreshes and loads the profile that was missing.
            QVERIFY(run(manager->handleAppDidBecomeActive()).ok);
            QVERIFY(sink->authenticated);
            QCOMPARE(sink->user->email, QStringLiteral("ann@example.com"));
        }
    }

    // A profile that could not be loaded at launch is loaded again with the next fresh token,
    // whatever the failure, unless the backend refused it (401 even after the client's refresh).
    // Meanwhile the session is still held: what failed is said, not that the user must sign in.
    void profileReloadsAfterFailedFirstLoad_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reloaded");
        // Each row sets the first profile answer. Server errors, a missing resource and an
        // unreadable 200 all count as temporary.
        QTest::newRow("503") << 503 << QByteArray(R"({"detail":"Service unavailable"})") << true;
        QTest::newRow("500") << 500 << QByteArray() << true;
        QTest::newRow("404") << 404 << QByteArray(R"({"detail":"Not Found"})") << true;
        QTest::newRow("garbled 200") << 200 << QByteArray("<html>") << true;
        // The backend still says 401 after the client's own refresh, so the session counts as
        // refused and no reload is expected.
        QTest::newRow("401 after refresh") << 401 << QByteArray(R"({"detail":"Invalid token"})") << false;
    }
    void profileReloadsAfterFailedFirstLoad()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, reloaded);
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        fixture->failNext("profile", status, body);
        if (status == 401)
            fixture->failNext("profile", status, body); // the client's retry with its fresh token
        makeManager();
        manager->startAuthListener();
        // Exactly one failure is logged at launch.
        QTRY_COMPARE(console->countStartingWith("[SupabaseManager] Failed to load user profile: "), 1);
        settle();
        // The session is held but no user is set, because the profile never arrived.
        QVERIFY(!sink->authenticated);
        // An unreachable message is given exactly in the rows that will reload; the refused row
        // says nothing here.
        QCOMPARE(sink->unreachable.isEmpty(), !reloaded);
        QVERIFY2(!sink->unreachable.contains(QLatin1String("sign in"), Qt::CaseInsensitive),
            qPrintable(sink->unreachable));
        const int loads = fixture->count("profile");

        // The fresh token from this refresh is what triggers the profile reload.
        QVERIFY(run(manager->refreshSessionSafe()).ok);
        settle();
        QTRY_COMPARE(sink->authenticated, reloaded);
        // At most one more profile request: one when reloading, none after a refusal.
        QCOMPARE(fixture->count("profile"), loads + (reloaded ? 1 : 0));
        if (reloaded)
            QCOMPARE(sink->user->email, QStringLiteral("ann@example.com"));
        QCOMPARE(sink->unreachable, QString());
    }

    void wakeRefreshesBelow300Seconds_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<int>("refreshes");
        // 299 s left refreshes on wake and 300 s does not, so the wake rule is strictly below 300
        // seconds.
        QTest::newRow("299 s") << qint64(299) << 1;
        QTest::newRow("300 s") << qint64(300) << 0;
    }
    void wakeRefreshesBelow300Seconds()
    {
        QFETCH(qint64, remaining);
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        makeManager();
        manager->startAuthListener();
        QTRY_VERIFY(sink->authenticated);
        // For the 299 row this moves the clock 3301 s into the one-hour session.
        clock->advance(std::chrono::seconds(3600 - remaining));
        settle();
        QCOMPARE(fixture->count("token:refresh_token"), 0); // automatic refresh waits longer
        QVERIFY(run(manager->handleWakeFromSleep()).ok);
        QVERIFY(console->contains(
            QStringLiteral("[SupabaseManager] Token expires in %1 seconds").arg(remaining)));
        QTEST(fixture->count("token:refresh_token"), "refreshes");
        // With or without a refresh, the client holds the token now stored.
        QCOMPARE(api->accessToken(), std::optional<QString>(storedAccess()));
        // Auto-refresh is running again after the wake.
        QVERIFY(manager->client().isAutoRefreshRunning());
    }

    void activationWithoutSession()
    {
        makeManager();
        // Stopped first, so the check below shows activation restarts it even with no session.
        manager->client().stopAutoRefresh();
        // Nothing to validate or refresh: nothing is asked of the service, nothing changes.
        QVERIFY(run(manager->handleAppDidBecomeActive()).ok);
        QVERIFY(manager->client().isAutoRefreshRunning());
        QVERIFY(run(manager->handleWakeFromSleep()).ok);
        settle();
        // Neither activation nor wake contacted the fixture or touched the sink.
        QVERIFY(fixture->requests.isEmpty());
        QCOMPARE(sink->calls, QStringList {});
        QVERIFY(!manager->isAuthenticated());
    }

    void eventsAreHandledOneAtATime()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        makeManager();
        manager->startAuthListener();
        // The initial event must be handled first, so it is the first line in the event list
        // checked at the end.
        QTRY_VERIFY(console->contains("[SupabaseManager] No initial session found"));
        fixture->hold.insert("profile");
        QVERIFY(run(service->signIn("ann@example.com", "pw-ann-123")).ok);
        // The signed-in handler is now blocked on the held profile request.
        QTRY_COMPARE(fixture->heldCount(), 1); // the signed-in event is loading the profile
        // Sign-out goes straight through the client, bypassing AuthService, so only the queued
        // event can clear the sink.
        QVERIFY(run(manager->client().signOut()).ok); // queues signed-out meanwhile
        settle();
        // Since the sign-in's local start (its clearUserData(false)), the state has not been
        // cleared as a sign-out clears it.
        const auto signedOutSinceSignIn = [this] {
            // Looks only at calls after the latest sign-in start, so anything logged before it
            // cannot satisfy the check.
            return sink->calls.mid(sink->calls.lastIndexOf("clearUserData(false)"))
                .contains("clearUserData(true)");
        };
        // Still not cleared: the signed-out event waits behind the blocked signed-in handler.
        QVERIFY(!signedOutSinceSignIn());
        fixture->hold.clear();
        // The hold is dropped before release, so no later profile request is held again.
        fixture->releaseHeld();
        QTRY_VERIFY(signedOutSinceSignIn());
        settle();
        const QStringList tail = sink->calls.mid(sink->calls.indexOf("clearUserData(false)"));
        // The held profile answer came after sign-out was queued: the sign-out still wins.
        QCOMPARE(tail.mid(tail.size() - 2), (QStringList { "clearUserData(true)", "setUser(none)" }));
        QVERIFY(!sink->authenticated);
        QStringList eventLines;
        for (const QString &l : std::as_const(console->lines))
            if (l.startsWith("[SupabaseManager] Auth event: ")
                || l.startsWith("[SupabaseManager] Failed to load"))
                eventLines << l;
        // Each event is handled once, in order, and no load failure is logged: the held profile
        // answer arrived, and sign-out then undid it.
        QCOMPARE(eventLines,
            (QStringList { "[SupabaseManager] Auth event: initialSession",
                "[SupabaseManager] Auth event: signedIn", "[SupabaseManager] Auth event: signedOut" }));
    }

    void signUpRoads_data()
    {
        QTest::addColumn<bool>("autoconfirm");
        QTest::newRow("e-mail confirmation") << false;
        QTest::newRow("signed in at once") << true;
    }
    void signUpRoads()
    {
        QFETCH(bool, autoconfirm);
        fixture->autoconfirm = autoconfirm;
        makeManager();
        manager->startAuthListener();
        // The value is true when the account still needs e-mail confirmation.
        const auto r = run(manager->signUp("ann@example.com", "pw-ann-123", QStringLiteral("Ann Lee")));
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(*r.value, !autoconfirm);
        settle();
        // The signed-in event reaches the sink by the event loop: wait for it, not for luck.
        QTRY_COMPARE_WITH_TIMEOUT(sink->authenticated, autoconfirm, 10000);
        if (!autoconfirm) {
            // The confirmation link, handed over by the deep-link road.
            const QString link = "tamberlo://auth/confirm?code=" + fixture->linkCode("ann@example.com");
            QVERIFY(run(manager->client().sessionFromUrl(QUrl(link))).ok);
            QTRY_VERIFY(sink->authenticated);
        }
        // The full name given at sign-up comes back in the loaded profile on both paths.
        QCOMPARE(sink->user->fullName, std::optional<QString>("Ann Lee"));
    }

    void codeSignInAndSignOutRoad()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        makeManager();
        manager->startAuthListener();
        QVERIFY(run(manager->signInWithOTP("ann@example.com")).ok);
        // The code request carries the app's callback as redirect_to.
        QCOMPARE(fixture->requests.last().query.queryItemValue("redirect_to", QUrl::FullyDecoded),
            QStringLiteral("tamberlo://auth/callback"));
        // A wrong code fails with the fixture's message and does not sign the user in.
        const auto bad = run(manager->verifyOTP("ann@example.com", "11111111", EmailCodeType::magiclink));
        QCOMPARE(bad.error, QStringLiteral("Token has expired or is invalid"));
        QVERIFY(run(manager->verifyOTP(
                        "ann@example.com", fixture->otpFor("ann@example.com"), EmailCodeType::magiclink))
                    .ok);
        QTRY_VERIFY(sink->authenticated);
        QVERIFY(manager->isAuthenticated());

        // Sign-out through AuthService clears the client token, the stored session and the
        // manager's state.
        QVERIFY(run(service->signOut()).ok);
        QTRY_VERIFY(!sink->authenticated);
        QCOMPARE(api->accessToken(), std::nullopt);
        QVERIFY(!storage->items.contains(kSessionKey));
        QVERIFY(!manager->isAuthenticated());
    }

    void recoveryRoad()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        makeManager();
        manager->startAuthListener();
        QVERIFY(run(manager->resetPassword("ann@example.com")).ok);
        // The recovery request redirects to the recovery callback, not the sign-in one.
        QCOMPARE(fixture->requests.last().query.queryItemValue("redirect_to", QUrl::FullyDecoded),
            QStringLiteral("tamberlo://auth/recovery"));
        // The link's type arrives in any case.
        QVERIFY(run(
            manager->verifyOTP(fixture->tokenHash("ann@example.com", "recovery"), QStringLiteral("ReCoVeRy")))
                    .ok);
        QTRY_VERIFY(sink->authenticated);
        QVERIFY(sink->recovery);
        // Recovery mode is entered before the user is set, so the sink already knows it is in
        // recovery when the user arrives.
        QCOMPARE(sink->calls.indexOf("enterPasswordRecoveryMode")
                < sink->calls.indexOf("setUser(ann@example.com)"),
            true);

        // Changing to the current password fails.
        const auto weak = run(manager->updatePassword("pw-ann-123"));
        QVERIFY(!weak.ok);
        QVERIFY(sink->recovery); // a failed change leaves recovery mode on
        QVERIFY(run(manager->updatePassword("pw-ann-789")).ok);
        // A successful change leaves recovery mode.
        QVERIFY(!sink->recovery);
        QVERIFY(run(service->signOut()).ok);
        // Signing in with the new password shows the change took effect.
        QVERIFY(run(service->signIn("ann@example.com", "pw-ann-789")).ok);
        QTRY_VERIFY(sink->authenticated);
    }

    void tokenHashTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sent"); // empty: refused before any request
        // Types are lowercased before being sent. Unknown or empty types fail locally with no
        // request.
        QTest::newRow("MAGICLINK") << "MAGICLINK"
                                   << "magiclink";
        QTest::newRow("Email") << "Email"
                               << "email";
        QTest::newRow("unknown") << "bogus"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void tokenHashTypes()
    {
        QFETCH(QString, type);
        QFETCH(QString, sent);
        fixture->addUser("ann@example.com", "pw-ann-123");
        makeManager();
        QVERIFY(run(manager->signInWithOTP("ann@example.com")).ok);
        const int before = int(fixture->requests.size());
        const auto r = run(manager->verifyOTP(fixture->tokenHash("ann@example.com", type), type));
        if (sent.isEmpty()) {
            QCOMPARE(r.error, QStringLiteral("Unsupported link type"));
            // A refused type adds no request to the fixture.
            QCOMPARE(int(fixture->requests.size()), before);
        } else {
            QVERIFY2(r.ok, qPrintable(r.error));
            QCOMPARE(fixture->requests.last().body.value("type").toString(), sent);
        }
    }

    void oauth_data()
    {
        QTest::addColumn<QString>("ending"); // callback | cancel | timeout | nobrowser
        QTest::addColumn<QString>("error");
        QTest::newRow("callback") << "callback"
                                  << "";
        QTest::newRow("user cancels") << "cancel"
                                      << "Sign in was cancelled";
        // Said, unlike a cancel: a browser that never opened leaves the user nothing else to go by.
        QTest::newRow("time-out") << "timeout"
                                  << "No response from authentication provider";
        QTest::newRow("no browser") << "nobrowser"
                                    << "Failed to start authentication session";
        // The replaced attempt ends with the same text as a user cancel.
        QTest::newRow("replaced by a newer sign-in") << "replaced"
                                                     << "Sign in was cancelled";
    }
    void oauth()
    {
        QFETCH(QString, ending);
        QFETCH(QString, error);
        // An account with no password, reachable here only through the web sign-in.
        fixture->addUser("ann@example.com", "");
        makeManager();
        manager->startAuthListener();
        // Only the no-browser row makes opening fail.
        browser->canOpen = ending != "nobrowser";
        if (ending == "callback") {
            // The callback code is bound to the PKCE challenge the manager put in the opened URL,
            // so the fixture accepts it only for that attempt.
            browser->respond = [this](const QUrl &opened) -> std::optional<QUrl> {
                const QString challenge = QUrlQuery(opened).queryItemValue("code_challenge");
                return QUrl(
                    "tamberlo://auth/callback?code=" + fixture->oauthCode("ann@example.com", challenge));
            };
        }
        auto task = captured(manager->signInWithOAuth(OAuthProviderType::google));
        if (ending == "cancel") {
            QTRY_VERIFY(browser->isActive());
            // A callback on another scheme is refused and the session stays open for the real one.
            QVERIFY(!browser->deliverCallback(QUrl("https://elsewhere.example/cb?code=x"))); // not our scheme
            QVERIFY(browser->isActive());
            browser->cancel();
        } else if (ending == "replaced") {
            // One web sign-in at a time: the newer one ends the older, and completes.
            QTRY_VERIFY(browser->isActive());
            browser->respond = [this](const QUrl &opened) -> std::optional<QUrl> {
                const QString challenge = QUrlQuery(opened).queryItemValue("code_challenge");
                return QUrl(
                    "tamberlo://auth/callback?code=" + fixture->oauthCode("ann@example.com", challenge));
            };
            // The newer attempt uses another provider; the first opened URL below is still the
            // older attempt's.
            const Outcome newer = run(manager->signInWithOAuth(OAuthProviderType::apple));
            QVERIFY2(newer.ok, qPrintable(newer.error));
        } else if (ending == "timeout") {
            QTRY_VERIFY(browser->isActive());
            // Still open after 299 s; one more second ends it, so the time-out is 300 s on the
            // fake clock.
            clock->advance(299s);
            QVERIFY(browser->isActive());
            clock->advance(1s);
        }
        const Outcome r = QCoro::waitFor(std::move(task));
        QCOMPARE(r.error, error);
        if (ending != "nobrowser") {
            // The replaced row opened two sessions, the others one; the no-browser row opened none
            // and is skipped.
            QCOMPARE(browser->opened.size(), ending == "replaced" ? 2 : 1);
            QCOMPARE(QUrlQuery(browser->opened.first()).queryItemValue("provider"), QStringLiteral("google"));
        }
        if (ending == "callback" || ending == "replaced")
            QTRY_VERIFY(sink->authenticated);
        // Nothing waits any more: a late or stray callback is not taken.
        QVERIFY(!browser->deliverCallback(QUrl("tamberlo://auth/callback?code=late")));
    }

    void signOutWithServiceUnreachable()
    {
        fixture->addUser("ann@example.com", "pw-ann-123");
        seedSession("ann@example.com", 3600);
        makeManager(AuthFixture::deadUrl()); // the backend answers, the authentication service does not
        manager->startAuthListener();
        QTRY_VERIFY(sink->authenticated);
        QVERIFY(run(service->signOut()).ok);
        // The service error is logged once, yet sign-out still reports success.
        QVERIFY(console->countStartingWith("[AuthService] Sign out error: ") == 1);
        // Local state is cleared even though the service was never told.
        QVERIFY(!storage->items.contains(kSessionKey));
        QCOMPARE(api->accessToken(), std::nullopt);
        QVERIFY(!sink->authenticated);
        QTRY_VERIFY(!manager->isAuthenticated());

        // A restart finds nothing to sign back in with.
        manager->stopAuthListener();
        // A fresh manager on the same storage, as a restart would be.
        makeManager(AuthFixture::deadUrl());
        manager->startAuthListener();
        QTRY_VERIFY(console->contains("[SupabaseManager] No initial session found"));
    }

    void legacyTokenMigration_data()
    {
        // Only rows with both tokens readable and storage available are migrated or fail; every
        // other row leaves storage exactly as it was.
        QTest::addColumn<QString>("access"); // valid | expired | nonutf8 | "" (absent)
        QTest::addColumn<QString>("refresh"); // good | bogus | "" (absent)
        QTest::addColumn<bool>("keychain");
        QTest::addColumn<QString>("outcome"); // untouched | migrated | failed
        QTest::newRow("nothing stored") << ""
                                        << "" << true << "untouched";
        QTest::newRow("access token only") << "valid"
                                           << "" << true << "untouched";
        QTest::newRow("refresh token only") << ""
                                            << "good" << true << "untouched";
        QTest::newRow("access token not UTF-8") << "nonutf8"
                                                << "good" << true << "untouched";
        QTest::newRow("keychain unavailable") << "valid"
                                              << "good" << false << "untouched";
        QTest::newRow("valid tokens") << "valid"
                                      << "good" << true << "migrated";
        QTest::newRow("expired access token") << "expired"
                                              << "good" << true << "migrated";
        // An expired access token with an unknown refresh token: the refresh is tried once and
        // fails.
        QTest::newRow("rejected tokens") << "expired"
                                         << "bogus" << true << "failed";
    }
    void legacyTokenMigration()
    {
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        QFETCH(bool, keychain);
        QFETCH(QString, outcome);
        fixture->addUser("ann@example.com", "pw-ann-123");
        const QJsonObject issued
            = fixture->issueSession("ann@example.com", access == "expired" ? -600 : 3600);
        // Legacy tokens live under a different service and keys from kSessionKey.
        const QString accessKey = MemorySecureStorage::key("com.tamberlow.auth", "accessToken");
        const QString refreshKey = MemorySecureStorage::key("com.tamberlow.auth", "refreshToken");
        if (access == "nonutf8")
            storage->items.insert(accessKey, QByteArray("\xff\xfe\xfd", 3));
        else if (!access.isEmpty())
            storage->items.insert(accessKey, issued.value("access_token").toString().toUtf8());
        if (refresh == "good")
            storage->items.insert(refreshKey, issued.value("refresh_token").toString().toUtf8());
        else if (refresh == "bogus")
            storage->items.insert(refreshKey, "refresh-unknown-0001");
        // Snapshot for the rows that must leave storage untouched.
        const auto before = storage->items;
        makeManager();
        manager->startAuthListener();
        // Waits until the listener has found no session, so migration is what creates one.
        QTRY_VERIFY(console->contains("[SupabaseManager] No initial session found"));
        // Storage availability is switched off only for the migration call, so listener start-up
        // and the checks below still read storage.
        storage->available = keychain;
        QVERIFY(run(service->migrateLegacyTokensIfNeeded()).ok);
        storage->available = true;
        settle();

        if (outcome == "untouched") {
            QCOMPARE(storage->items, before);
            // An untouched row also sends nothing to the fixture.
            QVERIFY(fixture->requests.isEmpty());
            return;
        }
        // The legacy keys are removed whether the migration succeeded or failed.
        QVERIFY(!storage->items.contains(accessKey));
        QVERIFY(!storage->items.contains(refreshKey));
        if (outcome == "migrated") {
            QTRY_VERIFY(sink->authenticated);
            QVERIFY(storage->items.contains(kSessionKey));
        } else {
            // One refresh attempt, no sign-in and no session stored.
            QCOMPARE(fixture->count("token:refresh_token"), 1);
            QVERIFY(!sink->authenticated);
            QVERIFY(!storage->items.contains(kSessionKey));
        }
        // The next launch finds nothing to migrate: it asks nothing and changes nothing.
        const auto after = storage->items;
        const qsizetype asked = fixture->requests.size();
        QVERIFY(run(service->migrateLegacyTokensIfNeeded()).ok);
        settle();
        // The second run asks nothing of the fixture and changes nothing in storage.
        QCOMPARE(fixture->requests.size(), asked);
        QCOMPARE(storage->items, after);
    }
};

// No GUI is needed; the core event loop is enough for qWait, the QTRY waits and the coroutine
// tasks.
QTEST_GUILESS_MAIN(TestSupabaseManager)
#include "tst_supabasemanager.moc"
