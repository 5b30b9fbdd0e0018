#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <stdexcept>

// The signed-in user as the authentication service describes it. Only what the app reads is
// typed; the rest stays in `raw` so a stored session round-trips unchanged.
struct AuthUser
{
    QString id;
    QString email;
    QJsonObject userMetadata;
    QJsonObject raw;

    static std::optional<AuthUser> fromJson(const QJsonObject &object);
};

struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    double expiresAt = 0; // seconds since 1970, within authjson::validExpiry()
    std::optional<AuthUser> user;

    // Seconds from `now` until the access token expires (negative once expired).
    double remainingSeconds(const QDateTime &now) const
    {
        return expiresAt - double(now.toMSecsSinceEpoch()) / 1000.0;
    }

    QJsonObject toJson() const;
    // A token answer or a stored session. `expires_at` wins; else now + `expires_in`.
    // nullopt unless both tokens and a valid expiry are present.
    static std::optional<AuthSession> fromJson(const QJsonObject &object, const QDateTime &now);
};

enum class AuthEvent {
    InitialSession,
    PasswordRecovery,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    UserDeleted,
    MfaChallengeVerified,
};
QString authEventName(AuthEvent event);

struct AuthStateChange
{
    AuthEvent event;
    std::optional<AuthSession> session;
};

// Every failure of the authentication client. what() is the text a screen may show: the
// service's own message where it gave one. It never carries a token, code, password or query.
class AuthClientError : public std::runtime_error
{
public:
    enum class Kind {
        Transport, // no HTTP answer: offline, refused, timed out
        Service, // the service answered with an error status or an error callback
        Response, // an answer that could not be read
        NoSession, // the operation needs a session and there is none
        Refused, // a callback or link that this client did not ask for
        ReplacesSession, // a link would end the session held now and nobody agreed to that
    };

    AuthClientError(Kind kind, const QString &message, int status = 0, QString code = {});

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    QString code() const { return m_code; }
    QString message() const { return QString::fromStdString(what()); }

    // Worth trying again later: no answer, a 5xx, a time-out, rate limiting or a refresh conflict.
    bool isTransient() const;
    // The service refused the credentials for good (a 4xx that is not transient), or there
    // is nothing to refresh with.
    bool isAuthoritativeRejection() const;

    // Reads the three error-body shapes the service uses.
    static AuthClientError fromHttp(int status, const QByteArray &body);

private:
    Kind m_kind;
    int m_status;
    QString m_code;
};

namespace authjson {
// The latest expiry accepted: the end of year 9999 (UTC), far from any integer overflow.
inline constexpr double kLatestExpiry = 253402300799.0;
// An expiry (seconds since 1970) between 1970 and kLatestExpiry; none when not finite or out of
// that range, so a corrupt or hostile value is refused rather than converted.
std::optional<double> validExpiry(double seconds);
// Reads `exp` from a JWT's payload without checking the signature (the service checks it);
// none when missing or not a valid expiry.
std::optional<qint64> jwtExpiry(const QString &token);
QString base64Url(const QByteArray &bytes);
} // namespace authjson
