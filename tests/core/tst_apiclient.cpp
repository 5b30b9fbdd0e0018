/*
 * These tests run APIClient against a loopback ScriptedServer that records every request. init
 * builds a fresh server, a client holding "token-1", and a scripted refresher that counts its
 * calls and sets a new token, plus a small audio file to upload. Each test scripts the server's
 * replies, starts an operation with settle, waits with AWAIT_OUTCOME, then checks the outcome's
 * summary or message, the requests the server received, the refresh count and the console lines.
 * Data-driven tests use addOps to repeat each row for the JSON, no-content and upload operations;
 * a few tests swap in a StreamingServer, a FakeClock or an address where nothing listens.
 */
#include "../support/stepceiling.h"
#include "core/apiclient.h"
#include "core/apipath.h"
#include "core/errors.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"

#include "marker.h"
#include "outcome.h"
#include "scriptedserver.h"
#include "streamingserver.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Scripted by decoded path, so it matches whatever method or query a test sends to it.
const QString kPath = QStringLiteral("/api/v1/thing");
// Reads as both records the operations decode, so one script serves every operation.
const QByteArray kOkBody
    = R"({"deleted_count": 3, "message": "gone", "text": "hello there", "duration_seconds": 1.5})";
// A recording's bytes: a NUL, CR LF and dashes that could be mistaken for a boundary. The
// literal's own length, so no byte past its end is read.
const QByteArray kAudioBytes = QByteArrayLiteral("AAC\x00\x01\r\n--data");

// Chooses which client entry point start() calls; addOps adds one row per value.
enum class Op { json, noContent, upload };

// Turns a valued task into Task<>, so settle yields Outcome<void> and start can return one type
// for all operations; an error still propagates through the co_await.
QCoro::Task<> dropValue(QCoro::Task<DeleteResponse> task)
{
    co_await std::move(task);
}

// The same as dropValue, for the upload's transcript.
QCoro::Task<> dropTranscript(QCoro::Task<TranscriptionResponse> task)
{
    co_await std::move(task);
}

// State shared between a test and its refresher: calls counts invocations, fail makes the refresh
// throw, newToken is what a successful refresh installs on client, and during runs in the middle
// of a refresh, after the first suspension.
struct RefreshScript
{
    int calls = 0;
    bool fail = false;
    QString newToken = QStringLiteral("fresh-token");
    APIClient *client = nullptr;
    std::function<void()> during;
};

// The 1 ms sleep makes the refresh really suspend, so a cancel or a file change in during happens
// while the client waits on the refresh. during runs before the failure check, so it also runs in
// the failing case.
QCoro::Task<> scriptedRefresh(std::shared_ptr<RefreshScript> s)
{
    ++s->calls;
    co_await QCoro::sleepFor(1ms);
    if (s->during)
        s->during();
    if (s->fail)
        throw std::runtime_error("refresh rejected by the authentication service");
    s->client->setAccessToken(s->newToken);
}

// One part named "file" with type audio/m4a, then the closing boundary with its trailing "--".
QByteArray expectedMultipart(const QByteArray &boundary, const QByteArray &fileName, const QByteArray &data)
{
    // Spelled out piece by piece so the test does not share the client's assembly.
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName
        + "\"\r\n" + "Content-Type: audio/m4a\r\n" + "\r\n" + data + "\r\n" + "--" + boundary + "--\r\n";
}

} // namespace

// Each type used as a QFETCH column must be registered with the meta-type system.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(ServerStep)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(HTTPMethod)
Q_DECLARE_METATYPE(AnswerKind)

class TestAPIClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<APIClient> client;
    // Held as a shared_ptr so the refresher lambda keeps the script alive for as long as the
    // client keeps the lambda.
    std::shared_ptr<RefreshScript> refresh;
    // A member, so the directory outlives every test function; init rewrites the audio file each
    // time.
    QTemporaryDir dir;
    // The name contains a blank; multipartBody and uploadRetryRebuildsBody expect it verbatim in
    // the filename parameter.
    QString audioPath;

    // The JSON operation sends GET and the no-content operation DELETE; the upload goes through
    // uploadAudio, which multipartBody shows is a POST. The returned Outcome fills in on the event
    // loop, so callers must wait on it. The final return only runs for an Op outside the enum and
    // yields null.
    std::shared_ptr<Outcome<void>> start(
        Op op, const QString &path, bool requiresAuth = true, bool allowRetry = true)
    {
        switch (op) {
        case Op::json:
            return settle(dropValue(client->request<DeleteResponse>(
                path, HTTPMethod::GET, std::nullopt, requiresAuth, allowRetry)));
        case Op::noContent:
            return settle(
                client->requestNoContent(path, HTTPMethod::DELETE, std::nullopt, requiresAuth, allowRetry));
        case Op::upload:
            return settle(dropTranscript(client->uploadAudio(path, audioPath, requiresAuth, allowRetry)));
        }
        return {};
    }

    // Rows are named like "json: absent token"; the op column comes first and fill must append the
    // remaining columns in the order they were added.
    static void addOps(const char *row, std::function<void(QTestData &, Op)> fill)
    {
        for (auto [op, name] :
            { std::pair { Op::json, "json" }, { Op::noContent, "no-content" }, { Op::upload, "upload" } }) {
            QTestData &d = QTest::addRow("%s: %s", name, row) << op;
            fill(d, op);
        }
    }

private slots:
    // Runs before every test function, so each one starts with a new server, a new client and
    // zeroed refresh counters.
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        // A port of 0 means listen failed.
        QVERIFY(server->port() != 0);
        client = std::make_unique<APIClient>(server->baseUrl());
        client->setAccessToken(QStringLiteral("token-1"));
        refresh = std::make_shared<RefreshScript>();
        refresh->client = client.get();
        // The lambda copies the shared_ptr, so each refresh sees the same RefreshScript the test
        // changes.
        client->setRefresher([s = refresh] { return scriptedRefresh(s); });
        QVERIFY(dir.isValid());
        audioPath = dir.filePath(QStringLiteral("recording 1.m4a"));
        QFile f(audioPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // f closes when it leaves scope at the end of init, so the bytes are on disk before any
        // test reads them.
        f.write(kAudioBytes);
    }

    // Both are rebuilt by init; resetting a server a test already dropped does nothing.
    void cleanup()
    {
        client.reset();
        server.reset();
    }

    // expected is the Outcome summary: "ok", the error's class name for a decoding failure, or the
    // APIError message the client maps a status to. Statuses 199 and 300 sit just outside the
    // success range 200 to 299.
    void requestStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray detail = R"({"detail": "Quota exceeded"})";
        // An informational status carries no body.
        QTest::newRow("199") << 199 << QByteArray() << "Unknown error: 199";
        QTest::newRow("200") << 200 << kOkBody << "ok";
        QTest::newRow("299") << 299 << kOkBody << "ok";
        QTest::newRow("300") << 300 << QByteArray() << "Unknown error: 300";
        // A 204 carries no body, and this request must decode one, so it fails to decode.
        QTest::newRow("204") << 204 << QByteArray() << "DecodingError";
        QTest::newRow("200 empty") << 200 << QByteArray() << "DecodingError";
        QTest::newRow("200 not json") << 200 << QByteArray("<html>ok</html>") << "DecodingError";
        QTest::newRow("200 missing field") << 200 << QByteArray(R"({"message": "gone"})") << "DecodingError";
        // A 404 shows a fixed message whether or not a detail is present, while the 500 below
        // shows its detail.
        QTest::newRow("404 with detail") << 404 << detail << "Resource not found";
        QTest::newRow("404 without body") << 404 << QByteArray() << "Resource not found";
        QTest::newRow("500 with detail") << 500 << detail << "Quota exceeded";
        QTest::newRow("502 html") << 502 << QByteArray("<html><body>Bad Gateway</body></html>")
                                  << "Unknown error: 502";
        // A detail that is not a string is not shown; the generic message is used instead.
        QTest::newRow("422 array detail")
            << 422 << QByteArray(R"({"detail": [{"loc": ["body", "text"], "msg": "field required"}]})")
            << "Unknown error: 422";
        QTest::newRow("403 detail") << 403 << QByteArray(R"({"detail": "Forbidden here"})")
                                    << "Forbidden here";
        // Shown to the user: a C string would end at the NUL and show nothing.
        QTest::newRow("500 detail with control characters")
            << 500 << QByteArray(R"({"detail": "\u0000Quota\u0007 exceeded\r\n"})") << "Quota exceeded";
        QTest::newRow("500 detail of nothing but control characters")
            << 500 << QByteArray(R"({"detail": "\u0000\u001b"})") << "Unknown error: 500";
        // Only the exact key "detail" is read.
        QTest::newRow("400 snake detail key is not converted")
            << 400 << QByteArray(R"({"error_detail": "x"})") << "Unknown error: 400";
    }
    // One request and no refresh: no row answers 401.
    void requestStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server->script(kPath, { { status, body } });
        auto o = settle(client->request<DeleteResponse>(kPath, HTTPMethod::GET));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
        if (expected == QLatin1String("ok")) {
            QCOMPARE(o->value->deletedCount, 3);
            QCOMPARE(o->value->message, QStringLiteral("gone"));
        }
        QCOMPARE(server->received.size(), 1);
        QCOMPARE(refresh->calls, 0);
    }

    // The no-content request never decodes the body, so garbage after a 200 still passes; errors
    // give "Error: N" and ignore any detail.
    void noContentStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray detail = R"({"detail": "Quota exceeded"})";
        QTest::newRow("199") << 199 << QByteArray() << "Error: 199";
        QTest::newRow("200 garbage body") << 200 << QByteArray("not json at all") << "ok";
        QTest::newRow("204") << 204 << QByteArray() << "ok";
        QTest::newRow("299") << 299 << QByteArray() << "ok";
        QTest::newRow("300") << 300 << QByteArray() << "Error: 300";
        QTest::newRow("404 with detail") << 404 << detail << "Error: 404";
        QTest::newRow("404 without body") << 404 << QByteArray() << "Error: 404";
        QTest::newRow("500 with detail") << 500 << detail << "Error: 500";
    }
    void noContentStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server->script(kPath, { { status, body } });
        auto o = settle(client->requestNoContent(kPath, HTTPMethod::DELETE));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
        QCOMPARE(server->received.size(), 1);
    }

    // The upload maps its own way: a detail wins when present, a 400 without one says the audio
    // was invalid, and other statuses give "Transcription failed: N".
    void uploadStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("200") << 200 << kOkBody << "ok";
        QTest::newRow("299") << 299 << kOkBody << "ok";
        QTest::newRow("300") << 300 << QByteArray() << "Transcription failed: 300";
        QTest::newRow("204") << 204 << QByteArray() << "DecodingError";
        QTest::newRow("200 without duration") << 200 << QByteArray(R"({"text": "hi"})") << "DecodingError";
        QTest::newRow("400 with detail")
            << 400 << QByteArray(R"({"detail": "Audio too short"})") << "Audio too short";
        QTest::newRow("400 other body") << 400 << QByteArray("<html/>") << "Invalid audio file";
        QTest::newRow("404 without detail") << 404 << QByteArray() << "Transcription failed: 404";
        QTest::newRow("404 with detail") << 404 << QByteArray(R"({"detail": "No route"})") << "No route";
        QTest::newRow("500 with detail")
            << 500 << QByteArray(R"({"detail": "Model offline"})") << "Model offline";
        QTest::newRow("503 html") << 503 << QByteArray("<html/>") << "Transcription failed: 503";
    }
    void uploadStatuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server->script(kPath, { { status, body } });
        auto o = settle(client->uploadAudio(kPath, audioPath));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
        if (expected == QLatin1String("ok")) {
            QCOMPARE(o->value->text, QStringLiteral("hello there"));
            QCOMPARE(o->value->durationSeconds, 1.5);
            // kOkBody has no language field, so it decodes as absent.
            QVERIFY(!o->value->language);
        }
        QCOMPARE(server->received.size(), 1);
    }

    // Both request paths by five methods; only POST, PUT and PATCH send a body.
    void requestShape_data()
    {
        QTest::addColumn<bool>("noContent");
        QTest::addColumn<HTTPMethod>("method");
        QTest::addColumn<QByteArray>("methodText");
        QTest::addColumn<bool>("withBody");
        for (bool noContent : { false, true }) {
            const char *op = noContent ? "no-content" : "json";
            QTest::addRow("%s GET", op) << noContent << HTTPMethod::GET << QByteArray("GET") << false;
            QTest::addRow("%s POST", op) << noContent << HTTPMethod::POST << QByteArray("POST") << true;
            QTest::addRow("%s PUT", op) << noContent << HTTPMethod::PUT << QByteArray("PUT") << true;
            QTest::addRow("%s PATCH", op) << noContent << HTTPMethod::PATCH << QByteArray("PATCH") << true;
            QTest::addRow("%s DELETE", op)
                << noContent << HTTPMethod::DELETE << QByteArray("DELETE") << false;
        }
    }
    void requestShape()
    {
        QFETCH(bool, noContent);
        QFETCH(HTTPMethod, method);
        QFETCH(QByteArray, methodText);
        QFETCH(bool, withBody);
        server->script(kPath, { { 200, kOkBody } });
        std::optional<QJsonObject> body;
        if (withBody)
            body = PromptRequest { QStringLiteral("fix \"this\" ünïcode"), std::nullopt, true, false }
                       .toJson();
        auto o = noContent ? settle(client->requestNoContent(kPath, method, body))
                           : settle(dropValue(client->request<DeleteResponse>(kPath, method, body)));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        QCOMPARE(server->received.size(), 1);
        const ReceivedRequest &r = server->received.first();
        QCOMPARE(r.method, methodText);
        QCOMPARE(r.decodedPath, kPath);
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
        if (withBody)
            QCOMPARE(r.body, QJsonDocument(*body).toJson(QJsonDocument::Compact));
        else
            QVERIFY(r.body.isEmpty());
        // Nothing beyond what the network layer adds by itself.
        const QList<QByteArray> allowed = { "host", "content-type", "content-length", "authorization",
            "connection", "accept-encoding", "accept-language", "user-agent" };
        // Names are lowercased before the check; any other header fails with its own name as the
        // message.
        for (const auto &[name, value] : r.headers)
            QVERIFY2(allowed.contains(name.toLower()), name.constData());
    }

    // The authorization column uses "-" for a request that must carry no Authorization header at
    // all. An absent token or an unsendable one ends with the sign-in error before anything is
    // sent; an empty token is still sent, as "Bearer"; requiresAuth false sends no header even
    // while a token is held.
    void tokenPresence_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("requiresAuth");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QByteArray>("authorization"); // "-" for no header
        using T = std::optional<QString>;
        addOps("absent token", [](QTestData &d, Op) {
            d << T() << true << "Please sign in to continue" << 0 << QByteArray("-");
        });
        addOps("empty token",
            [](QTestData &d, Op) { d << T(QString()) << true << "ok" << 1 << QByteArray("Bearer"); });
        addOps("token",
            [](QTestData &d, Op) { d << T("abc.def") << true << "ok" << 1 << QByteArray("Bearer abc.def"); });
        // Never sent: each would end the header early or add one of its own.
        const QList<std::pair<const char *, QString>> unsendable { { "CR LF", "abc\r\nX-Injected: 1" },
            { "NUL", QStringLiteral("abc") + QChar(0) + QStringLiteral("def") }, { "blank", "abc def" },
            { "non-ASCII letter", QStringLiteral("abc\u00e9") } };
        for (const auto &[name, token] : unsendable) {
            // The init-capture copies the token, so each row's lambda carries its own value.
            addOps((QByteArray("token with ") + name).constData(), [token = token](QTestData &d, Op) {
                d << T(token) << true << "Please sign in to continue" << 0 << QByteArray("-");
            });
        }
        addOps("no auth needed", [](QTestData &d, Op) { d << T() << false << "ok" << 1 << QByteArray("-"); });
        addOps("no auth needed, token held",
            [](QTestData &d, Op) { d << T("abc.def") << false << "ok" << 1 << QByteArray("-"); });
    }
    // setAccessToken replaces the token set by init for this row only.
    void tokenPresence()
    {
        QFETCH(Op, op);
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, requiresAuth);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        QFETCH(QByteArray, authorization);
        client->setAccessToken(token);
        server->script(kPath, { { 200, kOkBody } });
        auto o = start(op, kPath, requiresAuth);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
        // Zero for rows refused before sending, one otherwise; no row refreshes.
        QCOMPARE(server->received.size(), requests);
        QCOMPARE(refresh->calls, 0);
        if (requests == 1) {
            const ReceivedRequest &r = server->received.first();
            if (authorization == "-")
                QVERIFY(!r.hasHeader("Authorization"));
            else // a trailing blank is trimmed by the server's header parser
                QCOMPARE(r.header("Authorization").trimmed(), authorization);
        }
    }

    // A path with a blank, one without a leading slash, one starting with '@', a broken percent
    // escape, and an empty one.
    void invalidPaths_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("path");
        for (const char *path : { "/api/v1/a b", "api/v1/thing", "@evil.example/api", "/x%zz", "" })
            addOps(path, [path](QTestData &d, Op) { d << QString::fromLatin1(path); });
    }
    void invalidPaths()
    {
        QFETCH(Op, op);
        QFETCH(QString, path);
        client->setAccessToken(std::nullopt); // the URL is checked before the token
        auto o = start(op, path);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("Invalid server response"));
        // Rejected paths never reach the server.
        QVERIFY(server->received.isEmpty());
    }

    // Every row answers 401 first; the second step and the refresher decide the rest. requests and
    // refreshes are the expected counts, and consoleLine is the single line the client must print,
    // empty for none.
    void refreshRoad_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QList<ServerStep>>("steps");
        QTest::addColumn<bool>("refreshFails");
        QTest::addColumn<bool>("allowRetry");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QString>("consoleLine"); // empty: none
        const QString prefix = QStringLiteral("[APIClient] Token refresh failed: ");
        const ServerStep unauthorized { 401, R"({"detail": "expired"})" };
        // [&] is enough: addOps calls each lambda before it returns, while unauthorized and prefix
        // still exist.
        addOps("refresh then success", [&](QTestData &d, Op) {
            d << QList<ServerStep> { unauthorized, { 200, kOkBody } } << false << true << "ok" << 2 << 1
              << QString();
        });
        // The second 401 ends as the sign-in error and is named in the log line.
        addOps("refresh then 401", [&](QTestData &d, Op) {
            d << QList<ServerStep> { unauthorized, unauthorized } << false << true
              << "Please sign in to continue" << 2 << 1 << prefix + "APIError.unauthorized";
        });
        addOps("refresh then 500", [&](QTestData &d, Op op) {
            // The line names the second attempt's own error, as each operation maps it.
            const QString error = op == Op::noContent ? "Error: 500" : "Database down";
            d << QList<ServerStep> { unauthorized, { 500, R"({"detail": "Database down"})" } } << false
              << true << "Please sign in to continue" << 2 << 1
              << prefix + "APIError.serverError(\"" + error + "\")";
        });
        addOps("refresh then unreadable answer", [&](QTestData &d, Op op) {
            // The no-content request never reads the body, so the second attempt succeeds.
            const bool reads = op != Op::noContent;
            d << QList<ServerStep> { unauthorized, { 200, "{}" } } << false << true
              << (reads ? "Please sign in to continue" : "ok") << 2 << 1
              << QString(reads ? "DecodingError" : "");
        });
        // The refresh throws, so the second step is never asked for: one request, one refresh.
        addOps("refresh fails", [&](QTestData &d, Op) {
            d << QList<ServerStep> { unauthorized, { 200, kOkBody } } << true << true
              << "Please sign in to continue" << 1 << 1
              << prefix + "refresh rejected by the authentication service";
        });
        // With retry off, a 401 ends at once: no refresh, no second request, no line.
        addOps("retry not allowed", [&](QTestData &d, Op) {
            d << QList<ServerStep> { unauthorized, { 200, kOkBody } } << false << false
              << "Please sign in to continue" << 1 << 0 << QString();
        });
    }
    // console collects the lines printed while this test runs.
    void refreshRoad()
    {
        QFETCH(Op, op);
        QFETCH(QList<ServerStep>, steps);
        QFETCH(bool, refreshFails);
        QFETCH(bool, allowRetry);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        QFETCH(int, refreshes);
        QFETCH(QString, consoleLine);
        ConsoleCapture console;
        refresh->fail = refreshFails;
        server->script(kPath, steps);
        auto o = start(op, kPath, true, allowRetry);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
        QCOMPARE(server->received.size(), requests);
        QCOMPARE(refresh->calls, refreshes);
        // The first attempt always carries init's token; the second carries the one the refresher
        // set.
        QCOMPARE(server->received.first().header("Authorization"), QByteArray("Bearer token-1"));
        if (requests == 2)
            QCOMPARE(server->received.at(1).header("Authorization"), QByteArray("Bearer fresh-token"));
        if (consoleLine.isEmpty()) {
            QVERIFY(console.lines.isEmpty());
        } else if (consoleLine == QLatin1String("DecodingError")) {
            QCOMPARE(console.lines.size(), 1);
            QVERIFY(console.lines.first().startsWith("[APIClient] Token refresh failed: DecodingError"));
        } else {
            QCOMPARE(console.lines, QStringList { consoleLine });
        }
        // The client leaves the token to the session manager.
        QCOMPARE(client->accessToken(), std::optional<QString>(requests == 2 ? "fresh-token" : "token-1"));
    }

    // A cancelled request ends at once as cancelled: its connection is closed (the server is
    // not left working for nobody), no reply is left behind, and a retry is never sent.
    void cancelStopsTheRequest_data()
    {
        // The three moments a request can be cancelled, and how many requests reach the server by
        // then.
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("requests");
        QTest::newRow("waiting for the answer") << "waiting" << 1;
        QTest::newRow("before it is sent") << "before" << 0;
        QTest::newRow("while the session is refreshed") << "refresh" << 1;
    }
    void cancelStopsTheRequest()
    {
        QFETCH(QString, when);
        QFETCH(int, requests);
        ConsoleCapture console;
        // The copy captured in during must cancel this same request, or the refresh row could not
        // end as cancelled.
        CancelHandle cancel;
        if (when == QLatin1String("refresh")) {
            // The refresher cancels during the refresh, so the 200 is never requested: one
            // request.
            server->script(kPath, { { 401, {} }, { 200, kOkBody } });
            refresh->during = [cancel] { cancel.cancel(); };
        } else {
            // The server never answers, so the request stays in flight until cancelled.
            server->script(kPath, { { .hang = true } });
        }
        // Cancelled before the call, so nothing is sent: zero requests.
        if (when == QLatin1String("before"))
            cancel.cancel();
        auto o = settle(dropValue(
            client->request<DeleteResponse>(kPath, HTTPMethod::POST, QJsonObject(), true, true, cancel)));
        if (when == QLatin1String("waiting")) {
            // Waits until the request is held open on the server, so the cancel hits a request in
            // flight.
            QTRY_COMPARE(server->openWaiting(), 1);
            QVERIFY(!o->done);
            cancel.cancel();
            QVERIFY(!o->done); // the abort is queued: the canceller's own code ends first
            // Drops to zero once the client has closed its connection.
            QTRY_COMPARE_WITH_TIMEOUT(server->openWaiting(), 0, 20000);
        }
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("cancelled"));
        QCOMPARE(server->received.size(), requests);
        // Replies are the client's children and deleted later, so this waits until none remain.
        QTRY_VERIFY(client->findChildren<QNetworkReply *>().isEmpty());
        // A cancel prints nothing, not even as a failed refresh.
        QCOMPARE(console.lines, QStringList());
    }

    // Every answer is a detail line of corvelle.api, without the query: off by default.
    void answersAreDetailLines()
    {
        // The query holds "private words"; the expected lines show only the path.
        const QString path
            = apiPath(kPath, {}, { { QStringLiteral("search"), QStringLiteral("private words") } });
        // The first run takes the first 200; the second run gets the 401, refreshes, then gets the
        // last 200, which repeats. So the logged lines read 401 then 200.
        server->script(kPath, { { 200, kOkBody }, { 401, {} }, { 200, kOkBody } });
        {
            ConsoleCapture console;
            auto o = start(Op::json, path);
            AWAIT_OUTCOME(o);
            QCOMPARE(o->summary(), QStringLiteral("ok"));
            QVERIFY(console.lines.isEmpty());
        }
        // Turns on the client's debug category for the second run only.
        QLoggingCategory::setFilterRules(QStringLiteral("corvelle.api.debug=true"));
        ConsoleCapture console;
        auto o = start(Op::json, path);
        AWAIT_OUTCOME(o);
        // Reset before any compare, so a failing QCOMPARE cannot return early and leave the rule
        // on for later tests.
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        QCOMPARE(console.lines,
            QStringList({ QStringLiteral("[APIClient] GET /api/v1/thing: 401"),
                QStringLiteral("[APIClient] GET /api/v1/thing: 200") }));
    }

    // A second attempt that gets no answer at all ends the same way as any other failure.
    void refreshThenNoAnswer_data()
    {
        QTest::addColumn<Op>("op");
        addOps("refresh then no answer", [](QTestData &, Op) {});
    }
    void refreshThenNoAnswer()
    {
        QFETCH(Op, op);
        // Short time-outs, so the hanging second attempt fails in well under a second.
        client->setTimeouts({ 200ms, 200ms, 20s });
        server->script(kPath, { { 401, {} }, { .hang = true } });
        ConsoleCapture console;
        auto o = start(op, kPath);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("Please sign in to continue"));
        QCOMPARE(refresh->calls, 1);
        QCOMPARE(server->received.size(), 2);
        QCOMPARE(console.lines.size(), 1);
        // Only the start is fixed; the text after the opening parenthesis is not checked.
        QVERIFY2(console.lines.first().startsWith("[APIClient] Token refresh failed: TransportError("),
            qPrintable(console.lines.first()));
    }

    void refreshRoadWithoutRefresher()
    {
        ConsoleCapture console;
        // An empty function: the client has no refresher, so a 401 cannot be retried.
        client->setRefresher({});
        server->script(kPath, { { 401, {} } });
        auto o = start(Op::json, kPath);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("Please sign in to continue"));
        QCOMPARE(server->received.size(), 1);
        QCOMPARE(console.lines,
            QStringList {
                QStringLiteral("[APIClient] Token refresh failed: no session refresher is installed") });
    }

    // Without auth a 401 is not refreshed, only mapped to the sign-in error, so the scripted 200
    // is never requested.
    void unauthorizedWithoutAuthDoesNotRefresh()
    {
        client->setAccessToken(std::nullopt);
        server->script(kPath, { { 401, {} }, { 200, kOkBody } });
        auto o = start(Op::noContent, kPath, false, true);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("Please sign in to continue"));
        QCOMPARE(server->received.size(), 1);
        QCOMPARE(refresh->calls, 0);
    }

    void inactivityTimeout_data()
    {
        QTest::addColumn<Op>("op");
        addOps("silent server", [](QTestData &, Op) {});
    }
    // The elapsed bound shows the short time-out ended the request, not the 20 s one; the message
    // names the server's port.
    void inactivityTimeout()
    {
        QFETCH(Op, op);
        client->setTimeouts({ 200ms, 200ms, 20s });
        server->script(kPath, { { .hang = true } });
        QElapsedTimer elapsed;
        elapsed.start();
        auto o = start(op, kPath);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("TransportError: timed out"));
        QCOMPARE(o->message(),
            QStringLiteral(
                "The Corvelle service at 127.0.0.1:%1 did not answer in time. Try again in a moment.")
                .arg(server->baseUrl().port()));
        QVERIFY2(elapsed.elapsed() < 5000, QByteArray::number(elapsed.elapsed()));
        QCOMPARE(refresh->calls, 0);
    }

    void slowButSteadyAnswerIsNotAnInactivityTimeout()
    {
        client->setTimeouts({ 2s, 2s, 20s });
        // Answers 300 ms late, well inside the 2 s time-outs, so the request succeeds.
        server->script(kPath, { { 200, kOkBody, "application/json", 300 } });
        auto o = start(Op::json, kPath);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("ok"));
    }

    void wholeTransferCap_data()
    {
        QTest::addColumn<Op>("op");
        addOps("silent server", [](QTestData &, Op) {});
    }
    // The third argument hands the client a FakeClock, so the cap advances only when the test
    // moves the clock.
    void wholeTransferCap()
    {
        // The cap runs on the clock; the inactivity time-out is kept far away so only the cap
        // can end the transfer.
        QFETCH(Op, op);
        FakeClock clock;
        // Replaces init's client; this one has no refresher, so nothing here may answer 401.
        client = std::make_unique<APIClient>(server->baseUrl(), nullptr, &clock);
        client->setAccessToken(QStringLiteral("t"));
        server->script(kPath, { { .hang = true } });
        auto o = start(op, kPath);
        // The clock moves only once the request has arrived, so the cap's whole span passes while
        // it is in flight.
        QTRY_COMPARE(server->received.size(), 1);
        clock.advance(59s);
        // Lets queued events run, so a cap that fired too early at 59 s would already show as
        // done.
        QVERIFY(reachMarker(postedEventsHandled()));
        QVERIFY(!o->done);
        // The 60th second ends it, so the cap falls after 59 s and by 60 s.
        clock.advance(1s);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("TransportError: timed out"));
    }

    // An answer beyond its limit is cut off as it comes, declared or not: what the server got
    // out stays near the limit, the event loop keeps turning, and the user reads why.
    void hugeAnswersAreRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("declareLength");
        QTest::addColumn<QString>("message");
        const QString tooLarge = QStringLiteral("The server's answer was too large to read (over 1 MB).");
        const QString errorTooLarge
            = QStringLiteral("The server answered with error 500, with a message too long to read.");
        QTest::newRow("1 GiB answer, declared") << 200 << (qint64(1) << 30) << true << tooLarge;
        QTest::newRow("1 GiB answer, undeclared") << 200 << (qint64(1) << 30) << false << tooLarge;
        QTest::newRow("5 MB error, declared") << 500 << qint64(5'000'000) << true << errorTooLarge;
        QTest::newRow("5 MB error, undeclared") << 500 << qint64(5'000'000) << false << errorTooLarge;
    }
    // A StreamingServer sends the body only as fast as the client reads it; the JSON operation
    // decodes a record, so a 200 is held to limits.record, set to 1 MiB, and a 500 to the default
    // error limit.
    void hugeAnswersAreRefused()
    {
        QFETCH(int, status);
        QFETCH(qint64, size);
        QFETCH(bool, declareLength);
        QFETCH(QString, message);
        StreamingServer huge;
        huge.status = status;
        huge.size = size;
        huge.declareLength = declareLength;
        client = std::make_unique<APIClient>(huge.baseUrl());
        client->setAccessToken(QStringLiteral("t"));
        // Long time-outs, so only the size limit can end these transfers.
        client->setTimeouts({ 30s, 30s, 40s });
        APIClient::AnswerLimits limits;
        limits.record = 1024 * 1024;
        client->setAnswerLimits(limits);

        // The longest the event loop stood still while the answer came.
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestStill = 0;
        QTimer tick;
        // A 10 ms timer: the longest gap between its ticks is the longest the event loop stood
        // still.
        connect(
            &tick, &QTimer::timeout, this, [&] { longestStill = qMax(longestStill, sinceTick.restart()); });
        tick.start(10);
        auto o = start(Op::json, kPath);
        AWAIT_OUTCOME(o);
        tick.stop();
        QCOMPARE(o->summary(), QStringLiteral("AnswerTooLargeError"));
        QCOMPARE(o->message(), message);
        // The limit, the network thread's and the kernel's buffers: far below the answer.
        const qint64 limit = status == 200 ? limits.record : limits.error;
        // What went out must stay within the limit plus 16 MiB of buffering, far below 1 GiB or 5
        // MB.
        QVERIFY2(huge.sent < limit + 16 * 1024 * 1024, qPrintable(QString::number(huge.sent)));
        // And the connection ends, however long a busy machine's network thread takes to close
        // it: an answer larger than the sockets' buffers has not all gone out by then, as it
        // would to a client reading on.
        QVERIFY2(QTest::qWaitFor([&] { return huge.clientLeft; }, StepCeilingMs),
            qPrintable(QString::number(huge.sent)));
        // Only the 1 GiB rows exceed BeyondSocketBuffers (256 MiB), so only they must end with
        // bytes unsent; a 5 MB body can fit entirely in the buffers.
        QVERIFY2(size <= StreamingServer::BeyondSocketBuffers || huge.sentWhenLeft < size,
            qPrintable(QString::number(huge.sentWhenLeft)));
        // A loop blocked for 2 s or more while reading would fail here.
        QVERIFY2(longestStill < 2000, qPrintable(QString::number(longestStill)));
    }

    // Each kind of request reads up to its own limit: the same answer is a rewrite's but too
    // much for a single record.
    void limitsFollowTheKind()
    {
        APIClient::AnswerLimits limits;
        limits.rewrite = 2 * 1024 * 1024;
        limits.record = 1024 * 1024;
        client->setAnswerLimits(limits);
        // 1,572,864 letters plus 12 bytes of JSON: above the 1 MiB record limit, below the 2 MiB
        // rewrite limit.
        const QByteArray body = "{\"text\": \"" + QByteArray(1536 * 1024, 'a') + "\"}";
        // A single step repeats, so both requests below get the same body.
        server->answer("GET", kPath, 200, body);
        qsizetype read = 0;
        // The decoder only records the text's length, so the test can see the whole text was read.
        const auto decode = [&read](const QJsonObject &o) { read = o.value("text").toString().size(); };
        auto rewrite = settle(client->requestDecoded(
            kPath, HTTPMethod::GET, std::nullopt, true, true, decode, AnswerKind::rewrite));
        AWAIT_OUTCOME(rewrite);
        QCOMPARE(rewrite->summary(), QStringLiteral("ok"));
        QCOMPARE(read, 1536 * 1024);
        auto record = settle(client->requestDecoded(
            kPath, HTTPMethod::GET, std::nullopt, true, true, decode, AnswerKind::record));
        AWAIT_OUTCOME(record);
        QCOMPARE(record->summary(), QStringLiteral("AnswerTooLargeError"));
        QCOMPARE(record->message(), QStringLiteral("The server's answer was too large to read (over 1 MB)."));
        // A record's kind is the record type's.
        static_assert(answerKindOf<PromptResponse>() == AnswerKind::rewrite);
        static_assert(answerKindOf<HistoryResponse>() == AnswerKind::history);
        static_assert(answerKindOf<SkillsListResponse>() == AnswerKind::list);
        static_assert(answerKindOf<User>() == AnswerKind::record);
    }

    // The product's own limits: a rewrite is capped at what a person reads, while a page of
    // history with the longest entries it may hold and a large record are still read.
    void defaultLimitsFitTheirAnswers_data()
    {
        // Uses the client's default limits; the body is the letters plus 12 bytes of JSON. The
        // rewrite rows put the default rewrite limit above 500,012 bytes and at or below 600,012.
        QTest::addColumn<AnswerKind>("kind");
        QTest::addColumn<int>("characters");
        QTest::addColumn<bool>("read");
        QTest::newRow("rewrite of 500 KB") << AnswerKind::rewrite << 500 * 1000 << true;
        QTest::newRow("rewrite of 600 KB") << AnswerKind::rewrite << 600 * 1000 << false;
        QTest::newRow("history page of 2,000,000 characters") << AnswerKind::history << 2'000'000 << true;
        QTest::newRow("list of 3 MB") << AnswerKind::list << 3'000'000 << true;
        QTest::newRow("record of 3 MB") << AnswerKind::record << 3'000'000 << true;
    }
    void defaultLimitsFitTheirAnswers()
    {
        QFETCH(AnswerKind, kind);
        QFETCH(int, characters);
        QFETCH(bool, read);
        server->answer("GET", kPath, 200, "{\"text\": \"" + QByteArray(characters, 'a') + "\"}");
        const auto decode = [](const QJsonObject &) {};
        auto o
            = settle(client->requestDecoded(kPath, HTTPMethod::GET, std::nullopt, true, true, decode, kind));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), read ? QStringLiteral("ok") : QStringLiteral("AnswerTooLargeError"));
    }

    // The URL is taken before the server is dropped, so the port is known to have been free just
    // before.
    void connectionRefusedIsTransportError()
    {
        // The message must name the port the client was given.
        const QUrl dead = server->baseUrl();
        server.reset(); // nothing listens there now
        client = std::make_unique<APIClient>(dead);
        client->setAccessToken(QStringLiteral("t"));
        auto o = start(Op::json, kPath);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("TransportError"));
        // Nothing listens on the loopback backend: the local service is not running.
        QCOMPARE(o->message(),
            QStringLiteral("The Corvelle service is not running on this computer (nothing answers at "
                           "127.0.0.1:%1). Start it with \"systemctl --user start corvelle-devbackend\", "
                           "then try again.")
                .arg(dead.port()));
    }

    // What a request that got no HTTP answer says: our words for each way, never Qt's text,
    // the host and port (no path, no query) and what to do.
    void unreachableServiceMessages_data()
    {
        // The first check calls the message function with the label "The service"; the second goes
        // through a TransportError that carries the method, a path and a query, and must give the
        // same words with the client's own service name in place of the label.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        using E = QNetworkReply;
        QTest::newRow("refused on loopback")
            << int(E::ConnectionRefusedError) << false << "http://localhost:8787"
            << "The service is not running on this computer (nothing answers "
               "at localhost:8787). Start it with \"systemctl --user start "
               "corvelle-devbackend\", then try again.";
        QTest::newRow("refused on IPv6 loopback")
            << int(E::ConnectionRefusedError) << false << "http://[::1]:9000"
            << "The service is not running on this computer (nothing answers at [::1]:9000). Start it with "
               "\"systemctl --user start corvelle-devbackend\", then try again.";
        // The packaged service's port could not be found: no port to name.
        QTest::newRow("refused, local service not found")
            << int(E::ConnectionRefusedError) << false << "http://127.0.0.1:0"
            << "The service is not running on this computer (nothing answers at 127.0.0.1). Start it with "
               "\"systemctl --user start corvelle-devbackend\", then try again.";
        QTest::newRow("closed on loopback")
            << int(E::RemoteHostClosedError) << false << "http://127.0.0.1:8787"
            << "The service at 127.0.0.1:8787 stopped before it answered. Start it with "
               "\"systemctl --user start corvelle-devbackend\", then try again.";
        QTest::newRow("refused elsewhere")
            << int(E::ConnectionRefusedError) << false << "https://api.example.com"
            << "The service at api.example.com refused the connection. Check your network, then try again.";
        QTest::newRow("unknown host")
            << int(E::HostNotFoundError) << false << "https://api.example.com"
            << "The service at api.example.com could not be found. Check your network connection.";
        QTest::newRow("certificate")
            << int(E::SslHandshakeFailedError) << false << "https://api.example.com:8443"
            << "The service at api.example.com:8443 could not be reached securely (its certificate was not "
               "accepted).";
        QTest::newRow("timed out") << int(E::OperationCanceledError) << true << "http://127.0.0.1:8787"
                                   << "The service at 127.0.0.1:8787 did not answer in time. Try again in a "
                                      "moment.";
        QTest::newRow("other") << int(E::RemoteHostClosedError) << false << "https://api.example.com"
                               << "The service at api.example.com could not be reached. Check your "
                                  "network, then try again.";
        QTest::newRow("no address")
            << int(E::UnknownNetworkError) << false << ""
            << "The service could not be reached. Check your network, then try again.";
    }
    void unreachableServiceMessages()
    {
        QFETCH(int, code);
        QFETCH(bool, timedOut);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(unreachableServiceMessage(
                     QNetworkReply::NetworkError(code), timedOut, QUrl(url), QStringLiteral("The service")),
            expected);
        // The same through the client's error, with a path and a query that never show.
        if (!url.isEmpty()) {
            // The path and query hold a token; the expected text has neither, so neither may leak
            // into the message.
            const TransportError error(QNetworkReply::NetworkError(code), QStringLiteral("Qt's own words"),
                timedOut, QStringLiteral("POST"), QStringLiteral("/api/v1/x?token=secret"),
                QUrl(url + QStringLiteral("/api/v1/x?token=secret")));
            QString ours = expected;
            // Only the label differs between the two texts.
            ours.replace(QStringLiteral("The service"), QStringLiteral("The Corvelle service"));
            QCOMPARE(error.message(), ours);
        }
    }

    // Binary data holding CR LF and dashes, and an empty file that must still give a well-formed
    // part.
    void multipartBody_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("binary with CR LF and dashes") << kAudioBytes << "recording 1.m4a";
        QTest::newRow("empty file") << QByteArray() << "empty.m4a";
    }
    void multipartBody()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, fileName);
        const QString path = dir.filePath(fileName);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
        f.close();
        const QByteArray boundary = "0F8FAD5B-D9CB-469F-A165-70867728950E";
        // A fixed boundary makes the whole body predictable for the byte-for-byte compare.
        client->setBoundarySource([boundary] { return QString::fromLatin1(boundary); });
        server->script(kPath, { { 200, kOkBody } });

        auto o = settle(client->uploadAudio(kPath, path));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        QCOMPARE(server->received.size(), 1);
        const ReceivedRequest &r = server->received.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.header("Content-Type"), "multipart/form-data; boundary=" + boundary);
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(r.body, expectedMultipart(boundary, fileName.toUtf8(), data));
        // Exactly the opening and closing boundaries: nothing from the data repeats it.
        QCOMPARE(r.body.count(boundary), 2);
        QVERIFY(r.body.endsWith("--\r\n"));
        QVERIFY(QFile::exists(path)); // the caller removes the recording, not the upload
    }

    // Four hyphen-separated groups of uppercase hex digits in 8-4-4-4-12 layout, and two calls
    // differ.
    void randomBoundaryIsUpperCaseUuid()
    {
        const QRegularExpression form(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        const QString a = APIClient::randomBoundary();
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != APIClient::randomBoundary());
    }

    void uploadRetryRebuildsBody()
    {
        // Two boundaries, one per attempt; a third call would take from an empty list.
        QStringList boundaries = { QStringLiteral("11111111-1111-4111-8111-111111111111"),
            QStringLiteral("22222222-2222-4222-8222-222222222222") };
        client->setBoundarySource([&boundaries] { return boundaries.takeFirst(); });
        // The recording changes while the session is refreshed: the second attempt must send
        // what the file holds then.
        refresh->during = [this] {
            QFile f(audioPath);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("second take");
        };
        server->script(kPath, { { 401, {} }, { 200, kOkBody } });
        auto o = settle(client->uploadAudio(kPath, audioPath));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        QCOMPARE(server->received.size(), 2);
        const ReceivedRequest &second = server->received.at(1);
        QCOMPARE(second.header("Content-Type"),
            QByteArray("multipart/form-data; boundary=22222222-2222-4222-8222-222222222222"));
        QCOMPARE(second.body,
            expectedMultipart("22222222-2222-4222-8222-222222222222", "recording 1.m4a", "second take"));
        // The first attempt used the first boundary, so the second body was built anew, not
        // resent.
        QVERIFY(server->received.at(0).body.contains("11111111-1111-4111-8111-111111111111"));
    }

    // Without a token the request ends at the sign-in check before the file is read.
    void uploadMissingFile_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QString>("expected");
        QTest::newRow("token held") << std::optional<QString>("t") << "FileReadError";
        QTest::newRow("no token: the token is tested first")
            << std::optional<QString>() << "Please sign in to continue";
    }
    void uploadMissingFile()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(QString, expected);
        client->setAccessToken(token);
        server->script(kPath, { { 200, kOkBody } });
        auto o = settle(client->uploadAudio(kPath, dir.filePath(QStringLiteral("missing.m4a"))));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
        // Neither failure sends anything.
        QVERIFY(server->received.isEmpty());
    }

    // Segments holding reserved characters, a percent sign and non-ASCII letters, paired with
    // searches of the same kinds.
    void encodedPathsReachTheServerIntact_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("search");
        QTest::newRow("R&D") << "R&D"
                             << "R&D";
        QTest::newRow("c++") << "c++"
                             << "c++";
        QTest::newRow("a b") << "a b"
                             << "a b";
        QTest::newRow("#x") << "#x"
                            << "#x";
        QTest::newRow("slash and query") << "a/b?c=1"
                                         << "x=1&y=2";
        QTest::newRow("percent") << "100%25"
                                 << "50%";
        QTest::newRow("unicode") << "résumé"
                                 << "naïve ü";
    }
    void encodedPathsReachTheServerIntact()
    {
        QFETCH(QString, segment);
        QFETCH(QString, search);
        const QString path = apiPath(QStringLiteral("/api/v1/skills"), { segment },
            { { QStringLiteral("limit"), QStringLiteral("50") }, { QStringLiteral("search"), search } });
        // Scripted by the decoded path, so the match only works if the segment arrives intact.
        server->script(QStringLiteral("/api/v1/skills/") + segment, { { 204, {} } });
        auto o = start(Op::noContent, path);
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        QCOMPARE(server->received.size(), 1);
        const ReceivedRequest &r = server->received.first();
        // One segment after the fixed ones, whatever the slug holds.
        QCOMPARE(r.encodedPath.count(QLatin1Char('/')), 4);
        // "100%25" decodes back to itself, so the '%' must have been encoded too.
        QCOMPARE(r.decodedPath, QStringLiteral("/api/v1/skills/") + segment);
        const auto items = r.query.queryItems(QUrl::FullyDecoded);
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0), qMakePair(QStringLiteral("limit"), QStringLiteral("50")));
        // The two query items come back decoded and in the order given.
        QCOMPARE(items.at(1), qMakePair(QStringLiteral("search"), search));
    }

    // The token and the query's words must stay out of every console line and every error message
    // and description. The refreshed token is the same secret, and three failures are collected: a
    // time-out after a refresh, a 500 to a POST whose body holds a secret, and a refused
    // connection.
    void secretsStayOutOfLinesAndErrors()
    {
        const QString token = QStringLiteral("tok-SECRET-123");
        const QString path = apiPath(QStringLiteral("/api/v1/usage/history"), {},
            { { QStringLiteral("search"), QStringLiteral("private words") } });
        ConsoleCapture console(ConsoleCapture::Lines::everything);
        client->setAccessToken(token);
        client->setTimeouts({ 200ms, 200ms, 20s });
        refresh->newToken = token;
        QStringList texts;
        // Gathers both texts each outcome can show.
        auto collect = [&](const auto &o) { texts << o->message() << o->description(); };

        // The 401 forces a refresh and the hang a time-out, so refresh and time-out texts are both
        // checked.
        server->script(QStringLiteral("/api/v1/usage/history"), { { 401, {} }, { .hang = true } });
        auto timedOut = start(Op::json, path);
        AWAIT_OUTCOME(timedOut);
        collect(timedOut);

        server->script(QStringLiteral("/api/v1/usage/history"), { { 500, {} } });
        auto failed = settle(client->request<DeleteResponse>(
            path, HTTPMethod::POST, QJsonObject { { "text", "body-SECRET" } }));
        AWAIT_OUTCOME(failed);
        collect(failed);

        const QUrl dead = server->baseUrl();
        // Nothing listens at the old address now, so the offline client is refused.
        server.reset();
        APIClient offline(dead);
        offline.setAccessToken(token);
        auto refused = settle(dropValue(offline.request<DeleteResponse>(path, HTTPMethod::GET)));
        AWAIT_OUTCOME(refused);
        collect(refused);

        // Without any lines the check below would pass trivially.
        QVERIFY(!console.lines.isEmpty());
        for (const QString &text : texts + console.lines) {
            QVERIFY2(!text.contains(QStringLiteral("SECRET")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("private")), qPrintable(text));
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
