/*
 * Runs PromptService through a real APIClient against a local ScriptedServer. For each operation
 * it checks the method, encoded path, bearer header and JSON body that go on the wire, and the
 * field read back from the answer. init builds a fresh server, client, settings store, fake clock,
 * AppState and service for every row; AppState holds the general-instructions switch that the
 * service reads. Coroutines are run through settle and AWAIT_OUTCOME, and each outcome carries
 * either a value or an error summary. Further cases check when the switch is read, that client
 * errors pass through unchanged, that oversized rewrites are refused and that skill keys naming no
 * resource never reach the server.
 */
#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"

#include "outcome.h"
#include "scriptedserver.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Canned answers in the server's snake_case shape. Each one holds every field its record requires,
// so a row fails only if the service reads the wrong field.
const QByteArray kPromptAnswer
    = R"({"original_text": "make it better", "improved_text": "Make it better, please.",
    "skill_used": "code-review", "skill_name": "Code Review", "tokens_used": 42, "target_model": null})";
const QByteArray kSkillAnswer = R"({"id": "s1", "name": "Code Review", "slug": "code-review",
    "description": "d", "category": "dev", "is_active": true, "content": "c", "author": "a", "version": "1",
    "created_at": "2026-01-01", "updated_at": "2026-01-02"})";
const QByteArray kAnalysisAnswer = R"({"categories": [{"id": "lang", "name": "Language", "question": "Which?",
    "type": "select", "options": ["C++", "Go"]}], "skill_detected": "code-review", "skill_name": "Code Review",
    "is_continuation": true})";
const QByteArray kProfileAnswer = R"({"id": "u1", "email": "a@b.c", "full_name": "Ann"})";
const QByteArray kTranscriptAnswer = R"({"text": "hello", "duration_seconds": 2.5})";

// One entry per call variant. The None and Both pairs separate optional arguments that are left
// out from ones that are sent.
enum class Op {
    generateAuto,
    generateChosen,
    withContextNone,
    withContextAnswers,
    analyzeNone,
    analyzeBoth,
    getSkill,
    createSkill,
    updateSkill,
    updateProfileNone,
    updateProfileBoth,
    transcribe,
};

// Runs one operation and reduces its record to a line the table can compare.
QCoro::Task<QString> runOp(PromptService *service, Op op, QString audioPath)
{
    switch (op) {
    // Leading spaces and the trailing newline stay in the text, so the table can show the text is
    // sent untrimmed.
    case Op::generateAuto:
        co_return (co_await service->generate(QStringLiteral("  make it better\n"), QStringLiteral("auto"),
                       QStringLiteral("general")))
            .improvedText;
    case Op::generateChosen:
        co_return (co_await service->generate(QStringLiteral("make it better"), QStringLiteral("code-review"),
                       QStringLiteral("gpt-4o")))
            .skillName;
    case Op::withContextNone:
        co_return (co_await service->generateWithContext(QStringLiteral("t"), {}, QStringLiteral("auto"),
                       QStringLiteral("general"), std::nullopt))
            .improvedText;
    case Op::withContextAnswers: {
        QMap<QString, QString> answers;
        answers.insert(QStringLiteral("lang"), QStringLiteral("C++"));
        // The empty tone answer is expected in the request body as "tone": "", not dropped.
        answers.insert(QStringLiteral("tone"), QString());
        co_return (co_await service->generateWithContext(QStringLiteral("t"), answers,
                       QStringLiteral("code-review"), QStringLiteral("general"), false))
            .improvedText;
    }
    case Op::analyzeNone: {
        const auto r = co_await service->analyzeContext(QStringLiteral("t"), std::nullopt, std::nullopt);
        // value(0) returns a default category when the list is empty, so this yields an empty id
        // rather than reading out of range.
        co_return r.categories.value(0).id + QLatin1Char(' ') + r.skillName;
    }
    case Op::analyzeBoth: {
        const auto r = co_await service->analyzeContext(
            QStringLiteral("t"), QStringLiteral("auto"), QStringLiteral("general"));
        // kAnalysisAnswer has is_continuation true, which gives "1".
        co_return QString::number(r.isContinuation);
    }
    case Op::getSkill:
        // The slash and question mark must both be encoded inside one segment, giving
        // team%2Freview%3Fx.
        co_return (co_await service->getSkill(QStringLiteral("team/review?x"))).slug;
    case Op::createSkill: {
        SkillCreateRequest request;
        request.name = QStringLiteral("Code Review");
        request.slug = QStringLiteral("code-review");
        request.description = QStringLiteral("d");
        request.category = QStringLiteral("dev");
        request.isActive = true;
        request.content = QStringLiteral("c");
        co_return (co_await service->createSkill(request)).id;
    }
    case Op::updateSkill: {
        SkillUpdateRequest request;
        request.name = QStringLiteral("Renamed");
        request.isActive = false;
        co_return (co_await service->updateSkill(QStringLiteral("code review"), request)).name;
    }
    case Op::updateProfileNone:
        co_return (co_await service->updateProfile(std::nullopt, std::nullopt)).email;
    case Op::updateProfileBoth:
        // An empty string, rather than nullopt, is passed for the instructions so that
        // user_instructions goes out as "".
        co_return *(co_await service->updateProfile(QStringLiteral("Ann"), QString())).fullName;
    case Op::transcribe:
        co_return (co_await service->transcribeAudio(audioPath)).text;
    }
    // Reached only for a value outside the enum.
    co_return QString();
}

// Text that is not a JSON object gives an empty object. Comparing parsed objects ignores key order
// and whitespace.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Returns true only for an InvalidPathError. A null pointer or any other exception gives false.
bool isInvalidPath(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const InvalidPathError &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

// Registers Op so that QTest::addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Op)

class TestPromptService : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<MemorySettingsStore> settings;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<AppState> state;
    std::unique_ptr<PromptService> service;
    QTemporaryDir dir;
    QString audioPath;

private slots:
    // Qt Test calls init before every row, so each case starts with an empty request record and
    // default state. The audio file holds three bytes, so the upload has content to send.
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        QVERIFY(server->port() != 0);
        client = std::make_unique<APIClient>(server->baseUrl());
        client->setAccessToken(QStringLiteral("token-1"));
        settings = std::make_unique<MemorySettingsStore>();
        clock = std::make_unique<FakeClock>();
        state = std::make_unique<AppState>(settings.get(), clock.get());
        service = std::make_unique<PromptService>(client.get(), state.get());
        QVERIFY(dir.isValid());
        audioPath = dir.filePath(QStringLiteral("voice.m4a"));
        QFile f(audioPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("AAC");
    }

    // Teardown runs in dependency order: the service before the state and client it points to, and
    // the client before the server it talks to.
    void cleanup()
    {
        service.reset();
        state.reset();
        client.reset();
        server.reset();
    }

    // What goes on the wire for each operation, and that its answer is read.
    void operations_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<bool>("instructionsOn");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("encodedPath");
        QTest::addColumn<QByteArray>("body"); // empty: no JSON body checked
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("result");

        // With auto and general, skill_slug and target_model are left out and auto_detect is true;
        // the switch being on gives skip_instructions false.
        QTest::newRow("generate auto/general: no slug, no model, untrimmed text")
            << Op::generateAuto << true << QByteArray("POST") << "/api/v1/prompts/generate"
            << QByteArray(R"({"text": "  make it better\n", "auto_detect": true, "stream": false,
                              "skip_instructions": false})")
            << kPromptAnswer << "Make it better, please.";
        QTest::newRow("generate chosen, instructions off")
            << Op::generateChosen << false << QByteArray("POST") << "/api/v1/prompts/generate"
            << QByteArray(R"({"text": "make it better", "skill_slug": "code-review", "auto_detect": false,
                              "stream": false, "target_model": "gpt-4o", "skip_instructions": true})")
            << kPromptAnswer << "Code Review";
        QTest::newRow("with context, no answers, no continuation")
            << Op::withContextNone << true << QByteArray("POST") << "/api/v1/prompts/generatewithcontext"
            << QByteArray(R"({"text": "t", "context_values": {}, "auto_detect": true, "stream": false,
                              "skip_instructions": false})")
            << kPromptAnswer << "Make it better, please.";
        QTest::newRow("with context, answers as given, continuation false")
            << Op::withContextAnswers << true << QByteArray("POST") << "/api/v1/prompts/generatewithcontext"
            << QByteArray(R"({"text": "t", "context_values": {"lang": "C++", "tone": ""},
                              "skill_slug": "code-review", "auto_detect": false, "stream": false,
                              "skip_instructions": false, "is_continuation": false})")
            << kPromptAnswer << "Make it better, please.";
        QTest::newRow("analyze with nothing chosen")
            << Op::analyzeNone << true << QByteArray("POST") << "/api/v1/prompts/analyze-context"
            << QByteArray(R"({"text": "t"})") << kAnalysisAnswer << "lang Code Review";
        QTest::newRow("analyze sends what it is given")
            << Op::analyzeBoth << true << QByteArray("POST") << "/api/v1/prompts/analyze-context"
            << QByteArray(R"({"text": "t", "skill_slug": "auto", "target_model": "general"})")
            << kAnalysisAnswer << "1";
        QTest::newRow("get skill: key is one encoded segment")
            << Op::getSkill << true << QByteArray("GET") << "/api/v1/skills/team%2Freview%3Fx" << QByteArray()
            << kSkillAnswer << "code-review";
        QTest::newRow("create skill")
            << Op::createSkill << true << QByteArray("POST") << "/api/v1/skills"
            << QByteArray(R"({"name": "Code Review", "slug": "code-review", "description": "d",
                              "category": "dev", "is_active": true, "content": "c"})")
            << kSkillAnswer << "s1";
        QTest::newRow("update skill")
            << Op::updateSkill << true << QByteArray("PUT") << "/api/v1/skills/code%20review"
            << QByteArray(R"({"name": "Renamed", "is_active": false})") << kSkillAnswer << "Code Review";
        QTest::newRow("update profile with nothing")
            << Op::updateProfileNone << true << QByteArray("PATCH") << "/api/v1/profile" << QByteArray("{}")
            << kProfileAnswer << "a@b.c";
        QTest::newRow("update profile, empty instructions are sent")
            << Op::updateProfileBoth << true << QByteArray("PATCH") << "/api/v1/profile"
            << QByteArray(R"({"full_name": "Ann", "user_instructions": ""})") << kProfileAnswer << "Ann";
        QTest::newRow("transcribe uploads the file")
            << Op::transcribe << true << QByteArray("POST") << "/api/v1/audio/transcribe" << QByteArray()
            << kTranscriptAnswer << "hello";
    }
    void operations()
    {
        QFETCH(Op, op);
        QFETCH(bool, instructionsOn);
        QFETCH(QByteArray, method);
        QFETCH(QString, encodedPath);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, answer);
        QFETCH(QString, result);

        state->setGeneralInstructionsEnabled(instructionsOn);
        // The server is scripted by the decoded path, while the recorded request is compared in
        // encoded form. This shows the encoding is done by the client.
        server->script(QUrl::fromPercentEncoding(encodedPath.toUtf8()), { { 200, answer } });
        auto o = settle(runOp(service.get(), op, audioPath));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        QCOMPARE(*o->value, result);

        QCOMPARE(server->received.size(), 1);
        const ReceivedRequest &r = server->received.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.encodedPath, encodedPath);
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer token-1"));
        // Bodies are compared as parsed objects. Rows without a body, the GET and the multipart
        // upload, skip this check.
        if (!body.isEmpty())
            QCOMPARE(json(r.body), json(body));
        // The upload is multipart, so only its content type prefix is checked, not its body.
        if (op == Op::transcribe)
            QVERIFY(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
    }

    // The switch is read when the request is built: a change during the request is not seen.
    void instructionsReadAtBuildTime()
    {
        server->script(
            QStringLiteral("/api/v1/prompts/generate"), { { 200, kPromptAnswer, "application/json", 200 } });
        // The switch is off when the call starts and is turned on before the outcome is awaited.
        // The sent body must still carry skip_instructions true.
        state->setGeneralInstructionsEnabled(false);
        auto o = settle(runOp(service.get(), Op::generateAuto, audioPath));
        state->setGeneralInstructionsEnabled(true);
        AWAIT_OUTCOME(o);
        QCOMPARE(
            json(server->received.first().body).value(QStringLiteral("skip_instructions")).toBool(), true);
    }

    // Failures reach the caller as the client raised them; nothing is caught or rewritten.
    void errorsPassThrough_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("server detail")
            << Op::generateAuto << 500 << QByteArray(R"({"detail": "Quota exceeded"})") << "Quota exceeded";
        QTest::newRow("not found") << Op::getSkill << 404 << QByteArray() << "Resource not found";
        // A 200 answer that lacks required fields surfaces as a DecodingError.
        QTest::newRow("unreadable answer")
            << Op::analyzeNone << 200 << QByteArray(R"({"categories": []})") << "DecodingError";
        // A 422 whose detail is a list rather than text falls back to the generic status text.
        QTest::newRow("profile 422") << Op::updateProfileNone << 422 << QByteArray(R"({"detail": []})")
                                     << "Unknown error: 422";
    }
    void errorsPassThrough()
    {
        QFETCH(Op, op);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        // Every path an op in this table can hit gets the same failure, so one loop serves every
        // row. The skill path is given in decoded form.
        for (const QString &path :
            { QStringLiteral("/api/v1/prompts/generate"), QStringLiteral("/api/v1/skills/team/review?x"),
                QStringLiteral("/api/v1/prompts/analyze-context"), QStringLiteral("/api/v1/profile") })
            server->script(path, { { status, answer } });
        auto o = settle(runOp(service.get(), op, audioPath));
        AWAIT_OUTCOME(o);
        QCOMPARE(o->summary(), expected);
    }

    // A rewrite is text a person reads: one of a few hundred KB is read, a larger one is refused
    // with the reason (as it comes, so it never freezes the interface or reaches the clipboard).
    void rewriteSizeIsCapped_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<int>("improvedBytes");
        QTest::addColumn<QString>("message"); // empty: read
        const QString tooLarge = QStringLiteral("The server's answer was too large to read (over 512 KB).");
        // 400 * 1024 = 409,600 characters stays under the cap. The next row's text alone reaches
        // 512 * 1024 = 524,288 characters and is refused.
        QTest::newRow("a long rewrite is read") << Op::generateAuto << 400 * 1024 << QString();
        QTest::newRow("just over the cap") << Op::generateAuto << 512 * 1024 << tooLarge;
        QTest::newRow("15 MB rewrite") << Op::generateAuto << 15'000'000 << tooLarge;
        QTest::newRow("15 MB rewrite with context") << Op::withContextNone << 15'000'000 << tooLarge;
    }
    void rewriteSizeIsCapped()
    {
        QFETCH(Op, op);
        QFETCH(int, improvedBytes);
        QFETCH(QString, message);
        // The improved_text is improvedBytes ASCII letters, so its character count and byte count
        // agree.
        const QByteArray answer = QJsonDocument(
            QJsonObject { { "original_text", "t" }, { "improved_text", QString(improvedBytes, u'a') },
                { "skill_used", "auto" }, { "skill_name", "Auto" },
                { "tokens_used",
                    3 } }).toJson(QJsonDocument::Compact);
        // Both generate paths get the same answer, so the plain row and the with-context row share
        // one setup.
        for (const QString &path : { QStringLiteral("/api/v1/prompts/generate"),
                 QStringLiteral("/api/v1/prompts/generatewithcontext") })
            server->script(path, { { 200, answer } });
        auto o = settle(runOp(service.get(), op, audioPath));
        AWAIT_OUTCOME(o);
        if (message.isEmpty()) {
            QCOMPARE(o->summary(), QStringLiteral("ok"));
            // The full length must come back, so a read answer is never cut short.
            QCOMPARE(o->value->size(), improvedBytes);
        } else {
            QCOMPARE(o->summary(), QStringLiteral("AnswerTooLargeError"));
            QCOMPARE(o->message(), message);
        }
    }

    // Keys that are empty, "." or ".." would not name a single path segment.
    void skillKeyThatNamesNoResourceIsRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
    }
    void skillKeyThatNamesNoResourceIsRefused()
    {
        QFETCH(QString, key);
        auto o = settle(service->getSkill(key));
        AWAIT_OUTCOME(o);
        QVERIFY(isInvalidPath(o->error));
        auto u = settle(service->updateSkill(key, SkillUpdateRequest {}));
        AWAIT_OUTCOME(u);
        QVERIFY(isInvalidPath(u->error));
        // Both calls fail while building the path, so the server records nothing.
        QCOMPARE(server->received.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPromptService)
#include "tst_promptservice.moc"
