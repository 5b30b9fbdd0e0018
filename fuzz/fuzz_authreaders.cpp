// The authentication service's answers as the client reads them: sessions (a stored one reads
// back unchanged, its expiry always usable), users, error bodies (a text a screen can show) and
// a JWT's expiry. Input: an answer body; it is also read as a JWT's payload and as a token.

#include "core/auth/authtypes.h"
#include "support/fuzzsupport.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);

bool usableExpiry(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0 && seconds <= authjson::kLatestExpiry;
}

bool sameSession(const AuthSession &a, const AuthSession &b)
{
    return a.accessToken == b.accessToken && a.refreshToken == b.refreshToken && a.tokenType == b.tokenType
        && a.expiresAt == b.expiresAt && a.user.has_value() == b.user.has_value()
        && (!a.user || (a.user->id == b.user->id && a.user->raw == b.user->raw));
}

void checkSession(const QJsonObject &object)
{
    const auto session = AuthSession::fromJson(object, kNow);
    if (!session)
        return;
    FUZZ_CHECK(
        !session->accessToken.isEmpty() && !session->refreshToken.isEmpty(), "a session without tokens");
    FUZZ_CHECK(usableExpiry(session->expiresAt), "a session with an unusable expiry");
    FUZZ_CHECK(std::isfinite(session->remainingSeconds(kNow)), "remaining time is not finite");
    // Stored as the keychain keeps it, then read at the next launch (a day later).
    const QByteArray stored = QJsonDocument(session->toJson()).toJson(QJsonDocument::Compact);
    const auto again = AuthSession::fromJson(QJsonDocument::fromJson(stored).object(), kNow.addDays(1));
    FUZZ_CHECK(again && sameSession(*session, *again), "a stored session does not read back unchanged");
}

void checkUser(const QJsonObject &object)
{
    const auto user = AuthUser::fromJson(object);
    if (user)
        FUZZ_CHECK(!user->id.isEmpty() && user->raw == object, "a user lost its id or its fields");
}

void checkError(const QByteArray &body)
{
    for (int status : { 400, 401, 422, 429, 503 }) {
        const AuthClientError e = AuthClientError::fromHttp(status, body);
        const QString message = e.message();
        FUZZ_CHECK(!message.isEmpty(), "an error without a text");
        FUZZ_CHECK(std::none_of(message.begin(), message.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; }),
            "an error text with control characters");
        FUZZ_CHECK(
            e.kind() == AuthClientError::Kind::Service && e.status() == status, "kind or status changed");
    }
}

void checkExpiry(const QString &token)
{
    const auto exp = authjson::jwtExpiry(token);
    if (exp)
        FUZZ_CHECK(usableExpiry(double(*exp)), "a token expiry out of range");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    checkSession(object);
    checkUser(object);
    checkError(body);
    checkExpiry(QString::fromUtf8(body));
    checkExpiry(QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + authjson::base64Url(body) + QStringLiteral(".sig"));
    return 0;
}
