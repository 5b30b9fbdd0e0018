// Sign-in links end to end, through the deep-link road into the authentication client, against
// an in-process authentication service: a link this client did not ask for (code, token pair or
// e-mailed token hash) is refused without a request; no error text or console line carries a
// token, code or token hash; a session that is kept has a usable expiry and reads back from the
// keychain unchanged. Every flow started here is PKCE, so a link that carries tokens but no code
// (or e-mailed token hash) is nobody's and never signs in.
// Input: a first line naming the pending flow ("none", "oauth", "magiclink", "signup",
// "recovery", "email_change") and then the link; or "set", then an access token line and a
// refresh token.

#include "app/deeplinkhandler.h"
#include "core/auth/authclient.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysecurestorage.h"
#include "support/fakenetwork.h"
#include "support/fuzzsupport.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);
const QString kService = QString::fromLatin1(AuthClient::kStorageService);
const QString kIssuedAccess = QStringLiteral("issued-access-token-7f3a9c");
const QString kIssuedRefresh = QStringLiteral("issued-refresh-token-b81e44");

FakeNetwork &service()
{
    static FakeNetwork *s = [] {
        auto *created = new FakeNetwork;
        const QJsonObject user { { "id", "user-1" }, { "email", "ann@example.com" } };
        const QJsonObject session { { "access_token", kIssuedAccess }, { "refresh_token", kIssuedRefresh },
            { "token_type", "bearer" }, { "expires_in", 3600 }, { "user", user } };
        created->handler = [user = QJsonDocument(user).toJson(), session = QJsonDocument(session).toJson()](
                               const FakeNetwork::Request &r) -> FakeNetwork::Answer {
            if (r.path == QLatin1String("/auth/v1/user"))
                return { 200, user };
            if (r.path == QLatin1String("/auth/v1/token") || r.path == QLatin1String("/auth/v1/verify"))
                return { 200, session };
            return { 404, QByteArrayLiteral(R"({"msg":"not found"})") };
        };
        return created;
    }();
    return *s;
}

const QString &flowKey()
{
    static const QString key = MemorySecureStorage::key(kService, "pkce-flow");
    return key;
}

// The pending flow as the client stores it.
QByteArray flowRecord(const QString &kind)
{
    const QJsonObject flow { { "verifier", "verifier-0123456789abcdef" }, { "kind", kind },
        { "email", "ann@example.com" }, { "started", double(kNow.toSecsSinceEpoch()) } };
    return QJsonDocument(flow).toJson();
}

// The usual kinds' records are built once.
QByteArray storedFlow(const QString &kind)
{
    static const QHash<QString, QByteArray> usual = [] {
        QHash<QString, QByteArray> out;
        for (const char *k : { "oauth", "magiclink", "signup", "recovery", "email_change" })
            out.insert(QString::fromLatin1(k), flowRecord(QString::fromLatin1(k)));
        return out;
    }();
    const auto it = usual.constFind(kind);
    return it != usual.cend() ? *it : flowRecord(kind);
}

// The deep-link road's session operations on the client, keeping every failure for the checks.
class RecordingSession : public DeepLinkSession
{
public:
    explicit RecordingSession(AuthClient &client)
        : m_client(client)
    {
    }

    QCoro::Task<> sessionFromUrl(QUrl url, bool replaceSession) override
    {
        lastFailed = false;
        try {
            co_await m_client.sessionFromUrl(url, replaceSession);
        } catch (...) {
            failed(std::current_exception());
            throw;
        }
    }
    QCoro::Task<> verifyTokenHash(QString tokenHash, QString type, bool replaceSession) override
    {
        lastFailed = false;
        try {
            co_await m_client.verifyTokenHash(tokenHash, type, replaceSession);
        } catch (...) {
            failed(std::current_exception());
            throw;
        }
    }

    QList<std::exception_ptr> errors;
    bool lastFailed = false;

private:
    void failed(std::exception_ptr error)
    {
        errors << error;
        lastFailed = true;
    }
    AuthClient &m_client;
};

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

// Every error text a failure shows; a link's own error text is shown as it came, whatever it
// holds, so it is not searched for secrets (and goes to `asItCame`).
void checkErrors(const QList<std::exception_ptr> &errors, bool fromLink, QStringList *texts,
    QStringList *asItCame = nullptr)
{
    for (const std::exception_ptr &error : errors) {
        try {
            std::rethrow_exception(error);
        } catch (const AuthClientError &e) {
            // Shown on the sign-in screens as it is.
            FUZZ_CHECK(!e.message().isEmpty(), "an empty error text");
            const QString message = e.message();
            FUZZ_CHECK(std::none_of(message.begin(), message.end(),
                           [](QChar c) { return c.category() == QChar::Other_Control; }),
                "an error text with control characters");
            if (e.kind() != AuthClientError::Kind::Service || !fromLink)
                *texts << message;
            else if (asItCame)
                *asItCame << message;
        } catch (const std::exception &e) {
            *texts << QString::fromUtf8(e.what());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    FakeNetwork &network = service();
    network.received.clear();

    const QList<QByteArray> parts = fuzz::fields(fuzz::bytes(data, size), 3);
    const QString mode = QString::fromUtf8(parts.at(0));
    FakeClock clock(kNow);
    MemorySecureStorage storage;
    if (mode != QLatin1String("none") && mode != QLatin1String("set"))
        storage.items.insert(flowKey(), storedFlow(mode));
    AuthClientOptions options;
    options.serviceUrl = network.url();
    options.publicKey = QStringLiteral("fuzz-public-key");
    options.storage = &storage;
    options.clock = &clock;
    options.autoRefresh = false;
    options.requestTimeout = std::chrono::milliseconds(5000);
    options.network = &network;
    AuthClient client(options);
    ConsoleCapture console;

    QStringList secrets { kIssuedAccess, kIssuedRefresh };
    QStringList texts;
    QStringList asItCame;
    bool failed = false;
    if (mode == QLatin1String("set")) {
        const QString access = fuzz::text(parts.at(1));
        const QString refresh = fuzz::text(parts.at(2));
        secrets << access << refresh;
        const fuzz::Settled<AuthSession> outcome = fuzz::run(client.setSession(access, refresh));
        failed = bool(outcome.error);
        if (outcome.error)
            checkErrors({ outcome.error }, false, &texts);
    } else {
        const QString uri = QString::fromUtf8(parts.at(1) + '\n' + parts.at(2)).trimmed();
        const QUrl link(uri);
        const QUrlQuery params = linkParameters(link);
        const QHash<QString, QString> roadParams = DeepLinkHandler::parameters(link);
        static const QStringList secretKeys { QStringLiteral("code"), QStringLiteral("access_token"),
            QStringLiteral("refresh_token"), QStringLiteral("token_hash"), QStringLiteral("token") };
        for (const QString &key : secretKeys) {
            secrets << decodedValue(params, key);
            secrets << roadParams.value(key);
        }
        RecordingSession session(client);
        DeepLinkHandler road(session, nullptr);
        fuzz::run(road.handle(uri));
        failed = session.lastFailed;
        checkErrors(session.errors, true, &texts, &asItCame);
        if (mode == QLatin1String("none")) {
            FUZZ_CHECK(!client.currentSession(), "an unsolicited link signed in");
            FUZZ_CHECK(network.received.isEmpty(), "an unsolicited link made a request");
        }
        const bool carriesGrant = params.hasQueryItem(QStringLiteral("code"))
            || roadParams.contains(QStringLiteral("code"))
            || roadParams.contains(QStringLiteral("token_hash"))
            || roadParams.contains(QStringLiteral("token"));
        if (!carriesGrant)
            FUZZ_CHECK(!client.currentSession(), "a link without a code signed in");
    }

    if (failed)
        FUZZ_CHECK(!client.currentSession(), "a failure left a session");
    else if (client.currentSession())
        checkKeptSession(client, storage);
    // The road's console lines may quote the link's own error text, as the screens show it.
    for (QString line : std::as_const(console.lines)) {
        for (const QString &shown : std::as_const(asItCame))
            line.remove(shown);
        texts << line;
    }
    for (const QString &text : std::as_const(texts))
        for (const QString &secret : std::as_const(secrets))
            FUZZ_CHECK(!fuzz::carries(text, secret), "an error text or console line carries a token or code");
    return 0;
}
