// The stored session through the real Secret Service (gnome-keyring in the test session).
#include "authfixture.h"
#include "authtestsupport.h"

#include "core/auth/authclient.h"
#include "platform/fake/fakeclock.h"
#include "platform/linux/keychainstorage.h"

#include <QTest>

// Checks that a session signed in through one AuthClient is kept in the system keychain and
// restored by a later client built on the same storage, and that signing out leaves nothing for
// the next launch. makeClient builds each client from options that share one fake clock, the
// fixture's service URL and one KeychainStorage, so successive clients stand in for restarts of
// the app. initialEvent runs initialize and returns the first pending state change, or nothing if
// initialization failed or produced no event.
class TestAuthKeychain : public QObject
{
    Q_OBJECT

    std::unique_ptr<AuthClient> makeClient(Clock *clock, SecureStorage *storage, const QUrl &url)
    {
        AuthClientOptions o;
        o.serviceUrl = url;
        o.publicKey = QStringLiteral("test-public-key");
        o.storage = storage;
        o.clock = clock;
        return std::make_unique<AuthClient>(o);
    }
    static std::optional<AuthStateChange> initialEvent(AuthClient &client)
    {
        if (!run(client.initialize()).ok || !client.hasPendingEvent())
            return std::nullopt;
        return client.takeEvent();
    }

private slots:
    void sessionSurvivesARestart()
    {
        FakeClock clock(QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC));
        AuthFixture fixture(&clock);
        QVERIFY(fixture.listening());
        fixture.addUser("ann@example.com", "pw-ann-123");
        KeychainStorage keychain;

        QString access;
        {
            // The first client lives only inside this block, so it is destroyed before the second
            // is built, which models the application exiting.
            auto first = makeClient(&clock, &keychain, fixture.url());
            QVERIFY(run(first->signOut()).ok); // start from an empty store
            const auto signedIn = run(first->signInWithPassword("ann@example.com", "pw-ann-123"));
            QVERIFY2(signedIn.ok, qPrintable(signedIn.error));
            access = signedIn.value->accessToken;
        }
        auto second = makeClient(&clock, &keychain, fixture.url());
        const auto initial = initialEvent(*second);
        QVERIFY(initial);
        QCOMPARE(initial->event, AuthEvent::InitialSession);
        QVERIFY(initial->session);
        QCOMPARE(initial->session->accessToken, access);
        QCOMPARE(initial->session->user->email, QStringLiteral("ann@example.com"));

        QVERIFY(run(second->signOut()).ok);
        auto third = makeClient(&clock, &keychain, fixture.url());
        const auto after = initialEvent(*third);
        QVERIFY(after);
        QVERIFY(!after->session);
    }
};

QTEST_GUILESS_MAIN(TestAuthKeychain)
#include "tst_authkeychain.moc"
