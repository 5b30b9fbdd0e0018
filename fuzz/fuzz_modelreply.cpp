// The development backend's readers of what a language model and a recording say: a chat
// completion's text and token count, the model's context questions, and a recording's playing
// time. Token counts are whole and non-negative, question ids are the whole of their pattern,
// a playing time is finite and bounded; nothing overflows (the sanitizers see to that).
// Input: a first line naming the reader ("chat", "questions" or "recording"), then its bytes.

#include "content.h"
#include "modelprovider.h"
#include "support/fuzzsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

bool isQuestionId(const QString &id)
{
    if (id.isEmpty() || id.size() > 40)
        return false;
    for (const QChar c : id) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (!allowed)
            return false;
    }
    return true;
}

void checkChat(const QByteArray &body)
{
    const devbackend::ModelProvider::Answer a = devbackend::readChatAnswer(body);
    if (a.error) {
        FUZZ_CHECK(a.error->status >= 400, "an error answer with a success status");
        return;
    }
    FUZZ_CHECK(!a.text.isEmpty() && a.text == a.text.trimmed(), "an empty or untrimmed text");
    if (!a.tokens)
        return;
    FUZZ_CHECK(*a.tokens >= 0, "a negative token count");
    // The count is one the usage states: its total, or the sum of its parts, exactly.
    const QJsonObject usage = QJsonDocument::fromJson(body).object().value("usage").toObject();
    const auto whole = [](const QJsonValue &v) {
        return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= 9007199254740992.0
            && std::floor(v.toDouble()) == v.toDouble();
    };
    const QJsonValue total = usage.value("total_tokens");
    if (whole(total)) {
        FUZZ_CHECK(double(*a.tokens) == total.toDouble(), "a count other than the stated total");
    } else {
        const QJsonValue prompt = usage.value("prompt_tokens");
        const QJsonValue completion = usage.value("completion_tokens");
        FUZZ_CHECK(whole(prompt) && whole(completion), "a count without whole parts");
        FUZZ_CHECK(double(*a.tokens) == prompt.toDouble() + completion.toDouble(),
            "a count other than the sum of its parts");
    }
}

void checkQuestions(const QByteArray &answer)
{
    const std::optional<QJsonArray> questions = devbackend::readModelQuestions(QString::fromUtf8(answer));
    if (!questions)
        return;
    FUZZ_CHECK(questions->size() <= 5, "more than five questions");
    QStringList ids;
    for (const QJsonValue &q : *questions) {
        const QString id = q.toObject().value("id").toString();
        FUZZ_CHECK(isQuestionId(id), "a question id outside [a-z0-9_-]{1,40}");
        FUZZ_CHECK(!ids.contains(id), "a question id twice");
        ids << id;
    }
}

void checkRecording(const QByteArray &data)
{
    const std::optional<double> seconds = devbackend::recordingSeconds(data);
    if (!seconds)
        return;
    FUZZ_CHECK(std::isfinite(*seconds), "a playing time that is not finite");
    FUZZ_CHECK(*seconds >= 0.1 && *seconds <= devbackend::kLongestRecordingSeconds + 0.05,
        "a playing time out of bounds");
    FUZZ_CHECK(devbackend::mpeg4AudioSeconds(data).has_value(), "a playing time for no recording");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    const QList<QByteArray> parts = fuzz::fields(fuzz::bytes(data, size), 2);
    if (parts[0] == "chat")
        checkChat(parts[1]);
    else if (parts[0] == "questions")
        checkQuestions(parts[1]);
    else if (parts[0] == "recording")
        checkRecording(parts[1]);
    return 0;
}
