// The backend's answers: parsing, the snake_case key conversion and every record's strict
// reader. Only DecodingError may come out, and its texts never carry a value of the answer.
// Input: an answer body.

#include "core/errors.h"
#include "core/json.h"
#include "core/records.h"
#include "support/fuzzsupport.h"

#include <QJsonArray>

namespace {

// Marks every string value, so a text that repeats one can be told from one that does not.
const QString kMark = QStringLiteral("\u2063mark\u2063");

// Returns a copy in which every string value at any depth starts with kMark. Object keys, numbers,
// booleans and null stay as they are, so the records see the same shape and keys as before.
QJsonValue marked(const QJsonValue &value)
{
    if (value.isString())
        return kMark + value.toString();
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(marked(v));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(it.key(), marked(it.value()));
        return out;
    }
    return value;
}

// Checks the conversion against the raw key: leading and trailing underscores keep their counts,
// none stays between them, and a key whose middle has none comes back unchanged. For "__user_id_",
// lead is 2, trail is 1 and core is "user_id", so the result must start with "__", end with "_"
// and have no underscore in between.
void checkKey(const QString &key)
{
    const QString converted = convertKeyFromSnakeCase(key);
    FUZZ_CHECK(convertKeyFromSnakeCase(converted) == converted, "key conversion is not idempotent");
    qsizetype lead = 0;
    while (lead < key.size() && key.at(lead) == QLatin1Char('_'))
        ++lead;
    // This also covers the empty key. Past this point at least one other character is left, which
    // stops the trailing count below before it runs past the start.
    if (lead == key.size()) {
        FUZZ_CHECK(converted == key, "an all-underscore key changed");
        return;
    }
    qsizetype trail = 0;
    while (key.at(key.size() - 1 - trail) == QLatin1Char('_'))
        ++trail;
    const QString core = key.mid(lead, key.size() - lead - trail);
    if (!core.contains(QLatin1Char('_')))
        FUZZ_CHECK(converted == key, "a key without inner underscores changed");
    FUZZ_CHECK(converted.startsWith(QString(lead, QLatin1Char('_'))), "leading underscores changed");
    FUZZ_CHECK(converted.endsWith(QString(trail, QLatin1Char('_'))), "trailing underscores changed");
    // The middle is cut with the original counts, which the two checks above have just confirmed
    // for the result.
    FUZZ_CHECK(!converted.mid(lead, converted.size() - lead - trail).contains(QLatin1Char('_')),
        "an inner underscore survived");
}

// Walks keys at every depth, inside arrays as well as objects, on the answer before any
// conversion.
void checkKeys(const QJsonValue &value)
{
    if (value.isArray()) {
        for (const QJsonValue &v : value.toArray())
            checkKeys(v);
    } else if (value.isObject()) {
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            checkKey(it.key());
            checkKeys(it.value());
        }
    }
}

// Each of the error's three texts must be non-empty and free of the mark; any exception other than
// DecodingError is not caught here.
template <class T> void decode(const QJsonObject &object)
{
    try {
        (void)T::fromJson(object);
    } catch (const DecodingError &e) {
        for (const QString &text : { e.message(), e.description(), QString::fromUtf8(e.what()) }) {
            FUZZ_CHECK(!text.isEmpty(), "an empty decoding error");
            FUZZ_CHECK(!text.contains(kMark), "a decoding error carries a value of the answer");
        }
    }
}

// Every record is handed the same object, so most of them are expected to fail; only the texts of
// their errors are judged.
void decodeEveryRecord(const QJsonObject &object)
{
    decode<ErrorResponse>(object);
    decode<TranscriptionResponse>(object);
    decode<ContextCategory>(object);
    decode<ContextAnalysisResponse>(object);
    decode<PromptResponse>(object);
    decode<Skill>(object);
    decode<SkillSummary>(object);
    decode<SkillsListResponse>(object);
    decode<TargetModel>(object);
    decode<TargetModelGroup>(object);
    decode<TargetModelsGroupedResponse>(object);
    decode<TargetModelsResponse>(object);
    decode<User>(object);
    decode<ProfileResponse>(object);
    decode<HistoryItem>(object);
    decode<HistoryResponse>(object);
    decode<FavoriteItem>(object);
    decode<DeleteResponse>(object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QJsonObject answer;
    try {
        answer = parseJsonObject(fuzz::bytes(data, size));
    } catch (const DecodingError &e) {
        // A parse failure belongs to the whole body, so it names no field.
        FUZZ_CHECK(e.field().isEmpty() && !e.message().isEmpty(), "a parse failure without a text");
        return 0;
    }
    checkKeys(answer);
    decodeEveryRecord(convertKeysFromSnakeCase(answer));
    // This pass decodes the same structure with marked strings, which is where a text that copies
    // a value shows the mark.
    decodeEveryRecord(convertKeysFromSnakeCase(marked(answer).toObject()));
    return 0;
}
