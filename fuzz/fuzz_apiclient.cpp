// The backend client end to end against an in-process HTTP service: a 401 asks for exactly one
// refresh and the request is sent once more with the new token; after a 401 the outcome is the
// resend's success or "unauthorized", whatever else failed (the refresh, the resend's status,
// its body); otherwise it follows the final status; no error text or console line carries a
// token; the message shown holds no control character.
// Input: a line of up to two statuses (the answer, then the answer to the resend), a line
// "<operation> <refresh>" (json | none | upload, ok | fail), then the body of every answer.

#include "core/apiclient.h"
#include "core/errors.h"
#include "log/console.h"
#include "support/fakenetwork.h"
#include "support/fuzzsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const QString kStaleToken = QStringLiteral("stale-access-token-5d2c81");
const QString kFreshToken = QStringLiteral("fresh-access-token-e90b37");
const QString kPath = QStringLiteral("/api/v1/prompts/generate");

struct RefreshScript
{
    APIClient *client = nullptr;
    bool fail = false;
    int calls = 0;
};
RefreshScript g_refresh;

QCoro::Task<> scriptedRefresh()
{
    ++g_refresh.calls;
    if (g_refresh.fail)
        throw APIError::serverError(QStringLiteral("The session could not be refreshed"));
    g_refresh.client->setAccessToken(kFreshToken);
    co_return;
}

QCoro::Task<> dropValue(QCoro::Task<PromptResponse> task)
{
    co_await std::move(task);
}

QCoro::Task<> dropTranscription(QCoro::Task<TranscriptionResponse> task)
{
    co_await std::move(task);
}

struct Fixture
{
    FakeNetwork server;
    APIClient client { server.url(), &server };
    QTemporaryDir dir;
    QString audioPath;
    QList<int> statuses;
    QByteArray body;

    Fixture()
    {
        APIClient::Timeouts t;
        t.inactivity = t.uploadInactivity = t.transferCap = std::chrono::milliseconds(5000);
        client.setTimeouts(t);
        client.setRefresher(&scriptedRefresh);
        g_refresh.client = &client;
        audioPath = dir.filePath(QStringLiteral("recording.m4a"));
        QFile f(audioPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArrayLiteral("AAC\x00\x01\r\n--data"));
        server.handler = [this](const FakeNetwork::Request &) -> FakeNetwork::Answer {
            const qsizetype i = server.received.size() - 1;
            return { statuses.value(i, 200), body };
        };
    }
};

Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

int statusFrom(const QByteArray &text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    // Informational answers and made-up status lines are transport matters, not statuses.
    return ok ? qBound(200, n, 599) : 200;
}

bool is2xx(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    Fixture &f = fixture();

    const QList<QByteArray> parts = fuzz::fields(fuzz::bytes(data, size), 3);
    const QList<QByteArray> statusTexts = parts.at(0).simplified().split(' ');
    f.statuses = { statusFrom(statusTexts.value(0)), statusFrom(statusTexts.value(1)) };
    const QList<QByteArray> words = parts.at(1).simplified().split(' ');
    const QByteArray operation = words.value(0);
    g_refresh.fail = words.value(1) == "fail";
    g_refresh.calls = 0;
    f.body = parts.at(2);
    f.server.received.clear();
    f.client.setAccessToken(kStaleToken);
    ConsoleCapture console;

    fuzz::Settled<fuzz::Done> outcome;
    bool decodes = true; // whether the operation reads the answer
    if (operation == "none") {
        decodes = false;
        outcome
            = fuzz::run(f.client.requestNoContent(kPath, HTTPMethod::POST, QJsonObject { { "text", "hi" } }));
    } else if (operation == "upload") {
        outcome = fuzz::run(
            dropTranscription(f.client.uploadAudio(QStringLiteral("/api/v1/audio/transcribe"), f.audioPath)));
    } else {
        outcome = fuzz::run(dropValue(
            f.client.request<PromptResponse>(kPath, HTTPMethod::POST, QJsonObject { { "text", "hi" } })));
    }

    const auto &received = f.server.received;
    FUZZ_CHECK(!received.isEmpty() && received.size() <= 2, "not one request and at most one resend");
    FUZZ_CHECK(received.first().authorization == "Bearer " + kStaleToken.toUtf8(),
        "the first request lacks the token");
    const bool unauthorized = f.statuses.at(0) == 401;
    FUZZ_CHECK(g_refresh.calls == (unauthorized ? 1 : 0), "a refresh without a 401, or more than one");
    const bool resent = unauthorized && !g_refresh.fail;
    FUZZ_CHECK(received.size() == (resent ? 2 : 1), "resent without a refresh, or not resent after one");
    if (resent)
        FUZZ_CHECK(received.at(1).authorization == "Bearer " + kFreshToken.toUtf8(),
            "the resend lacks the new token");

    const int lastStatus = f.statuses.at(int(received.size()) - 1);
    if (outcome.value)
        FUZZ_CHECK(is2xx(lastStatus), "success on an error status");
    QStringList texts = console.lines;
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const APIError &e) {
            FUZZ_CHECK(!is2xx(lastStatus) || unauthorized, "an API error on success");
            // After a 401 nothing but the resend's success or "unauthorized" comes out.
            if (unauthorized)
                FUZZ_CHECK(e.kind() == APIError::Kind::unauthorized, "a 401 that is not unauthorized");
            const QString shown = e.message();
            FUZZ_CHECK(!shown.isEmpty()
                    && std::none_of(shown.cbegin(), shown.cend(),
                        [](QChar c) { return c.category() == QChar::Other_Control; }),
                "an error message that shows nothing or holds a control character");
            texts << e.message() << e.description();
        } catch (const DecodingError &e) {
            FUZZ_CHECK(decodes && is2xx(lastStatus), "a decoding error without a 2xx answer to decode");
            FUZZ_CHECK(!unauthorized, "a failed resend after a refresh that is not unauthorized");
            texts << e.message() << e.description();
        } catch (const CorvelleError &e) {
            FUZZ_CHECK(!unauthorized, "a failed resend after a refresh that is not unauthorized");
            texts << e.message() << e.description();
        }
    }
    for (const QString &text : std::as_const(texts))
        FUZZ_CHECK(!fuzz::carries(text, kStaleToken) && !fuzz::carries(text, kFreshToken),
            "an error text or console line carries a token");
    return 0;
}
