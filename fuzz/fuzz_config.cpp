// The configuration from the environment: an accepted service URL is https (or http on a
// loopback host), carries no credentials, query or fragment, and a fixed API path appended to
// the base stays on its host; a refusal names the variable and says why in fixed words.
// Input: four lines, the values of CORVELLE_API_BASE_URL, CORVELLE_AUTH_URL,
// CORVELLE_UPDATE_FEED_URL and CORVELLE_AUTH_PUBLIC_KEY; a line "-" leaves the variable unset.

#include "core/config.h"
#include "support/fuzzsupport.h"

#include <QHostAddress>

namespace {

const char *const kNames[] = { "CORVELLE_API_BASE_URL", "CORVELLE_AUTH_URL", "CORVELLE_UPDATE_FEED_URL",
    "CORVELLE_AUTH_PUBLIC_KEY" };

void checkServiceUrl(const QUrl &url)
{
    FUZZ_CHECK(url.isValid() && !url.host().isEmpty(), "an invalid URL was accepted");
    FUZZ_CHECK(url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment(),
        "credentials, a query or a fragment were accepted");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        QHostAddress address;
        const bool loopback = url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
            || (address.setAddress(url.host()) && address.isLoopback());
        FUZZ_CHECK(loopback, "plain http to a host that is not loopback");
    } else {
        FUZZ_CHECK(scheme == QLatin1String("https"), "a scheme other than https");
    }
}

void checkOrigin(const QUrl &origin)
{
    checkServiceUrl(origin);
    FUZZ_CHECK(!origin.toString().endsWith(QLatin1Char('/')), "an origin with a trailing slash");
    // As the backend client joins its requests.
    const QUrl joined(
        origin.toString(QUrl::FullyEncoded) + QStringLiteral("/api/v1/profile"), QUrl::StrictMode);
    FUZZ_CHECK(joined.isValid() && joined.host() == origin.host() && joined.port() == origin.port()
            && joined.scheme() == origin.scheme(),
        "a fixed path moved the request to another origin");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> values = fuzz::fields(fuzz::bytes(data, size), 4);
    QProcessEnvironment env;
    for (int i = 0; i < 4; ++i) {
        if (values.at(i) != "-")
            env.insert(QString::fromLatin1(kNames[i]), QString::fromUtf8(values.at(i)));
    }
    Config config;
    try {
        config = Config::fromEnvironment(env);
    } catch (const ConfigError &e) {
        static const QStringList reasons { QStringLiteral("not a valid absolute URL"),
            QStringLiteral("must not carry credentials, a query or a fragment"),
            QStringLiteral("plain http is allowed for loopback hosts only; use https"),
            QStringLiteral("scheme must be https"), QStringLiteral("must not be empty") };
        const QString message = QString::fromUtf8(e.what());
        bool fixedWords = false;
        for (const char *name : kNames)
            for (const QString &reason : reasons)
                fixedWords
                    = fixedWords || message == QString::fromLatin1(name) + QStringLiteral(": ") + reason;
        FUZZ_CHECK(fixedWords, "a configuration error that is not a variable and a fixed reason");
        return 0;
    }
    checkOrigin(config.apiBaseUrl);
    checkOrigin(config.authUrl);
    checkServiceUrl(config.updateFeedUrl);
    FUZZ_CHECK(!config.authPublicKey.isEmpty(), "an empty public key was accepted");
    return 0;
}
