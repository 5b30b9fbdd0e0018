// Sign-in links and handed-over tokens, end to end against a loopback authentication service:
// a link this client did not ask for is refused without a request; only a link with a code
// signs in (every flow started here is PKCE, so tokens in a link are nobody's); no error text or console
// line carries a token or code; a session that is kept has a usable expiry and reads back from
// the keychain unchanged.
// Input: a first line naming the pending flow ("none", "oauth", "magiclink", "signup",
// "recovery") and then the link; or "set", then an access token line and a refresh token.

#include "core/auth/authclient.h"
#include "core/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysecurestorage.h"
#include "support/fuzzsupport.h"
#include "support/loopbackserver.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);
const QString kService = QString::fromLatin1(AuthClient::kStorageService);
const QString kIssuedAccess = QStringLiteral("issued-access-token-7f3a9c");
const QString kIssuedRefresh = QStringLiteral("issued-refresh-token-b81e44");

LoopbackServer &server()
{
    static LoopbackServer *s = [] {
        auto *created = new LoopbackServer;
        const QJsonObject user { { "id", "user-1" }, { "email", "ann@example.com" } };
        const QJsonObject session { { "access_token", kIssuedAccess }, { "refresh_token", kIssuedRefresh },
            { "token_type", "bearer" }, { "expires_in", 3600 }, { "user", user } };
        created->handler = [user, session](const LoopbackServer::Request &r) -> LoopbackServer::Answer {
            if (r.path == QLatin1String("/auth/v1/user"))
                return { 200, QJsonDocument(user).toJson() };
            if (r.path == QLatin1String("/auth/v1/token"))
                return { 200, QJsonDocument(session).toJson() };
            return { 404, R"({"msg":"not found"})" };
        };
        return created;
    }();
    return *s;
}

// The link's parameters as the client reads them (fragment and query, '+' as a space).
QUrlQuery linkParameters(const QUrl &url)
{
    QUrlQuery all(url.fragment(QUrl::FullyEncoded));
    for (const auto &[key, value] : QUrlQuery(url.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyEncoded))
        all.addQueryItem(key, value);
    return all;
}

QString decodedValue(const QUrlQuery &params, const QString &key)
{
    QString raw = params.queryItemValue(key, QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

void checkKeptSession(AuthClient &client, MemorySecureStorage &storage)
{
    const auto session = client.currentSession();
    FUZZ_CHECK(session.has_value(), "signed in without a session");
    FUZZ_CHECK(authjson::validExpiry(session->expiresAt).has_value(), "a session with an unusable expiry");
    const QByteArray stored = storage.items.value(MemorySecureStorage::key(kService, "session"));
    const auto again = AuthSession::fromJson(QJsonDocument::fromJson(stored).object(), kNow.addDays(1));
    FUZZ_CHECK(again.has_value(), "the stored session does not read back");
    FUZZ_CHECK(again->accessToken == session->accessToken && again->refreshToken == session->refreshToken
            && again->expiresAt == session->expiresAt,
        "the stored session reads back changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    LoopbackServer &service = server();
    FUZZ_CHECK(service.listening(), "the loopback service did not start");
    service.received.clear();

    const QList<QByteArray> parts = fuzz::fields(fuzz::bytes(data, size), 3);
    const QString mode = QString::fromUtf8(parts.at(0));
    FakeClock clock(kNow);
    MemorySecureStorage storage;
    if (mode != QLatin1String("none") && mode != QLatin1String("set")) {
        const QJsonObject flow { { "verifier", "verifier-0123456789abcdef" }, { "kind", mode },
            { "email", "ann@example.com" }, { "started", double(kNow.toSecsSinceEpoch()) } };
        storage.items.insert(MemorySecureStorage::key(kService, "pkce-flow"), QJsonDocument(flow).toJson());
    }
    AuthClientOptions options;
    options.serviceUrl = service.url();
    options.publicKey = QStringLiteral("fuzz-public-key");
    options.storage = &storage;
    options.clock = &clock;
    options.autoRefresh = false;
    options.requestTimeout = std::chrono::milliseconds(5000);
    AuthClient client(options);
    ConsoleCapture console;

    QStringList secrets { kIssuedAccess, kIssuedRefresh };
    fuzz::Settled<AuthSession> outcome;
    if (mode == QLatin1String("set")) {
        const QString access = fuzz::text(parts.at(1));
        const QString refresh = fuzz::text(parts.at(2));
        secrets << access << refresh;
        outcome = fuzz::run(client.setSession(access, refresh));
    } else {
        const QUrl link(QString::fromUtf8(parts.at(1) + '\n' + parts.at(2)).trimmed());
        const QUrlQuery params = linkParameters(link);
        for (const char *key : { "code", "access_token", "refresh_token" })
            secrets << decodedValue(params, QString::fromLatin1(key));
        outcome = fuzz::run(client.sessionFromUrl(link));
        if (mode == QLatin1String("none")) {
            FUZZ_CHECK(!outcome.value, "an unsolicited link signed in");
            FUZZ_CHECK(service.received.isEmpty(), "an unsolicited link made a request");
        }
        if (!params.hasQueryItem(QStringLiteral("code")))
            FUZZ_CHECK(!outcome.value, "a link without a code signed in");
    }

    QStringList texts = console.lines;
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const AuthClientError &e) {
            // Shown on the sign-in screens as it is.
            FUZZ_CHECK(!e.message().isEmpty(), "an empty error text");
            const QString message = e.message();
            FUZZ_CHECK(std::none_of(message.begin(), message.end(),
                           [](QChar c) { return c.category() == QChar::Other_Control; }),
                "an error text with control characters");
            // A link's own error text is shown as it came, whatever it holds.
            if (e.kind() != AuthClientError::Kind::Service || mode == QLatin1String("set"))
                texts << message;
        } catch (const std::exception &e) {
            texts << QString::fromUtf8(e.what());
        }
        FUZZ_CHECK(!client.currentSession(), "a failure left a session");
    } else {
        checkKeptSession(client, storage);
    }
    for (const QString &text : std::as_const(texts))
        for (const QString &secret : std::as_const(secrets))
            FUZZ_CHECK(!fuzz::carries(text, secret), "an error text or console line carries a token or code");
    return 0;
}
