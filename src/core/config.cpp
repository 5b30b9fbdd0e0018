/*
 * Builds the deployment configuration from compiled-in defaults and optional environment
 * overrides, and checks each service URL before accepting it. fromEnvironment starts from
 * defaults(), replaces a value only when its variable is set, validates the result and throws
 * ConfigError at the first problem. current() and setCurrent() share one function-local static
 * holding the defaults until set.
 */
#include "core/config.h"

#include <QHostAddress>

namespace {

QUrl originUrl(QString text)
{
    // Every trailing slash is chopped, so a text ending in "//" loses both.
    while (text.endsWith('/'))
        text.chop(1);
    return QUrl(text, QUrl::StrictMode);
}

Config &currentConfig()
{
    static Config config = Config::defaults();
    return config;
}

} // namespace

Config Config::defaults()
{
    Config c;
    c.apiBaseUrl = originUrl(QStringLiteral(CORVELLE_DEFAULT_API_BASE_URL));
    c.authUrl = originUrl(QStringLiteral(CORVELLE_DEFAULT_AUTH_URL));
    c.authPublicKey = QStringLiteral(CORVELLE_DEFAULT_AUTH_PUBLIC_KEY);
    c.updateFeedUrl = QUrl(QStringLiteral(CORVELLE_DEFAULT_UPDATE_FEED_URL), QUrl::StrictMode);
    return c;
}

bool Config::isLoopbackHost(const QString &host)
{
    // Beyond the name localhost, matched without case, only a literal IP address that QHostAddress
    // calls loopback counts.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QString Config::checkServiceUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("not a valid absolute URL");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("must not carry credentials, a query or a fragment");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()))
            return {};
        return QStringLiteral("plain http is allowed for loopback hosts only; use https");
    }
    return QStringLiteral("scheme must be https");
}

Config Config::fromEnvironment(const QProcessEnvironment &env)
{
    Config c = defaults();
    auto url = [&env](const char *name, QUrl &target, bool origin) {
        const QString key = QString::fromLatin1(name);
        // The URL is checked even when its variable is unset, so an unusable compiled-in default
        // also fails here. The update feed URL keeps its trailing slashes.
        if (env.contains(key))
            target = origin ? originUrl(env.value(key)) : QUrl(env.value(key), QUrl::StrictMode);
        const QString problem = checkServiceUrl(target);
        if (!problem.isEmpty())
            throw ConfigError(QStringLiteral("%1: %2").arg(key, problem));
    };
    url("CORVELLE_API_BASE_URL", c.apiBaseUrl, true);
    url("CORVELLE_AUTH_URL", c.authUrl, true);
    url("CORVELLE_UPDATE_FEED_URL", c.updateFeedUrl, false);
    if (env.contains(QStringLiteral("CORVELLE_AUTH_PUBLIC_KEY")))
        c.authPublicKey = env.value(QStringLiteral("CORVELLE_AUTH_PUBLIC_KEY"));
    // Checked after the override, so a variable set to an empty value fails like an empty default.
    if (c.authPublicKey.isEmpty())
        throw ConfigError(QStringLiteral("CORVELLE_AUTH_PUBLIC_KEY: must not be empty"));
    return c;
}

const Config &Config::current()
{
    return currentConfig();
}

void Config::setCurrent(const Config &config)
{
    currentConfig() = config;
}
