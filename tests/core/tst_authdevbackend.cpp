// Sign-in roads end to end: the session manager, the authentication client, the backend client
// and the shared state against the development backend on a loopback port.
#include "authtestsupport.h"
#include "devbackendprocess.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/auth/appstatesink.h"
#include "core/auth/authservice.h"
#include "core/auth/supabasemanager.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakewebauthenticator.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/fake/memorysettingsstore.h"

#include <QRegularExpression>
#include <QTest>

// Runs each sign-in road against a development backend process that is started once for the whole
// run and reset before every test. Each test gets fresh objects: a fake clock, in-memory secure
// storage and settings, the backend client, shared state behind a session sink, a fake browser,
// the session manager and the authentication service, all wired to the same backend URL. Session
// changes reach the shared state through the sink after the call returns, so tests wait on them
// with QTRY macros rather than checking right away. Captured console output is printed only when a
// test fails.
class TestAuthDevBackend : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<MemorySecureStorage> storage;
    std::unique_ptr<MemorySettingsStore> settings;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppStateSessionSink> sink;
    std::unique_ptr<FakeWebAuthenticator> browser;
    std::unique_ptr<SupabaseManager> manager;
    std::unique_ptr<AuthService> service;
    std::unique_ptr<ConsoleCapture> console;

    // Opens an e-mailed link or an authorize URL as a browser would; returns where it sends us.
    QUrl follow(const QUrl &url)
    {
        // Strips the base URL's text from the front of the full URL to get the path and query the
        // backend expects, e.g. base URL followed by /auth/v1/verify?token=… becomes
        // /auth/v1/verify?token=…; this needs the URL to start with exactly that base text.
        const DevHttpReply r = backend->send(
            "GET", url.toString(QUrl::FullyEncoded).mid(backend->baseUrl().toString().size()));
        // StrictMode makes a malformed Location header give an invalid URL instead of a silently
        // repaired one.
        return QUrl(QString::fromUtf8(r.header("Location")), QUrl::StrictMode);
    }
    // Builds the verify link from the last e-mail the backend recorded for this address, using its
    // token hash and flow type.
    QUrl emailLink(const QString &email, const QString &redirect)
    {
        const QJsonObject mail = backend->lastEmail(email);
        QUrl link(backend->baseUrl().toString() + "/auth/v1/verify");
        // The redirect is percent-encoded so its own "://" and any query characters stay inside
        // the redirect_to value instead of splitting the outer query.
        link.setQuery("token=" + mail.value("token_hash").toString()
            + "&type=" + mail.value("type").toString()
            + "&redirect_to=" + QString::fromLatin1(QUrl::toPercentEncoding(redirect)));
        return link;
    }
    // Checks both sides of sign-out: the shared state, which updates asynchronously, and the
    // backend client's access token, checked once the state has caught up.
    void signOutCompletely()
    {
        QVERIFY(run(service->signOut()).ok);
        QTRY_VERIFY(!state->session()->isAuthenticated());
        QCOMPARE(api->accessToken(), std::nullopt);
    }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        // Without a running backend no test can pass, so the whole case stops here with the
        // backend's own error text.
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
    }
    void init()
    {
        // Clears accounts, e-mails and codes so one test's users never affect another.
        QVERIFY(backend->reset());
        // The backend signs tokens with the real time; the fake clock starts there and stays.
        clock = std::make_unique<FakeClock>(QDateTime::currentDateTimeUtc());
        storage = std::make_unique<MemorySecureStorage>();
        settings = std::make_unique<MemorySettingsStore>();
        api = std::make_unique<APIClient>(backend->baseUrl(), nullptr, clock.get());
        state = std::make_unique<AppState>(settings.get(), clock.get(), api.get());
        sink = std::make_unique<AppStateSessionSink>(state.get());
        browser = std::make_unique<FakeWebAuthenticator>();
        SupabaseManager::Dependencies deps;
        deps.client.serviceUrl = backend->baseUrl();
        deps.client.publicKey = DevBackendProcess::anonKey();
        deps.client.storage = storage.get();
        deps.client.clock = clock.get();
        deps.api = api.get();
        deps.state = sink.get();
        deps.webAuth = browser.get();
        manager = std::make_unique<SupabaseManager>(deps);
        service = std::make_unique<AuthService>(manager.get(), storage.get(), sink.get(), api.get());
        console = std::make_unique<ConsoleCapture>();
        // Waiting for this log line makes sure the listener's first check of the empty storage has
        // finished before the test body starts changing the session.
        manager->startAuthListener();
        QTRY_VERIFY(console->contains("[SupabaseManager] No initial session found"));
    }
    void cleanup()
    {
        // The listener is stopped first, while everything it was wired to still exists.
        manager->stopAuthListener();
        if (QTest::currentTestFailed())
            for (const QString &line : std::as_const(console->lines))
                qInfo("  console: %s", qPrintable(line));
        console.reset();
        // Objects are destroyed in reverse order of construction, so each goes before the ones it
        // was given pointers to; the backend process stays up for the next test.
        service.reset();
        manager.reset();
        browser.reset();
        sink.reset();
        state.reset();
        api.reset();
        settings.reset();
        storage.reset();
        clock.reset();
    }

    void passwordCodeAndRecoveryRoads()
    {
        const QString email = QStringLiteral("ann@dev.test");
        const auto up = run(manager->signUp(email, "password-1", QStringLiteral("Ann Lee")));
        QVERIFY2(up.ok, qPrintable(up.error));
        QVERIFY(*up.value); // a confirmation code was e-mailed
        // Signing up alone does not sign in; the session appears only after the e-mailed code is
        // verified.
        QVERIFY(!state->session()->isAuthenticated());
        QVERIFY(run(manager->verifyOTP(email, backend->lastCode(email), EmailCodeType::signup)).ok);
        QTRY_VERIFY(state->session()->isAuthenticated());
        QCOMPARE(state->session()->user()->email, email);
        QCOMPARE(state->session()->user()->fullName, std::optional<QString>("Ann Lee"));
        signOutCompletely();

        // A wrong password yields the backend's message text unchanged.
        QCOMPARE(
            run(service->signIn(email, "password-x")).error, QStringLiteral("Invalid login credentials"));
        QVERIFY(run(service->signIn(email, "password-1")).ok);
        QTRY_VERIFY(state->session()->isAuthenticated());
        signOutCompletely();

        QVERIFY(run(manager->signInWithOTP(email)).ok);
        QVERIFY(run(manager->verifyOTP(email, backend->lastCode(email), EmailCodeType::magiclink)).ok);
        QTRY_VERIFY(state->session()->isAuthenticated());
        signOutCompletely();

        QVERIFY(run(manager->resetPassword(email)).ok);
        QVERIFY(run(manager->verifyOTP(email, backend->lastCode(email), EmailCodeType::recovery)).ok);
        // A recovery code signs in and also turns on password recovery mode; updating the password
        // turns it off again.
        QTRY_VERIFY(state->flows()->isPasswordRecoveryMode());
        QTRY_VERIFY(state->session()->isAuthenticated());
        QVERIFY(run(manager->updatePassword("password-2")).ok);
        QTRY_VERIFY(!state->flows()->isPasswordRecoveryMode());
        signOutCompletely();
        // Only the new password is tried, proving the update reached the backend.
        QVERIFY(run(service->signIn(email, "password-2")).ok);
        QTRY_VERIFY(state->session()->isAuthenticated());
    }

    // Guessing passwords is slowed down: after a few wrong ones even the right one waits, and
    // the sign-in says for how long.
    void wrongPasswordsAreThrottled()
    {
        const QString email = QStringLiteral("guess@dev.test");
        backend->signUpConfirmed(email, "password-1");
        // Five wrong attempts are enough to trigger the slowdown.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(
                run(service->signIn(email, "password-x")).error, QStringLiteral("Invalid login credentials"));
        const QString refused = run(service->signIn(email, "password-1")).error;
        // The anchored pattern must match the whole message; it accepts a wait of 0 to 69 seconds.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                        R"(Too many sign-in attempts\. Try again in [1-6]?[0-9] seconds\.)"))
                     .match(refused)
                     .hasMatch(),
            qPrintable(refused));
        QVERIFY(!state->session()->isAuthenticated());
        // This advances the backend's own clock through its test endpoint, not the fake clock,
        // since the backend decides the wait; 61 seconds is past any wait the message reported.
        QCOMPARE(backend->send("POST", "/__test/clock", R"({"advance_seconds": 61})").status, 200);
        QVERIFY(run(service->signIn(email, "password-1")).ok);
        QTRY_VERIFY(state->session()->isAuthenticated());
    }

    void emailLinkRoads()
    {
        const QString email = QStringLiteral("bo@dev.test");
        QVERIFY(run(manager->signUp(email, "password-1", std::nullopt)).ok);
        // Following the link sends us back to the app's custom scheme with a query on it.
        const QUrl back = follow(emailLink(email, "tamberlo://auth/confirm"));
        QCOMPARE(back.scheme(), QStringLiteral("tamberlo"));
        QVERIFY(QUrlQuery(back).hasQueryItem("code")); // a PKCE code, not tokens
        // Trading the code for a session is what signs in; following the link alone does not.
        QVERIFY(run(manager->client().sessionFromUrl(back)).ok);
        QTRY_VERIFY(state->session()->isAuthenticated());
        signOutCompletely();

        // A link for a flow that was never started here is refused, even a genuine one.
        QVERIFY(run(manager->resetPassword(email)).ok);
        // The hash comes from the recovery e-mail, so it belongs to the recovery flow.
        const QString hash = backend->lastEmail(email).value("token_hash").toString();
        QCOMPARE(
            run(manager->verifyOTP(hash, QStringLiteral("signup"))).kind, AuthClientError::Kind::Refused);
        // The same hash passes when given with the flow it was issued for.
        QVERIFY(run(manager->verifyOTP(hash, QStringLiteral("recovery"))).ok);
        QTRY_VERIFY(state->flows()->isPasswordRecoveryMode());
        QTRY_VERIFY(state->session()->isAuthenticated());
    }

    void oauthRoad()
    {
        // The fake browser answers the authorize URL by following the backend's redirect, which
        // stands for the user approving the provider.
        browser->respond = [this](const QUrl &opened) -> std::optional<QUrl> { return follow(opened); };
        const auto r = run(manager->signInWithOAuth(OAuthProviderType::google));
        QVERIFY2(r.ok, qPrintable(r.error));
        QTRY_VERIFY(state->session()->isAuthenticated());
        // The development backend signs every Google attempt in as this one user.
        QCOMPARE(state->session()->user()->email, QStringLiteral("google-user@devbackend.invalid"));
    }
};

// Runs without a GUI; only a core event loop is needed for the QTRY waits.
QTEST_GUILESS_MAIN(TestAuthDevBackend)
#include "tst_authdevbackend.moc"
