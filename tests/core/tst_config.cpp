/*
 * Tests the configuration rules: which service URLs checkServiceUrl accepts, how fromEnvironment
 * takes overrides from a given process environment and falls back to defaults, and that a rejected
 * URL throws a ConfigError naming its variable. Each environment is built empty and filled by
 * hand, so the real environment of the test process never affects the result.
 */
#include "core/config.h"

#include <QTest>

class TestConfig : public QObject
{
    Q_OBJECT
private slots:
    void serviceUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https remote") << "https://api.example.com" << true;
        QTest::newRow("http remote") << "http://api.example.com" << false;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8787" << true;
        QTest::newRow("http 127.3.4.5") << "http://127.3.4.5" << true;
        QTest::newRow("http localhost") << "http://localhost:9000" << true;
        QTest::newRow("http ::1") << "http://[::1]:9000" << true;
        QTest::newRow("http localhost.evil.com") << "http://localhost.evil.com" << false;
        QTest::newRow("http 128.0.0.1") << "http://128.0.0.1" << false;
        QTest::newRow("ftp") << "ftp://example.com" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("credentials") << "https://user:pw@example.com" << false;
        QTest::newRow("query") << "https://example.com?x=1" << false;
    }
    void serviceUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        // An empty message from checkServiceUrl means the URL is accepted; any text is the reason
        // for refusing it.
        QCOMPARE(Config::checkServiceUrl(QUrl(url)).isEmpty(), accepted);
    }

    void environmentOverridesDefaults()
    {
        QProcessEnvironment env;
        env.insert("CORVELLE_API_BASE_URL", "https://api.example.com/");
        env.insert("CORVELLE_AUTH_URL", "https://auth.example.com");
        env.insert("CORVELLE_AUTH_PUBLIC_KEY", "pk");
        const Config c = Config::fromEnvironment(env);
        // The trailing slash given for the API base URL is dropped, while the unset update feed
        // URL keeps its default.
        QCOMPARE(c.apiBaseUrl.toString(), QStringLiteral("https://api.example.com"));
        QCOMPARE(c.authUrl.toString(), QStringLiteral("https://auth.example.com"));
        QCOMPARE(c.authPublicKey, QStringLiteral("pk"));
        QCOMPARE(c.updateFeedUrl, Config::defaults().updateFeedUrl);
    }

    void defaultsAreValid()
    {
        const Config c = Config::fromEnvironment(QProcessEnvironment());
        QVERIFY(!c.authPublicKey.isEmpty());
        QVERIFY(!c.apiBaseUrl.toString().endsWith('/'));
    }

    void refusesRemotePlainHttpNamingTheVariable()
    {
        QProcessEnvironment env;
        env.insert("CORVELLE_AUTH_URL", "http://auth.example.com");
        try {
            Config::fromEnvironment(env);
            QFAIL("accepted plain http");
        } catch (const ConfigError &e) {
            QVERIFY(QString::fromUtf8(e.what()).startsWith("CORVELLE_AUTH_URL:"));
        }
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
