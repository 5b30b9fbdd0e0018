/*
 * Parses and writes the authentication service's session and user JSON, names auth events,
 * classifies client errors, and provides small JWT and base64url helpers. AuthSession::fromJson
 * accepts either a token answer or a stored copy and refuses it unless both tokens and an expiry
 * accepted by validExpiry are present; toJson writes the stored form back, including the user's
 * raw object. AuthClientError separates failures worth retrying from authoritative rejections, and
 * fromHttp pulls a display message and a code out of an error body.
 */
#include "core/auth/authtypes.h"

#include "core/json.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>

std::optional<AuthUser> AuthUser::fromJson(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    // A user without a non-empty string id is refused; the other fields become empty when missing
    // or of another type.
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    AuthUser user;
    user.id = id.toString();
    user.email = object.value(QLatin1String("email")).toString();
    user.userMetadata = object.value(QLatin1String("user_metadata")).toObject();
    // Keeping the whole object lets toJson write back fields that are not typed here.
    user.raw = object;
    return user;
}

QJsonObject AuthSession::toJson() const
{
    QJsonObject o;
    o.insert(QLatin1String("access_token"), accessToken);
    o.insert(QLatin1String("refresh_token"), refreshToken);
    o.insert(QLatin1String("token_type"), tokenType);
    // Only the absolute expires_at is written, so a session read back later keeps its expiry
    // instead of having expires_in added to the read time.
    o.insert(QLatin1String("expires_at"), expiresAt);
    if (user)
        o.insert(QLatin1String("user"), user->raw);
    return o;
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject &object, const QDateTime &now)
{
    const QJsonValue access = object.value(QLatin1String("access_token"));
    const QJsonValue refresh = object.value(QLatin1String("refresh_token"));
    if (!access.isString() || access.toString().isEmpty() || !refresh.isString()
        || refresh.toString().isEmpty())
        return std::nullopt;
    AuthSession s;
    s.accessToken = access.toString();
    s.refreshToken = refresh.toString();
    if (object.value(QLatin1String("token_type")).isString())
        s.tokenType = object.value(QLatin1String("token_type")).toString();
    const QJsonValue expiresAt = object.value(QLatin1String("expires_at"));
    const QJsonValue expiresIn = object.value(QLatin1String("expires_in"));
    std::optional<double> expiry;
    // expires_at wins when both are present. Example: with now at 1000000000.5 seconds and
    // expires_in 3600, the expiry is 1000003600.5.
    if (expiresAt.isDouble())
        expiry = authjson::validExpiry(expiresAt.toDouble());
    else if (expiresIn.isDouble())
        expiry = authjson::validExpiry(double(now.toMSecsSinceEpoch()) / 1000.0 + expiresIn.toDouble());
    // A missing, non-numeric or out-of-range expiry refuses the whole session.
    if (!expiry)
        return std::nullopt;
    s.expiresAt = *expiry;
    if (object.value(QLatin1String("user")).isObject())
        s.user = AuthUser::fromJson(object.value(QLatin1String("user")).toObject());
    return s;
}

QString authEventName(AuthEvent event)
{
    switch (event) {
    case AuthEvent::InitialSession:
        return QStringLiteral("initialSession");
    case AuthEvent::PasswordRecovery:
        return QStringLiteral("passwordRecovery");
    case AuthEvent::SignedIn:
        return QStringLiteral("signedIn");
    case AuthEvent::SignedOut:
        return QStringLiteral("signedOut");
    case AuthEvent::TokenRefreshed:
        return QStringLiteral("tokenRefreshed");
    case AuthEvent::UserUpdated:
        return QStringLiteral("userUpdated");
    case AuthEvent::UserDeleted:
        return QStringLiteral("userDeleted");
    case AuthEvent::MfaChallengeVerified:
        return QStringLiteral("mfaChallengeVerified");
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return QStringLiteral("unknown");
}

AuthClientError::AuthClientError(Kind kind, const QString &message, int status, QString code)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_status(status)
    , m_code(std::move(code))
{
}

bool AuthClientError::isTransient() const
{
    if (m_kind == Kind::Transport)
        return true;
    if (m_kind != Kind::Service)
        return false;
    // Example: 503, 408 and 429 are transient, 401 is not; the Response, NoSession, Refused and
    // ReplacesSession kinds return false.
    return m_status >= 500 || m_status == 408 || m_status == 409 || m_status == 429;
}

bool AuthClientError::isAuthoritativeRejection() const
{
    if (m_kind == Kind::NoSession)
        return true;
    // Because transient codes are excluded, 408, 409 and 429 are not rejections though they are
    // 4xx; a 400 or 401 from the service is.
    return m_kind == Kind::Service && m_status >= 400 && m_status < 500 && !isTransient();
}

AuthClientError AuthClientError::fromHttp(int status, const QByteArray &body)
{
    // An unreadable or non-object body gives an empty object, so every lookup below yields an
    // empty string and a fallback message is used.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    auto text = [&o](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    // {"code": int, "error_code", "msg"} | {"code": string, "message"} | {"error", "error_description"}
    QString message;
    // The first key whose text is still non-empty after displayText wins; a body with both msg and
    // error uses msg.
    for (const char *key : { "msg", "message", "error_description", "error" }) {
        message = displayText(text(key));
        if (!message.isEmpty())
            break;
    }
    // The code prefers code, then error_code, then error; a numeric code reads as empty here
    // because text only returns strings.
    QString code = text("code");
    if (code.isEmpty())
        code = text("error_code");
    if (code.isEmpty())
        code = text("error");
    if (message.isEmpty() && status == 429)
        message = QStringLiteral("Too many attempts. Please wait a minute and try again.");
    if (message.isEmpty())
        message = QStringLiteral("The authentication service answered with status %1").arg(status);
    return AuthClientError(Kind::Service, message, status, code);
}

namespace authjson {

std::optional<double> validExpiry(double seconds)
{
    // Written so that NaN fails too.
    if (!(seconds >= 0 && seconds <= kLatestExpiry))
        return std::nullopt;
    return seconds;
}

std::optional<qint64> jwtExpiry(const QString &token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    // A JWT is header, payload and signature joined by dots; any other number of parts is refused.
    if (parts.size() != 3)
        return std::nullopt;
    // The payload is unpadded base64url; with AbortOnBase64DecodingErrors bad input yields no
    // result instead of partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(parts.at(1).toLatin1(),
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals
            | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonValue exp = QJsonDocument::fromJson(*decoded).object().value(QLatin1String("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    const auto seconds = validExpiry(exp.toDouble());
    if (!seconds)
        return std::nullopt;
    // The cast truncates any fractional seconds toward zero.
    return qint64(*seconds);
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace authjson
