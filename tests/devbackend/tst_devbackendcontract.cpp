// The development backend's answers read as the client's own records (strict readers after the
// snake_case key conversion): the stand-in and the client agree on every shape.
#include "devbackendprocess.h"
#include "mpeg4sample.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/records.h"

#include <QtTest>

namespace {

// Empty when the answer reads as T, else the reader's complaint.
template <class T> QString readError(const DevHttpReply &reply)
{
    // Any status outside 2xx is reported with its body instead of being parsed, so a refused
    // request fails the check with the server's own text rather than a decoding complaint.
    if (reply.status < 200 || reply.status > 299)
        return QStringLiteral("status %1: %2").arg(reply.status).arg(QString::fromUtf8(reply.body));
    try {
        // Keys are converted from snake_case before the strict reader sees them. A missing or
        // mistyped field makes T::fromJson throw, and that message becomes the result.
        T::fromJson(convertKeysFromSnakeCase(reply.json()));
        return {};
    } catch (const CorvelleError &e) {
        // Only CorvelleError is turned into a message; any other exception leaves readError and
        // ends the test slot.
        return e.message();
    }
}

} // namespace

class TestDevBackendContract : public QObject
{
    Q_OBJECT

private slots:
    void answersReadAsClientRecords()
    {
        // Each run starts its own backend process. If it is not ready, errorString is shown as the
        // failure text.
        DevBackendProcess backend;
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        // Every later call is authorised with this access_token. An empty token would turn each of
        // them into an auth failure, so the test checks it before going on.
        const QString token = backend.signUpConfirmed("contract@example.com", "password-1", "Contract Tester")
                                  .value("access_token")
                                  .toString();
        QVERIFY(!token.isEmpty());
        const auto check = [](const QString &error) { return qPrintable(error); };

        // The same path is read as User for GET and as ProfileResponse for PATCH, because each
        // method's answer must match the record the client decodes for that call.
        QString e = readError<User>(backend.api("GET", "/api/v1/profile", {}, token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<ProfileResponse>(
            backend.api("PATCH", "/api/v1/profile", { { "full_name", "C. Tester" } }, token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<SkillsListResponse>(backend.api("GET", "/api/v1/skills", {}, token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<TargetModelsGroupedResponse>(
            backend.api("GET", "/api/v1/prompts/target-models", {}, token));
        QVERIFY2(e.isEmpty(), check(e));
        // The fixed slug "writing" must already answer with a Skill for this account right after
        // sign-up.
        e = readError<Skill>(backend.api("GET", "/api/v1/skills/writing", {}, token));
        QVERIFY2(e.isEmpty(), check(e));
        // This creates slug "n". The PUT below edits that same slug, so the two calls must stay in
        // this order.
        e = readError<Skill>(backend.api("POST", "/api/v1/skills",
            { { "name", "N" }, { "slug", "n" }, { "description", "" }, { "category", "" }, { "content", "" },
                { "is_active", true } },
            token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<Skill>(backend.api("PUT", "/api/v1/skills/n", { { "name", "M" } }, token));
        QVERIFY2(e.isEmpty(), check(e));

        // The analyze-context and generate-with-context calls both use this longer text, and its
        // word "e-mail" is what the history search below looks for.
        const QString longText
            = "Write a friendly e-mail to the whole team about the new release schedule and the code freeze";
        e = readError<ContextAnalysisResponse>(
            backend.api("POST", "/api/v1/prompts/analyze-context", { { "text", longText } }, token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<PromptResponse>(backend.api("POST", "/api/v1/prompts/generate",
            { { "text", "hi" }, { "auto_detect", true }, { "stream", false },
                { "skip_instructions", false } },
            token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<PromptResponse>(backend.api("POST", "/api/v1/prompts/generatewithcontext",
            { { "text", longText }, { "context_values", QJsonObject {} }, { "auto_detect", true },
                { "stream", false }, { "target_model", "gpt-4o" }, { "skip_instructions", true } },
            token));
        QVERIFY2(e.isEmpty(), check(e));

        // The page is kept because the id of its first entry feeds the favorite and delete calls.
        // The test relies on the generate calls above having recorded entries.
        const DevHttpReply page = backend.api("GET", "/api/v1/usage/history?limit=50&offset=0", {}, token);
        e = readError<HistoryResponse>(page);
        QVERIFY2(e.isEmpty(), check(e));
        const QString entry
            = page.json().value("history").toArray().first().toObject().value("id").toString();
        e = readError<FavoriteItem>(
            backend.api("POST", "/api/v1/favorites", { { "history_id", entry } }, token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<HistoryResponse>(
            backend.api("GET", "/api/v1/usage/history?limit=50&offset=0&search=e-mail", {}, token));
        QVERIFY2(e.isEmpty(), check(e));
        // One entry is deleted by id, then the whole history without an id. Both answers must read
        // as DeleteResponse.
        e = readError<DeleteResponse>(backend.api("DELETE", "/api/v1/usage/history/" + entry, {}, token));
        QVERIFY2(e.isEmpty(), check(e));
        e = readError<DeleteResponse>(backend.api("DELETE", "/api/v1/usage/history", {}, token));
        QVERIFY2(e.isEmpty(), check(e));

        // The multipart body is built by hand, and its boundary XYZ must match the Content-Type
        // header below. mpeg4sample supplies the 1.5-second audio part.
        const QByteArray body
            = "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.m4a\"\r\n"
              "Content-Type: audio/m4a\r\n\r\n"
            + mpeg4sample::audioFile(1.5) + "\r\n--XYZ--\r\n";
        // send is used instead of api because the body is raw multipart bytes, so the Content-Type
        // and bearer headers are set explicitly.
        e = readError<TranscriptionResponse>(backend.send("POST", "/api/v1/audio/transcribe", body,
            { { "Content-Type", "multipart/form-data; boundary=XYZ" },
                { "Authorization", "Bearer " + token.toUtf8() } }));
        QVERIFY2(e.isEmpty(), check(e));

        // Text errors read as the client's error body; validation errors deliberately do not.
        const DevHttpReply missing = backend.api("GET", "/api/v1/skills/none", {}, token);
        // A not-found answer is read without snake_case conversion, and its detail carries the
        // plain message.
        QCOMPARE(ErrorResponse::fromJson(missing.json()).detail, QString("Skill not found"));
        const DevHttpReply invalid = backend.api("POST", "/api/v1/prompts/generate", {}, token);
        QCOMPARE(invalid.status, 422);
        // An empty generate body is refused with 422, and its body does not fit ErrorResponse, so
        // the reader throws DecodingError.
        QVERIFY_THROWS_EXCEPTION(DecodingError, ErrorResponse::fromJson(invalid.json()));
    }
};

// Runs the slots under a non-GUI application object.
QTEST_GUILESS_MAIN(TestDevBackendContract)
#include "tst_devbackendcontract.moc"
