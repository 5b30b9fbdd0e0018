#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <stdexcept>

class ConfigError : public std::runtime_error
{
public:
    explicit ConfigError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// Deployment configuration: compiled-in defaults, overridden by CORVELLE_* environment
// variables. Service URLs must be https; plain http is accepted for loopback hosts only.
struct Config
{
    QUrl apiBaseUrl; // origin, no trailing slash
    QUrl authUrl; // origin of the authentication service
    QString authPublicKey;
    QUrl updateFeedUrl;

    static Config defaults();
    // Throws ConfigError naming the variable and the reason.
    static Config fromEnvironment(const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());

    // Empty when the URL is acceptable for a service, else the reason.
    static QString checkServiceUrl(const QUrl &url);
    static bool isLoopbackHost(const QString &host);

    // The process-wide configuration (defaults until set by the composition root).
    static const Config &current();
    static void setCurrent(const Config &config);
};
