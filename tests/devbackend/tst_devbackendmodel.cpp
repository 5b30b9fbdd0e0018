// The development backend with a language model behind it: a stand-in OpenAI-compatible server
// on loopback answers what the backend asks, and the backend's answers keep the client's shapes.
#include "devbackendprocess.h"
#include "fakemodelserver.h"
#include "mpeg4sample.h"
#include "stepceiling.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/promptservice.h"
#include "core/records.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

// Runs the development backend as a child process pointed at a FakeModelServer on loopback, and
// checks what it sends to the model and what it answers. initTestCase starts one backend shared by
// most tests. init resets it, clears the model's queue and issues a fresh access token. cleanup
// prints the backend's console when a test fails. Each test queues the model's answers before
// making the backend requests that use them, so answers are used in the order the requests reach
// the model. The recorded requests and the backend's replies, history and console are then
// compared with what the client expects. This key is put in the backend's environment, and tests
// check both that it reaches the model's Authorization header and that it never appears on the
// console or stderr.
const QByteArray kKey = "sk-test-7f3a9c1e5b2d4068a1c3e5f7091b2d4f";
// The writing skill's own words, and a prompt that picks it without answering its questions.
const QString kWritingSkill = QStringLiteral("You are a skilled writer and editor.");
const QString kPrompt = QStringLiteral("Write an e-mail to the team about moving the release to next month "
                                       "because the installer is not ready yet");

// Starts from the test's own environment so the child process still finds its libraries and paths,
// then adds the model key under the variable the backend reads.
QProcessEnvironment withKey()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CORVELLE_MODEL_API_KEY", QString::fromLatin1(kKey));
    return env;
}

// Arguments shared by every backend here. The 3 s model timeout is what the "within 3 s" error and
// the 6000 ms delays in the slow cases are measured against.
QStringList modelArgs(const QString &url)
{
    return { "--model-url", url, "--model", "test-rewriter", "--transcription-model", "test-whisper",
        "--model-timeout", "3" };
}

// A plain rewrite request. auto_detect lets the backend choose the skill, which the tests expect
// to be "writing" for kPrompt, and skip_instructions false keeps the profile's instructions in
// play.
QJsonObject generateBody(const QString &text)
{
    return { { "text", text }, { "auto_detect", true }, { "stream", false }, { "skip_instructions", false } };
}

// Returns an empty string only when the status is 2xx and the body, with its snake_case keys
// converted, parses as the client's type T. Otherwise it returns the status and body, or the parse
// error, so QVERIFY2 can show why the reply broke the client's shape.
template <class T> QString readError(const DevHttpReply &reply)
{
    if (reply.status < 200 || reply.status > 299)
        return QStringLiteral("status %1: %2").arg(reply.status).arg(QString::fromUtf8(reply.body));
    try {
        T::fromJson(convertKeysFromSnakeCase(reply.json()));
        return {};
    } catch (const CorvelleError &e) {
        return e.message();
    }
}

// Collects each category's "id" in order. A category without an id gives an empty string rather
// than being skipped, so a comparison with the expected list still catches it.
QStringList ids(const QJsonArray &categories)
{
    QStringList out;
    for (const QJsonValue &c : categories)
        out.append(c.toObject().value("id").toString());
    return out;
}

// Sends a one-part multipart upload with boundary XYZ holding a 2.5 s MPEG-4 audio sample, signed
// in as token. The voice test checks that this duration comes back in duration_seconds.
DevHttpReply upload(DevBackendProcess &b, const QString &token)
{
    const QByteArray body = "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.m4a\"\r\n"
                            "Content-Type: audio/m4a\r\n\r\n"
        + mpeg4sample::audioFile(2.5) + "\r\n--XYZ--\r\n";
    return b.send("POST", "/api/v1/audio/transcribe", body,
        { { "Content-Type", "multipart/form-data; boundary=XYZ" },
            { "Authorization", "Bearer " + token.toUtf8() } });
}

// The application's own client of the backend, signed in as `token`.
struct SignedInClient
{
    // The members are set up in the order they are declared, so clock, settings and api exist
    // before state and prompts take their addresses. Moving the pointer-taking members above them
    // would hand out pointers to members not yet constructed.
    SignedInClient(const QUrl &baseUrl, const QString &token)
        : api(baseUrl)
    {
        api.setAccessToken(token);
    }
    FakeClock clock;
    MemorySettingsStore settings;
    APIClient api;
    AppState state { &settings, &clock, &api };
    PromptService prompts { &api, &state };
};

// What the client makes of a generation: the improved text, or the message it shows.
QCoro::Task<QString> clientOutcome(PromptService *prompts, QString text, CancelHandle cancel = {})
{
    // Turns each way a generation can end into one comparable string. A cancel is caught before
    // any other CorvelleError so it gets its own "cancelled" outcome; any other uncaught exception
    // still leaves the coroutine.
    try {
        const QString skill = QStringLiteral("auto");
        const QString model = QStringLiteral("general");
        const PromptResponse response = co_await prompts->generate(text, skill, model, cancel);
        co_return "improved: " + response.improvedText;
    } catch (const RequestCancelledError &) {
        co_return QStringLiteral("cancelled");
    } catch (const CorvelleError &e) {
        co_return "error: " + e.message();
    }
}

} // namespace

// Tests the development backend's model-backed routes: rewrites, context questions, transcription,
// provider faults, cancellation, the client leaving mid-request, option checks and keeping the key
// off the console. All tests use one FakeModelServer, and all but three use one shared backend
// process.
class TestDevBackendModel : public QObject
{
    Q_OBJECT

private:
    // Shared by the shared backend's tests and emptied in init, so queued answers and recorded
    // requests never leak from one test into the next.
    FakeModelServer m_model;
    // Created in initTestCase and released in cleanupTestCase, so the shared process lives for the
    // whole run, not for each test.
    std::unique_ptr<DevBackendProcess> m_backend;
    QString m_token;
    qsizetype m_consoleMark = 0; // where the current test's console lines start
    // Dereferences without a check, so it is only usable between initTestCase and cleanupTestCase.
    DevBackendProcess &b() { return *m_backend; }

    // What the backend wrote to its console during the current test, a line each.
    QList<QByteArray> consoleLines() { return b().consoleText().mid(m_consoleMark).split('\n'); }

    // Counts the signed-in user's history entries, which is how the tests show whether a
    // generation was kept.
    int historySize()
    {
        return b().api("GET", "/api/v1/usage/history", {}, m_token).json().value("history").toArray().size();
    }

private slots:
    // Starts the shared backend against the model server's URL with the key in its environment,
    // and stops the whole run if it does not report ready, printing its error.
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>(modelArgs(m_model.baseUrl()), 10000, withKey(), true);
        QVERIFY2(b().isReady(), qPrintable(b().errorString()));
    }

    void init()
    {
        // The mark is taken before the reset, so console lines written by the reset count as this
        // test's.
        m_consoleMark = b().consoleText().size();
        QVERIFY(b().reset());
        m_model.clear();
        // A new token is needed after each reset, and an empty one would make every later request
        // fail for reasons unrelated to the test.
        m_token = b().accessTokenFor("model@example.com");
        QVERIFY(!m_token.isEmpty());
    }

    void cleanup()
    {
        // The console is printed only from this test's mark, so a failure shows just the lines it
        // caused.
        if (QTest::currentTestFailed())
            qInfo("backend console:\n%s", b().consoleText().mid(m_consoleMark).constData());
    }

    void cleanupTestCase() { m_backend.reset(); }

    // The skill's content is the system prompt; the text, the target model, the answers and
    // the instructions go into the user's message; the model's answer and token count come back
    // and are kept in history.
    void rewritesComeFromTheModel()
    {
        // The leading spaces, embedded line break and trailing spaces let the endsWith check below
        // prove that the instructions reach the model untrimmed.
        const QString instructions = QStringLiteral("  Always answer in British English.\n- no emoji  ");
        QCOMPARE(
            b().api("PATCH", "/api/v1/profile", { { "user_instructions", instructions } }, m_token).status,
            200);
        // One answer reporting 321 tokens, used by the first generate. The same number must come
        // back in tokens_used and in history.
        m_model.enqueue(FakeModelServer::chat("Draft a short e-mail to the team.", 321));
        QJsonObject body = generateBody(kPrompt);
        // Sent in lower case; the user message is expected to name it as "GPT-4o".
        body.insert("target_model", "gpt-4o");
        const DevHttpReply r = b().api("POST", "/api/v1/prompts/generate", body, m_token);
        QCOMPARE(r.status, 200);
        QVERIFY2(readError<PromptResponse>(r).isEmpty(), qPrintable(readError<PromptResponse>(r)));
        QCOMPARE(r.json().value("improved_text").toString(), QString("Draft a short e-mail to the team."));
        QCOMPARE(r.json().value("tokens_used").toInteger(), 321);
        QCOMPARE(r.json().value("skill_used").toString(), QString("writing"));

        QCOMPARE(m_model.requests().size(), 1);
        const FakeModelServer::Request &sent = m_model.requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(sent.headers.value("authorization"), "Bearer " + kKey);
        QCOMPARE(sent.json().value("model").toString(), QString("test-rewriter"));
        // toBool(true) makes a missing "stream" field fail the check instead of passing as false.
        QCOMPARE(sent.json().value("stream").toBool(true), false);
        QVERIFY(sent.message("system").contains(kWritingSkill));
        const QString user = sent.message("user");
        QVERIFY(user.contains(kPrompt));
        QVERIFY(user.contains("GPT-4o"));
        QVERIFY(user.endsWith(instructions)); // appended as the client sent them

        // History holds only this one entry at this point, so first() is the generation just made.
        const QJsonObject entry = b().api("GET", "/api/v1/usage/history", {}, m_token)
                                      .json()
                                      .value("history")
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(entry.value("output_text").toString(), QString("Draft a short e-mail to the team."));
        QCOMPARE(entry.value("tokens_used").toInteger(), 321);

        // With context: the answers by their question's name, no instructions when skipped.
        QJsonObject withContext = generateBody(kPrompt);
        // The keys are the questions' ids. The model is expected to see them as labels, so
        // "my_note" appears as "My note".
        withContext.insert(
            "context_values", QJsonObject { { "audience", "Customers" }, { "my_note", "Keep it calm" } });
        // With skip_instructions set, the British English instruction saved in the profile above
        // must not reach the model.
        withContext.insert("skip_instructions", true);
        withContext.insert("is_continuation", true);
        const DevHttpReply c = b().api("POST", "/api/v1/prompts/generatewithcontext", withContext, m_token);
        QCOMPARE(c.status, 200);
        QVERIFY2(readError<PromptResponse>(c).isEmpty(), qPrintable(readError<PromptResponse>(c)));
        const QString second = m_model.requests().last().message("user");
        QVERIFY(second.contains("- Audience: Customers"));
        QVERIFY(second.contains("- My note: Keep it calm"));
        QVERIFY(second.contains("continues the previous request"));
        QVERIFY(!second.contains("British English"));
        // Both the plain and the with-context generation are kept.
        QCOMPARE(historySize(), 2);
    }

    // A token count that does not read (negative, fractional, a sum beyond 64 bits) gives way
    // to the estimate, never to a negative or made-up count.
    void tokenCountsAreChecked_data()
    {
        // Each row gives the usage object the model reports and the count the backend should
        // answer with.
        QTest::addColumn<QByteArray>("usage");
        // The estimate depends on kPrompt and the answer, so rows expect -1 and the test works out
        // the number.
        QTest::addColumn<qint64>("expected"); // -1: the estimate
        QTest::newRow("total") << QByteArray(R"({"total_tokens": 30})") << qint64(30);
        // With no total, the two parts are added: 10 + 20 = 30.
        QTest::newRow("sum") << QByteArray(R"({"prompt_tokens": 10, "completion_tokens": 20})") << qint64(30);
        QTest::newRow("negative total") << QByteArray(R"({"total_tokens": -5})") << qint64(-1);
        QTest::newRow("fractional total") << QByteArray(R"({"total_tokens": 2.5})") << qint64(-1);
        QTest::newRow("negative part")
            << QByteArray(R"({"prompt_tokens": -10, "completion_tokens": 20})") << qint64(-1);
        // 9223372036854775807 is the largest qint64, so adding 1 cannot be held in 64 bits and the
        // backend must fall back to the estimate.
        QTest::newRow("sum beyond 64 bits")
            << QByteArray(R"({"prompt_tokens": 9223372036854775807, "completion_tokens": 1})") << qint64(-1);
    }
    void tokenCountsAreChecked()
    {
        QFETCH(QByteArray, usage);
        QFETCH(qint64, expected);
        const QString answer = QStringLiteral("Draft a short e-mail to the team.");
        const QJsonObject o { { "choices",
                                  QJsonArray { QJsonObject { { "message",
                                      QJsonObject { { "role", "assistant" }, { "content", answer } } } } } },
            { "usage", QJsonDocument::fromJson(usage).object() } };
        // Built by hand rather than with FakeModelServer::chat so the usage object can hold any of
        // the rows' values.
        m_model.enqueue(FakeModelServer::Answer { 200, QJsonDocument(o).toJson(QJsonDocument::Compact) });
        const DevHttpReply r = b().api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), m_token);
        QCOMPARE(r.status, 200);
        // Four characters a token, as the backend estimates.
        const qint64 estimate = (kPrompt.size() + answer.size() + 3) / 4;
        // The default of -2 matches neither the estimate nor any expected count, so a missing
        // tokens_used fails.
        QCOMPARE(r.json().value("tokens_used").toInteger(-2), expected < 0 ? estimate : expected);
    }

    // The model is asked for the skill's questions as JSON; what it answers is checked, and
    // anything malformed gives way to the skill's own questions, never to an error.
    void contextQuestionsComeFromTheModel_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("expected");
        // The skill's own question ids for kPrompt. They are the expected answer whenever the
        // model's reply is rejected.
        const QStringList fixed { "audience", "tone" }; // the writing skill's, for this prompt
        const QString valid
            = R"({"categories":[{"id":"deadline","name":"Deadline","question":"When is the new date?",)"
              R"("type":"text"},{"id":"tone","name":"Tone","question":"Which tone?","type":"select",)"
              R"("options":["Formal","Friendly"]}]})";
        QTest::newRow("valid") << valid << QStringList { "deadline", "tone" };
        // A valid object wrapped in a Markdown code fence is still accepted.
        QTest::newRow("in a Markdown fence")
            << "```json\n" + valid + "\n```" << QStringList { "deadline", "tone" };
        // An empty list is a valid answer and comes back empty; it does not trigger the fallback.
        QTest::newRow("nothing to ask") << R"({"categories": []})" << QStringList {};
        QTest::newRow("prose") << "Sure! Ask about the audience and the tone." << fixed;
        // The first 60 characters cut the valid object off partway, so it is not valid JSON.
        QTest::newRow("truncated JSON") << valid.left(60) << fixed;
        QTest::newRow("not a list") << R"({"categories": {"id": "x"}})" << fixed;
        QTest::newRow("select without options")
            << R"({"categories":[{"id":"tone","name":"Tone","question":"Which?","type":"select"}]})" << fixed;
        QTest::newRow("unknown type")
            << R"({"categories":[{"id":"tone","name":"Tone","question":"Which?","type":"slider"}]})" << fixed;
        QTest::newRow("id with spaces")
            << R"({"categories":[{"id":"the tone","name":"Tone","question":"Which?","type":"text"}]})"
            << fixed;
        // Rejected as a whole even though each entry is well formed on its own.
        QTest::newRow("same id twice")
            << R"({"categories":[{"id":"a","name":"A","question":"A?","type":"text"},)"
               R"({"id":"a","name":"B","question":"B?","type":"text"}]})"
            << fixed;
        QTest::newRow("id ending in a line break")
            << R"({"categories":[{"id":"tone\n","name":"Tone","question":"Which?","type":"text"}]})" << fixed;
        // A question of only a space counts as empty.
        QTest::newRow("empty question")
            << R"({"categories":[{"id":"a","name":"A","question":" ","type":"text"}]})" << fixed;
    }
    // Every row answers with status 200 and a body the client can parse. The model's JSON is
    // either taken entirely or replaced entirely by the skill's questions.
    void contextQuestionsComeFromTheModel()
    {
        QFETCH(QString, content);
        QFETCH(QStringList, expected);
        m_model.enqueue(FakeModelServer::chat(content));
        const DevHttpReply r
            = b().api("POST", "/api/v1/prompts/analyze-context", { { "text", kPrompt } }, m_token);
        QCOMPARE(r.status, 200);
        QVERIFY2(readError<ContextAnalysisResponse>(r).isEmpty(),
            qPrintable(readError<ContextAnalysisResponse>(r)));
        QCOMPARE(ids(r.json().value("categories").toArray()), expected);
        QCOMPARE(r.json().value("skill_detected").toString(), QString("writing"));

        const FakeModelServer::Request &sent = m_model.requests().first();
        // The model is asked to reply in JSON mode.
        QCOMPARE(
            sent.json().value("response_format").toObject().value("type").toString(), QString("json_object"));
        QVERIFY(sent.message("system").contains(kWritingSkill));
        QVERIFY(sent.message("system").contains("Who will read it?")); // the skill's questions, offered
        QVERIFY(sent.message("user").contains(kPrompt));
    }

    // Questions the model is too slow to ask within their own budget (no longer than the
    // rewrite's) are the skill's own: the model is waited for once, by the rewrite.
    void slowQuestionsGiveWayToTheSkillsOwn()
    {
        // The 6000 ms delay is past any budget the questions may have, since that budget is at
        // most the rewrite's 3 s.
        m_model.enqueue(
            FakeModelServer::Answer { 200, FakeModelServer::chat(R"({"categories":[]})").body, 6000 });
        const DevHttpReply r
            = b().api("POST", "/api/v1/prompts/analyze-context", { { "text", kPrompt } }, m_token);
        QCOMPARE(r.status, 200);
        QVERIFY2(readError<ContextAnalysisResponse>(r).isEmpty(),
            qPrintable(readError<ContextAnalysisResponse>(r)));
        // The skill's own questions, given in place of the model's late, empty list.
        QCOMPARE(ids(r.json().value("categories").toArray()), QStringList({ "audience", "tone" }));
        // One request only: the slow question request is not retried.
        QCOMPARE(m_model.requests().size(), 1);
    }

    // Every way the provider can fail becomes the backend's error body with a message the
    // client shows as it is; nothing reaches history. A refused key is not the user's 401.
    void faultsBecomeClearErrors_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("answerStatus");
        QTest::addColumn<QByteArray>("answerBody");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        // Most rows use the plain rewrite route; the last row checks the with-context route shares
        // the same mapping.
        const QString generate = "/api/v1/prompts/generate";
        const QByteArray fine = FakeModelServer::chat("Fine.").body;
        // A 5xx from the provider becomes a 502 from the backend, and the provider's body is not
        // shown.
        QTest::newRow("server error")
            << generate << 500 << QByteArray("{}") << 0 << 502 << "The language model failed (HTTP 500).";
        QTest::newRow("overloaded, HTML") << generate << 503 << QByteArray("<html>busy</html>") << 0 << 502
                                          << "The language model failed (HTTP 503).";
        // The provider's own message ("context too long") is not passed on; only its status is
        // named.
        QTest::newRow("bad request") << generate << 400
                                     << QByteArray(R"({"error":{"message":"context too long"}})") << 0 << 502
                                     << "The language model refused the request (HTTP 400).";
        // Becomes 502, not 401, so the client cannot read it as its own session being refused. The
        // provider's message, which quotes part of the key, is dropped.
        QTest::newRow("key refused")
            << generate << 401
            << QByteArray(R"({"error":{"message":"Incorrect API key provided: sk-te****2d4f"}})") << 0 << 502
            << "The language model refused the development backend's API key (HTTP 401).";
        QTest::newRow("model unknown")
            << generate << 404 << QByteArray("{}") << 0 << 502
            << "The language model was not found (HTTP 404): check --model-url and the model name.";
        // Stays 429, and the 20 s comes from the Retry-After header the test adds for this status.
        QTest::newRow("rate limit") << generate << 429 << QByteArray("{}") << 0 << 429
                                    << "The language model is busy (rate limit reached): try again in 20 s.";
        QTest::newRow("empty answer") << generate << 200 << FakeModelServer::chat("  \n").body << 0 << 502
                                      << "The language model returned an empty answer.";
        QTest::newRow("null content")
            << generate << 200
            << QByteArray(R"({"choices":[{"message":{"role":"assistant","content":null}}]})") << 0 << 502
            << "The language model returned an empty answer.";
        QTest::newRow("no choices") << generate << 200 << QByteArray(R"({"choices":[]})") << 0 << 502
                                    << "The language model's answer could not be read.";
        // Half of a valid chat body, so the JSON is cut off.
        QTest::newRow("malformed JSON") << generate << 200 << fine.left(fine.size() / 2) << 0 << 502
                                        << "The language model's answer could not be read.";
        // A 9 MiB answer, which the backend refuses as too long.
        QTest::newRow("oversized") << generate << 200
                                   << FakeModelServer::chat(QString(9 * 1024 * 1024, 'x')).body << 0 << 502
                                   << "The language model's answer is too long.";
        // 6000 ms is past the 3 s model timeout, so the backend answers 504.
        QTest::newRow("slow") << generate << 200 << fine << 6000 << 504
                              << "The language model did not answer within 3 s.";
        QTest::newRow("with context, server error")
            << "/api/v1/prompts/generatewithcontext" << 500 << QByteArray("{}") << 0 << 502
            << "The language model failed (HTTP 500).";
    }
    void faultsBecomeClearErrors()
    {
        QFETCH(QString, route);
        QFETCH(int, answerStatus);
        QFETCH(QByteArray, answerBody);
        QFETCH(int, delayMs);
        QFETCH(int, status);
        QFETCH(QString, detail);
        // The answer is built field by field so a header can be added for the rate-limit row.
        FakeModelServer::Answer answer { answerStatus, answerBody, delayMs };
        if (answerStatus == 429)
            answer.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("20")));
        m_model.enqueue(answer);
        QJsonObject body = generateBody(kPrompt);
        // The with-context route needs context_values, and an empty object here keeps one body
        // usable for both routes.
        body.insert("context_values", QJsonObject {});
        const DevHttpReply r = b().api("POST", route, body, m_token);
        QCOMPARE(r.status, status);
        QCOMPARE(ErrorResponse::fromJson(r.json()).detail, detail);
        // Exactly one model request: no fault is retried.
        QCOMPARE(m_model.requests().size(), 1);
        QCOMPARE(historySize(), 0);
        // The next request is served as usual.
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), m_token).status, 200);
        QCOMPARE(historySize(), 1);
    }

    // Through the client's own prompt service: the model's answer, or its error message as the
    // island and the popover show it.
    void clientShowsTheModelsAnswerOrError_data()
    {
        QTest::addColumn<QByteArray>("answerBody");
        QTest::addColumn<int>("answerStatus");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("answer") << FakeModelServer::chat("A sharper prompt.").body << 200
                                << "improved: A sharper prompt.";
        QTest::newRow("failure") << QByteArray("{}") << 500 << "error: The language model failed (HTTP 500).";
        // With no Retry-After header, the message says "shortly" and not a number of seconds.
        QTest::newRow("rate limit") << QByteArray(
            "{}") << 429 << "error: The language model is busy (rate limit reached): try again shortly.";
        QTest::newRow("empty") << FakeModelServer::chat("").body << 200
                               << "error: The language model returned an empty answer.";
    }
    void clientShowsTheModelsAnswerOrError()
    {
        QFETCH(QByteArray, answerBody);
        QFETCH(int, answerStatus);
        QFETCH(QString, outcome);
        // A new client for each row, signed in with the token init issued.
        SignedInClient client(b().baseUrl(), m_token);
        m_model.enqueue(FakeModelServer::Answer { answerStatus, answerBody });
        QCoro::Task<QString> task = clientOutcome(&client.prompts, kPrompt);
        // waitFor keeps the event loop running until the coroutine ends, so the client's HTTP
        // request can complete.
        QCOMPARE(QCoro::waitFor(std::move(task)), outcome);
        // Only a successful answer is kept in history.
        QCOMPARE(historySize(), outcome.startsWith("improved") ? 1 : 0);
    }

    // The user cancels while the model works: the model's request is closed at once (a local
    // model stops computing what nobody will read), and the rewrite never reaches history,
    // although the model would have answered within its time.
    void cancelReachesTheModel()
    {
        SignedInClient client(b().baseUrl(), m_token);
        // Below the 3 s timeout, so only the cancel can end the request early.
        constexpr int modelTakesMs = 2500; // within the backend's 3 s for the model
        m_model.enqueue(
            FakeModelServer::Answer { 200, FakeModelServer::chat("Too late.").body, modelTakesMs });
        CancelHandle cancel;
        QCoro::Task<QString> task = clientOutcome(&client.prompts, kPrompt, cancel);
        // Waits until the model has the request, so the cancel lands while the backend is waiting
        // on it.
        QTRY_COMPARE_WITH_TIMEOUT(m_model.requests().size(), 1, StepCeilingMs);
        QElapsedTimer sinceCancel;
        sinceCancel.start();
        cancel.cancel();
        QCOMPARE(QCoro::waitFor(std::move(task)), QStringLiteral("cancelled"));
        // abandonedAfterMs records when the model's side of a request is closed without being
        // answered.
        QTRY_COMPARE_WITH_TIMEOUT(m_model.abandonedAfterMs().size(), 1, StepCeilingMs);
        const qint64 closedAfterMs = sinceCancel.elapsed();
        qInfo("the model's request closed %lld ms after the cancel", closedAfterMs);
        // The close must come before the moment the model would have answered.
        QVERIFY2(m_model.abandonedAfterMs().constFirst() < modelTakesMs,
            "the model's request stayed open until it answered");
        // Past the moment the model would have answered: still nothing kept.
        QTest::qWait(modelTakesMs);
        QCOMPARE(historySize(), 0);
        // The cancel leaves no Qt warning in the journal: every line is the backend's own.
        for (const QByteArray &line : consoleLines())
            QVERIFY2(line.isEmpty() || line.startsWith("[devbackend] "), line.constData());
    }

    // A model answer that comes as the client leaves is not kept: the client never reads it. The
    // client's close is in the service's socket before its event loop reads it. With a request
    // pipelined behind, longer than the connection reads ahead (64 KiB) while it waits for the
    // model, the event loop gets no sign of the close at all until it answers.
    void answerAsTheClientLeavesIsNotKept_data()
    {
        QTest::addColumn<int>("pipelinedBytes");
        QTest::newRow("the client leaves") << 0;
        // 80 KiB is more than the 64 KiB the connection reads ahead, so the pipelined request
        // keeps the close unseen.
        QTest::newRow("the client leaves with an upload pipelined") << 80 * 1024;
    }
    void answerAsTheClientLeavesIsNotKept()
    {
        QFETCH(int, pipelinedBytes);
        // kHeld keeps this answer back until answerHeld() releases it.
        m_model.enqueue(
            FakeModelServer::Answer { 200, FakeModelServer::chat("Too late.").body, FakeModelServer::kHeld });
        // Answers the later request made through b(), after the held answer is released.
        m_model.enqueue(FakeModelServer::chat("Asked after."));
        const QByteArray body = QJsonDocument(generateBody(kPrompt)).toJson(QJsonDocument::Compact);
        // A raw socket, not b().api, so the test can write pipelined bytes and close exactly when
        // it wants.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, b().port());
        QVERIFY(client.waitForConnected(StepCeilingMs));
        client.write("POST /api/v1/prompts/generate HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nAuthorization: Bearer "
            + m_token.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
            + body);
        // The generate has reached the model, so the backend is now waiting on the held answer.
        QTRY_COMPARE_WITH_TIMEOUT(m_model.requests().size(), 1, StepCeilingMs);
        // This body is never valid multipart. It is only there to fill the connection behind the
        // waiting request.
        if (pipelinedBytes > 0)
            client.write("POST /api/v1/audio/transcribe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                + QByteArray::number(pipelinedBytes) + "\r\n\r\n" + QByteArray(pipelinedBytes, 'x'));
        // Every byte is with the service (none waits in our socket), so the close follows at once.
        const auto delivered = [&client] {
            int queued = -1;
            return client.bytesToWrite() == 0
                && ::ioctl(int(client.socketDescriptor()), SIOCOUTQ, &queued) == 0 && queued == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(delivered(), StepCeilingMs);

        // Closes the connection while the backend still waits on the model.
        client.abort();
        // Releases the held answer after the client is gone, so it arrives with nobody to read it.
        m_model.answerHeld();
        // A rewrite asked after the late answer came is answered after the late one was taken.
        const DevHttpReply after
            = b().api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), m_token);
        // The backend still serves requests after the late answer.
        QCOMPARE(after.status, 200);
        const QJsonArray history
            = b().api("GET", "/api/v1/usage/history", {}, m_token).json().value("history").toArray();
        // One entry, the later one: the answer that came after the client left was not kept.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().toObject().value("output_text").toString(), QString("Asked after."));
    }

    void unreachableModel()
    {
        // Listening on port 0 gets a free port. Closing the listener straight away leaves the port
        // with nothing on it, so connecting there is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        // A separate backend, because the shared one points at m_model.
        DevBackendProcess backend(
            modelArgs(QStringLiteral("http://127.0.0.1:%1/v1").arg(port)), 10000, withKey());
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        const QString token = backend.accessTokenFor("away@example.com");
        const DevHttpReply r = backend.api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), token);
        QCOMPARE(r.status, 502);
        QCOMPARE(r.json().value("detail").toString(),
            QString("The language model could not be reached (connection refused)."));
        // Transcription against the unreachable model also gives 502.
        QCOMPARE(upload(backend, token).status, 502);
        QCOMPARE(
            backend.api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray().size(),
            0);
    }

    // Voice goes to the transcription route as multipart, with the transcription model.
    void voiceTranscriptsComeFromTheModel()
    {
        // The spaces around the transcript must be trimmed in the reply.
        m_model.enqueue(FakeModelServer::transcript(" Plan the launch party for Friday. "));
        const DevHttpReply r = upload(b(), m_token);
        QCOMPARE(r.status, 200);
        QVERIFY2(
            readError<TranscriptionResponse>(r).isEmpty(), qPrintable(readError<TranscriptionResponse>(r)));
        QCOMPARE(r.json().value("text").toString(), QString("Plan the launch party for Friday."));
        // 2.5 matches the sample's length. The model's transcript answer does not carry a duration
        // here.
        QCOMPARE(r.json().value("duration_seconds").toDouble(), 2.5);

        const FakeModelServer::Request &sent = m_model.requests().first();
        QCOMPARE(sent.path, QByteArray("/v1/audio/transcriptions"));
        QCOMPARE(sent.headers.value("authorization"), "Bearer " + kKey);
        QVERIFY(sent.headers.value("content-type").startsWith("multipart/form-data; boundary="));
        // The transcription model from the options is sent as its own form field.
        QVERIFY(sent.body.contains("name=\"model\"\r\n\r\ntest-whisper\r\n"));
        QVERIFY(sent.body.contains(mpeg4sample::audioFile(2.5)));

        // A transcript of only spaces counts as no speech and gives 422, not an error from the
        // model.
        m_model.enqueue(FakeModelServer::transcript("   "));
        const DevHttpReply silent = upload(b(), m_token);
        QCOMPARE(silent.status, 422);
        QCOMPARE(
            silent.json().value("detail").toString(), QString("No speech was recognised in the recording."));
        // A provider 500 becomes a 502 on this route as well.
        m_model.enqueue(FakeModelServer::status(500));
        QCOMPARE(upload(b(), m_token).status, 502);
        // A file that is not a recording is refused before the model is asked.
        const DevHttpReply junk = b().send("POST", "/api/v1/audio/transcribe",
            "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"a.m4a\"\r\n\r\nabc\r\n--XYZ--\r\n",
            { { "Content-Type", "multipart/form-data; boundary=XYZ" },
                { "Authorization", "Bearer " + m_token.toUtf8() } });
        // The part holds "abc", which is not an MPEG-4 recording.
        QCOMPARE(junk.status, 400);
        // Three requests: the junk upload never reached the model.
        QCOMPARE(m_model.requests().size(), 3);
    }

    // Every console line, through success and failure: the key is in none of them, nor the
    // prompt; each model request's wall time is.
    void keyNeverReachesTheConsole()
    {
        // Its own model and backend, so the console holds only the five requests below.
        FakeModelServer model;
        DevBackendProcess backend(modelArgs(model.baseUrl()), 10000, withKey(), true);
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        const QString token = backend.accessTokenFor("quiet@example.com");
        model.enqueue(FakeModelServer::chat("Improved."));
        // The refusal quotes the full key, so a backend that logged the provider's message would
        // fail the check below.
        const QJsonObject refusal { { "error",
            QJsonObject { { "message", "Incorrect API key: " + QString::fromLatin1(kKey) } } } };
        model.enqueue(FakeModelServer::status(401, QJsonDocument(refusal).toJson()));
        // Used by analyze-context. The reply is not JSON, so the questions fall back and the
        // status is still 200.
        model.enqueue(FakeModelServer::chat("not json"));
        model.enqueue(FakeModelServer::transcript("Hello."));
        // Too slow for the 3 s timeout, so the last generate gets 504.
        model.enqueue(FakeModelServer::Answer { 200, FakeModelServer::chat("late").body, 6000 });
        QCOMPARE(backend.api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), token).status, 200);
        QCOMPARE(backend.api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), token).status, 502);
        QCOMPARE(
            backend.api("POST", "/api/v1/prompts/analyze-context", { { "text", kPrompt } }, token).status,
            200);
        // Takes the queued transcript answer, which comes fourth because the calls follow the
        // queue's order.
        QCOMPARE(upload(backend, token).status, 200);
        QCOMPARE(backend.api("POST", "/api/v1/prompts/generate", generateBody(kPrompt), token).status, 504);
        QCOMPARE(model.requests().size(), 5);
        for (const FakeModelServer::Request &r : model.requests())
            QCOMPARE(r.headers.value("authorization"), "Bearer " + kKey); // the key did travel
        // Stopped before the console is read, so what is read is everything the backend wrote.
        backend.stop();

        const QList<QByteArray> lines = backend.consoleText().split('\n');
        int timed = 0;
        for (const QByteArray &line : lines) {
            // The key's last 12 characters are checked on their own too, so a masked key that
            // shows only its end is also caught.
            QVERIFY2(!line.contains(kKey) && !line.contains(kKey.right(12)), line.constData());
            // A fragment of kPrompt, which must not be logged either.
            QVERIFY2(!line.contains("installer is not ready"), line.constData());
            static const QRegularExpression wallTime(
                R"(model (chat/completions|audio/transcriptions): .* in \d+ ms)");
            timed += wallTime.match(QString::fromUtf8(line)).hasMatch() ? 1 : 0;
        }
        // One timing line for each of the five model requests, failures included.
        QCOMPARE(timed, 5);
    }

    // Options that cannot work stop the program at once; without them the templates answer.
    void optionsAreChecked_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("withKey");
        // Every row is expected to end with exit code 2.
        QTest::newRow("model without a URL") << QStringList { "--model", "m" } << false;
        QTest::newRow("URL without a model")
            << QStringList { "--model-url", "http://127.0.0.1:9/v1" } << false;
        QTest::newRow("not http") << QStringList { "--model-url", "ftp://127.0.0.1/v1", "--model", "m" }
                                  << false;
        // The only row with the key set: sending it over plain http to a host that is not loopback
        // is refused.
        QTest::newRow("key over plain http")
            << QStringList { "--model-url", "http://model.example.com/v1", "--model", "m" } << true;
        // A zero timeout is refused, even with a loopback URL and a model name.
        QTest::newRow("zero time-out")
            << QStringList { "--model-url", "http://127.0.0.1:9/v1", "--model", "m", "--model-timeout", "0" }
            << false;
    }
    void optionsAreChecked()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, withKey);
        QProcess p;
        p.setProcessEnvironment(withKey ? ::withKey() : QProcessEnvironment::systemEnvironment());
        // Port 0 is passed so that a row which did start would not need a fixed port.
        p.start(DevBackendProcess::executable(), QStringList { "--port", "0" } + args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        // Even when refusing its options, the backend must not print the key.
        QVERIFY(!p.readAllStandardError().contains(kKey));
    }
};

// Runs the tests with a core application only, which gives the event loop that QTRY,
// QCoro::waitFor and the sockets rely on.
QTEST_GUILESS_MAIN(TestDevBackendModel)
#include "tst_devbackendmodel.moc"
