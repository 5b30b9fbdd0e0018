/*
 * Tests the record layer that the client uses to read answers and build requests. It covers
 * snake_case-to-camelCase key conversion and strict typed reading of each response record, where a
 * DecodingError names the failing field path. It also covers JSON bodies built from request
 * records, navigation tab raw values, path building with per-segment percent-encoding, and the
 * texts of API and transport errors. Reading follows the client's order: parseJsonObject on the
 * body, convertKeysFromSnakeCase over the whole tree, then the record's fromJson. In the data
 * tables an empty failing field or message means the input must succeed.
 */
#include "core/apipath.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/records.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

namespace {

// Malformed input gives an empty object, because fromJson returns a null document.
QJsonObject obj(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// QJsonObject keeps its keys sorted, so the expected bodies below list their keys alphabetically.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Reads an answer body the way the client does: keys converted, then the record.
template <class T> T read(const QByteArray &json)
{
    return T::fromJson(convertKeysFromSnakeCase(parseJsonObject(json)));
}

// "" when the body reads as the record, else the failing field of the DecodingError.
using Reader = std::function<void(const QByteArray &)>;
template <class T> Reader reader()
{
    // The lambda discards the record; only whether fromJson throws matters. This lets one column
    // type serve every record.
    return [](const QByteArray &json) { read<T>(json); };
}

} // namespace

// Registers the function type so that a data column and QFETCH can carry it.
Q_DECLARE_METATYPE(Reader)

class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void keyConversion_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("converted");
        QTest::newRow("two words") << "tokens_used"
                                   << "tokensUsed";
        QTest::newRow("three words") << "user_instructions_text"
                                     << "userInstructionsText";
        // A word after an underscore keeps only its first letter upper case: ID becomes Id.
        QTest::newRow("upper-case word") << "user_ID"
                                         << "userId";
        // The first word is lower-cased whole, so URL becomes url.
        QTest::newRow("upper-case first word") << "URL_path"
                                               << "urlPath";
        QTest::newRow("already camel") << "isActive"
                                       << "isActive";
        QTest::newRow("one word") << "detail"
                                  << "detail";
        // A key with no underscore is left as it stands, even when it is all upper case.
        QTest::newRow("all caps, no underscore") << "HTTP"
                                                 << "HTTP";
        QTest::newRow("leading underscore only") << "_private"
                                                 << "_private";
        // Leading and trailing underscores survive; only inner ones join words.
        QTest::newRow("leading and trailing kept") << "__skill_name__"
                                                   << "__skillName__";
        QTest::newRow("trailing kept") << "created_at_"
                                       << "createdAt_";
        // A run of inner underscores counts as a single separator.
        QTest::newRow("double inner underscore") << "a__b"
                                                 << "aB";
        QTest::newRow("only underscores") << "__"
                                          << "__";
        QTest::newRow("empty") << ""
                               << "";
        // A digit word takes no case, so line_2_text becomes line2Text.
        QTest::newRow("digits") << "line_2_text"
                                << "line2Text";
    }
    void keyConversion()
    {
        QFETCH(QString, key);
        QFETCH(QString, converted);
        QCOMPARE(convertKeyFromSnakeCase(key), converted);
    }

    // Keys are converted in objects nested inside objects, arrays and arrays within arrays. String
    // values such as "a_b" and "plain_text" are left alone.
    void conversionReachesNestedObjectsOnly()
    {
        const QJsonObject in = obj(
            R"({"skill_name": "a_b", "general": {"model_id": "x"},)"
            R"("groups": [{"group_name": "g", "models": [{"is_new": true}]}, "plain_text", [ {"deep_key": 1} ]]})");
        const QJsonObject expected = obj(
            R"({"skillName": "a_b", "general": {"modelId": "x"},)"
            R"("groups": [{"groupName": "g", "models": [{"isNew": true}]}, "plain_text", [ {"deepKey": 1} ]]})");
        QCOMPARE(convertKeysFromSnakeCase(in), expected);
    }

    void strictReading_data()
    {
        QTest::addColumn<Reader>("reader");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("failingField"); // empty: reads
        // A complete, valid history element, reused in the rows below.
        const QByteArray item = R"({"id": "h1", "user_id": "u", "input_text": "i", "output_text": "o",)"
                                R"("tokens_used": 5, "created_at": "2026-01-01T10:00:00Z"})";
        QTest::newRow("history page")
            << reader<HistoryResponse>() << R"({"history": [)" + item + R"(], "limit": 50, "offset": 0})"
            << "";
        QTest::newRow("history, empty list")
            << reader<HistoryResponse>() << QByteArray(R"({"history": [], "limit": 50, "offset": 0})") << "";
        // The second element has tokens_used as text, so the whole page fails and the path names
        // index 1.
        QTest::newRow("history, one bad element fails the page") << reader<HistoryResponse>()
                                                                 << R"({"history": [)" + item
                + R"(, {"id": "h2", "user_id": "u", "input_text": "i", "output_text": "o",)"
                  R"("tokens_used": "5", "created_at": "t"}], "limit": 50, "offset": 0})"
                                                                 << "history[1].tokensUsed";
        // A number in place of an element object fails at the element itself, with no field name
        // after it.
        QTest::newRow("history, element not an object")
            << reader<HistoryResponse>() << QByteArray(R"({"history": [3], "limit": 50, "offset": 0})")
            << "history[0]";
        // A missing required integer fails even when the list is empty.
        QTest::newRow("history without offset")
            << reader<HistoryResponse>() << QByteArray(R"({"history": [], "limit": 50})") << "offset";
        // An optional field that is present with the wrong type fails; it is not read as absent.
        QTest::newRow("history, optional of wrong type")
            << reader<HistoryResponse>()
            << QByteArray(
                   R"({"history": [{"id": "h1", "user_id": "u", "input_text": "i", "output_text": "o", "tokens_used": 5,)"
                   R"("created_at": "t", "skill_name": 7}], "limit": 1, "offset": 0})")
            << "history[0].skillName";
        // null for a required integer fails just as a missing key does.
        QTest::newRow("required null")
            << reader<DeleteResponse>() << QByteArray(R"({"deleted_count": null, "message": "m"})")
            << "deletedCount";
        // Integers are strict: a fraction is refused, and so is a Boolean in the next row.
        QTest::newRow("integer with a fraction")
            << reader<DeleteResponse>() << QByteArray(R"({"deleted_count": 1.5, "message": "m"})")
            << "deletedCount";
        QTest::newRow("integer as Boolean")
            << reader<DeleteResponse>() << QByteArray(R"({"deleted_count": true, "message": "m"})")
            << "deletedCount";
        // Extra keys are ignored rather than refused.
        QTest::newRow("unknown keys ignored")
            << reader<DeleteResponse>()
            << QByteArray(R"({"deleted_count": 2, "message": "m", "extra_key": [1]})") << "";
        // A key that is already camelCase passes conversion unchanged and fills its field.
        QTest::newRow("camelCase key fills its field")
            << reader<DeleteResponse>() << QByteArray(R"({"deletedCount": 2, "message": "m"})") << "";
        QTest::newRow("skills list without a count")
            << reader<SkillsListResponse>() << QByteArray(R"({"skills": [], "total": 0, "system_count": 0})")
            << "userCount";
        // The summary has no is_system, so reading fails on that field inside the first skill.
        QTest::newRow("skills list, bad summary")
            << reader<SkillsListResponse>()
            << QByteArray(
                   R"({"skills": [{"id": "1", "name": "n", "slug": "s", "description": "d", "category": "c",)"
                   R"("is_active": true}], "total": 1, "system_count": 1, "user_count": 0})")
            << "skills[0].isSystem";
        QTest::newRow("grouped models without general")
            << reader<TargetModelsGroupedResponse>() << QByteArray(R"({"groups": [], "models": []})")
            << "general";
        QTest::newRow("grouped models, bad group entry")
            << reader<TargetModelsGroupedResponse>()
            << QByteArray(R"({"general": {"id": "general", "name": "General"},)"
                          R"("groups": [{"id": "g", "name": "G", "models": [{"id": "m"}]}], "models": []})")
            << "groups[0].models[0].name";
        // The flat record reads only models and ignores groups, even a groups value of the wrong
        // type.
        QTest::newRow("grouped answer reads in the flat shape")
            << reader<TargetModelsResponse>()
            << QByteArray(R"({"groups": 3, "models": [{"id": "m", "name": "M", "category": "c"}]})") << "";
        QTest::newRow("flat models, empty")
            << reader<TargetModelsResponse>() << QByteArray(R"({"models": []})") << "";
        QTest::newRow("analysis, empty questions")
            << reader<ContextAnalysisResponse>()
            << QByteArray(
                   R"({"categories": [], "skill_detected": "s", "skill_name": "S", "is_continuation": false})")
            << "";
        // A type outside the known set fails on that category's type.
        QTest::newRow("analysis, unknown question type")
            << reader<ContextAnalysisResponse>()
            << QByteArray(R"({"categories": [{"id": "a", "name": "n", "question": "q", "type": "radio"}],)"
                          R"("skill_detected": "s", "skill_name": "S", "is_continuation": false})")
            << "categories[0].type";
        // Each option must be text; the number at index 1 is named in the path.
        QTest::newRow("analysis, option not text")
            << reader<ContextAnalysisResponse>()
            << QByteArray(
                   R"({"categories": [{"id": "a", "name": "n", "question": "q", "type": "select",)"
                   R"("options": ["x", 2]}], "skill_detected": "s", "skill_name": "S", "is_continuation": true})")
            << "categories[0].options[1]";
        QTest::newRow("prompt answer without improved text")
            << reader<PromptResponse>()
            << QByteArray(R"({"original_text": "o", "skill_used": "s", "skill_name": "S", "tokens_used": 1})")
            << "improvedText";
        QTest::newRow("transcription without duration")
            << reader<TranscriptionResponse>() << QByteArray(R"({"text": "hi", "language": "en"})")
            << "durationSeconds";
        QTest::newRow("user without email") << reader<User>() << QByteArray(R"({"id": "u"})") << "email";
        // An empty author is still text and reads.
        QTest::newRow("skill, author empty")
            << reader<Skill>()
            << QByteArray(
                   R"({"id": "1", "name": "n", "slug": "s", "description": "d",)"
                   R"("category": "c", "is_active": false, "content": "x", "author": "", "version": "1",)"
                   R"("created_at": "t", "updated_at": "t"})")
            << "";
    }
    // A throw must name the expected field; no throw passes only for rows whose failing field is
    // empty.
    void strictReading()
    {
        QFETCH(Reader, reader);
        QFETCH(QByteArray, json);
        QFETCH(QString, failingField);
        QVERIFY(!QJsonDocument::fromJson(json).isNull()); // the fixture itself is valid JSON
        try {
            reader(json);
            QVERIFY2(failingField.isEmpty(), "read although it should fail");
        } catch (const DecodingError &e) {
            QCOMPARE(e.field(), failingField);
        }
    }

    void unreadableDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        // Each of these is refused, because the body must be a single JSON object. Blank, HTML, an
        // array and truncated text all fail the same way.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blank") << QByteArray(" \n");
        QTest::newRow("html") << QByteArray("<html></html>");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("truncated") << QByteArray(R"({"a": )");
    }
    void unreadableDocuments()
    {
        QFETCH(QByteArray, body);
        QVERIFY_THROWS_EXCEPTION(DecodingError, parseJsonObject(body));
    }

    // The history element has a text id and a numeric user_id. The error must name
    // history[0].userId but must not echo the id value from the body.
    void decodingErrorsCarryNoValues()
    {
        try {
            read<HistoryResponse>(
                R"({"history": [{"id": "secret-id-42", "user_id": 7}], "limit": 1, "offset": 0})");
            QFAIL("read");
        } catch (const DecodingError &e) {
            QVERIFY(!e.message().contains("secret-id-42") && !e.description().contains("secret-id-42"));
            QVERIFY(e.description().contains("history[0].userId"));
        }
    }

    void optionalFieldsReadByName()
    {
        // The largest qint64 must come back exact, which a trip through double could not give.
        const auto p = read<PromptResponse>(
            R"({"original_text": "o", "improved_text": "i", "skill_used": "s",)"
            R"("skill_name": "S", "tokens_used": 9223372036854775807, "target_model": "claude"})");
        QCOMPARE(p.improvedText, QStringLiteral("i"));
        QCOMPARE(p.tokensUsed, std::numeric_limits<qint64>::max());
        QCOMPARE(p.targetModel, std::optional<QString>("claude"));
        // A null target_model reads as absent.
        QVERIFY(!read<PromptResponse>(R"({"original_text": "o", "improved_text": "i", "skill_used": "s",)"
                                      R"("skill_name": "S", "tokens_used": 1, "target_model": null})")
                     .targetModel);

        const auto f = read<FavoriteItem>(
            R"({"id": "f", "user_id": "u", "history_id": "h", "created_at": "t",)"
            R"("input_text": "i", "output_text": "o", "tokens_used": 3, "history_created_at": "hc",)"
            R"("skill_name": "Coder", "skill_slug": "coder"})");
        QCOMPARE(f.historyId, QStringLiteral("h"));
        QCOMPARE(f.historyCreatedAt, std::optional<QString>("hc"));
        QCOMPARE(f.skillName, std::optional<QString>("Coder"));
        QCOMPARE(f.skillSlug, std::optional<QString>("coder"));

        const auto h = read<HistoryItem>(
            R"({"id": "h", "user_id": "u", "input_text": "i", "output_text": "o",)"
            R"("tokens_used": 1, "created_at": "t", "skill_name": "Coder", "skill_slug": "coder"})");
        QCOMPARE(h.skillName, std::optional<QString>("Coder"));
        QCOMPARE(h.skillSlug, std::optional<QString>("coder"));

        const auto u
            = read<User>(R"({"id": "u", "email": "e@x.y", "full_name": "Ann", "avatar_url": "https://a",)"
                         R"("locale": "en", "user_instructions": ""})");
        // An empty user_instructions reads as a present empty string, not as absent.
        QCOMPARE(
            u, (User { "u", "e@x.y", QString("Ann"), QString("https://a"), QString("en"), QString("") }));
        // A null full_name and the missing keys leave every optional absent, equal to a User built
        // from id and email alone.
        QCOMPARE(read<User>(R"({"id": "u", "email": "e", "full_name": null})"), (User { "u", "e" }));

        const auto pr
            = read<ProfileResponse>(R"({"id": "u", "email": "e", "full_name": "Ann", "avatar_url": "a",)"
                                    R"("locale": "de", "user_instructions": "be brief", "created_at": "t"})");
        QCOMPARE(pr.fullName, std::optional<QString>("Ann"));
        QCOMPARE(pr.avatarUrl, std::optional<QString>("a"));
        QCOMPARE(pr.locale, std::optional<QString>("de"));
        QCOMPARE(pr.userInstructions, std::optional<QString>("be brief"));
        QCOMPARE(pr.createdAt, std::optional<QString>("t"));

        const auto c = read<ContextAnalysisResponse>(
            R"({"categories": [)"
            R"({"id": "a", "name": "n", "question": "q", "type": "select", "options": ["x", "y"]},)"
            R"({"id": "b", "name": "n", "question": "q", "type": "text", "options": null}],)"
            R"("skill_detected": "s", "skill_name": "S", "is_continuation": true})");
        QCOMPARE(c.categories.size(), 2);
        QCOMPARE(c.categories[0].type, ContextCategoryType::select);
        QCOMPARE(c.categories[0].options, std::optional<QStringList>({ "x", "y" }));
        QCOMPARE(c.categories[1].type, ContextCategoryType::text);
        // null options on a text category read as absent.
        QVERIFY(!c.categories[1].options);
        QVERIFY(c.isContinuation);
        QCOMPARE(c.skillName, QStringLiteral("S"));

        const auto t
            = read<TranscriptionResponse>(R"({"text": "hi", "duration_seconds": 2, "language": "en"})");
        // An integer duration reads as the double 2.0.
        QCOMPARE(t.durationSeconds, 2.0);
        QCOMPARE(t.language, std::optional<QString>("en"));

        const auto g = read<TargetModelsGroupedResponse>(
            R"({"general": {"id": "general", "name": "General"},)"
            R"("groups": [{"id": "g", "name": "G", "models": [{"id": "m", "name": "M"}]}], "models": []})");
        QCOMPARE(g.general.id, QStringLiteral("general"));
        QCOMPARE(g.groups[0].models[0].name, QStringLiteral("M"));
    }

    void favoriteFlag_data()
    {
        QTest::addColumn<QByteArray>("flag");
        QTest::addColumn<bool>("favorite");
        QTest::newRow("true") << QByteArray(R"(, "is_favorited": true)") << true;
        QTest::newRow("false") << QByteArray(R"(, "is_favorited": false)") << false;
        // null and a missing flag both mean not favorite.
        QTest::newRow("null") << QByteArray(R"(, "is_favorited": null)") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }
    void favoriteFlag()
    {
        QFETCH(QByteArray, flag);
        QFETCH(bool, favorite);
        const auto h
            = read<HistoryItem>(R"({"id": "h", "user_id": "u", "input_text": "i", "output_text": "o",)"
                                R"("tokens_used": 1, "created_at": "t")"
                + flag + "}");
        QCOMPARE(h.isFavorite(), favorite);
        // Without skill keys, both skill fields stay absent.
        QVERIFY(!h.skillName && !h.skillSlug);
    }

    void requestBodies_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QByteArray>("expected");
        // With auto and general, skill_slug and target_model are omitted; the instructions flag
        // true becomes skip_instructions false.
        QTest::newRow("prompt, auto and general")
            << makePromptRequest("fix this", "auto", "general", true).toJson()
            << QByteArray(
                   R"({"auto_detect":true,"skip_instructions":false,"stream":false,"text":"fix this"})");
        QTest::newRow("prompt, chosen skill and model, instructions off")
            << makePromptRequest("t", "code-review", "gpt-4o", false).toJson()
            << QByteArray(R"({"auto_detect":false,"skill_slug":"code-review","skip_instructions":true,)"
                          R"("stream":false,"target_model":"gpt-4o","text":"t"})");
        QTest::newRow("with context, no answers, no analysis")
            << makePromptWithContextRequest("t", "auto", "general", true, {}, std::nullopt).toJson()
            << QByteArray(
                   R"({"auto_detect":true,"context_values":{},"skip_instructions":false,"stream":false,)"
                   R"("text":"t"})");
        // An empty answer is dropped from context_values, and is_continuation is sent when it is
        // given, even as false.
        QTest::newRow("with context, empty answers dropped, continuation false")
            << makePromptWithContextRequest(
                   "t", "writer", "claude", true, { { "tone", "formal" }, { "length", "" } }, false)
                   .toJson()
            << QByteArray(
                   R"({"auto_detect":false,"context_values":{"tone":"formal"},"is_continuation":false,)"
                   R"("skill_slug":"writer","skip_instructions":false,"stream":false,"target_model":"claude",)"
                   R"("text":"t"})");
        // skillSlugForChoice("auto") yields nothing to send, so the body holds only the text.
        QTest::newRow("analysis from the island")
            << ContextAnalysisRequest { "t", skillSlugForChoice("auto"), std::nullopt }.toJson()
            << QByteArray(R"({"text":"t"})");
        QTest::newRow("analysis with skill and model")
            << ContextAnalysisRequest { "t", skillSlugForChoice("writer"), targetModelForChoice("claude") }
                   .toJson()
            << QByteArray(R"({"skill_slug":"writer","target_model":"claude","text":"t"})");
        // A create request sends every field, including empty texts and false.
        QTest::newRow("skill create, empty texts")
            << SkillCreateRequest {}.toJson()
            << QByteArray(
                   R"({"category":"","content":"","description":"","is_active":false,"name":"","slug":""})");
        // An update request sends only the fields that are set, so an empty one is "{}".
        QTest::newRow("skill update, name only")
            << SkillUpdateRequest { QString("New") }.toJson() << QByteArray(R"({"name":"New"})");
        QTest::newRow("skill update, nothing") << SkillUpdateRequest {}.toJson() << QByteArray("{}");
        QTest::newRow("skill update, everything")
            << SkillUpdateRequest { QString("n"), QString("d"), QString("c"), QString("k"), false }.toJson()
            << QByteArray(R"({"category":"k","content":"c","description":"d","is_active":false,"name":"n"})");
        // Empty instructions are sent as "" so they can clear the stored text; an unset name is
        // left out.
        QTest::newRow("profile, empty instructions")
            << ProfileUpdateRequest { std::nullopt, QString("") }.toJson()
            << QByteArray(R"({"user_instructions":""})");
        QTest::newRow("profile, name")
            << ProfileUpdateRequest { QString("Ann") }.toJson() << QByteArray(R"({"full_name":"Ann"})");
        QTest::newRow("profile, nothing") << ProfileUpdateRequest {}.toJson() << QByteArray("{}");
        QTest::newRow("favorite") << FavoriteCreateRequest { "h1" }.toJson()
                                  << QByteArray(R"({"history_id":"h1"})");
    }
    void requestBodies()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QByteArray, expected);
        QCOMPARE(compact(body), expected);
    }

    void navigationTabs()
    {
        // Raw values 0 to 4 must survive a round trip through the tab and back.
        for (int raw = 0; raw <= 4; ++raw)
            QCOMPARE(navigationTabRaw(*navigationTabFromRaw(raw)), raw);
        QCOMPARE(navigationTabFromRaw(1), std::optional(NavigationTab::history));
        // Raw values outside 0 to 4 give no tab.
        QVERIFY(!navigationTabFromRaw(5));
        QVERIFY(!navigationTabFromRaw(-1));
        QCOMPARE(allNavigationTabs().size(), 5);
        QCOMPARE(allNavigationTabs().first(), NavigationTab::dashboard);
    }

    void pathEncoding_data()
    {
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("/api/v1/skills");
        // Each segment is encoded on its own, so "/", "?", "#" and a space become escapes and
        // never split the path or start a query.
        QTest::newRow("plain slug") << QStringList { "code-review" } << QString() << base + "/code-review";
        QTest::newRow("slug with slash") << QStringList { "a/b" } << QString() << base + "/a%2Fb";
        QTest::newRow("slug with query") << QStringList { "a?b=1" } << QString() << base + "/a%3Fb%3D1";
        QTest::newRow("slug with fragment") << QStringList { "#x" } << QString() << base + "/%23x";
        // An existing escape is encoded again: "50%2F" becomes "50%252F", so a slug can never
        // smuggle in a decoded slash.
        QTest::newRow("slug with percent") << QStringList { "50%2F" } << QString() << base + "/50%252F";
        QTest::newRow("slug with space") << QStringList { "a b" } << QString() << base + "/a%20b";
        // Only a whole "." or ".." is refused; dots inside a slug pass unchanged.
        QTest::newRow("dots inside a slug") << QStringList { "..a" } << QString() << base + "/..a";
        QTest::newRow("two segments") << QStringList { "x", "y/z" } << QString() << base + "/x/y%2Fz";
        // Query values are encoded so that &, +, = and ; cannot add or split items, and a space
        // becomes %20 rather than +.
        QTest::newRow("search R&D") << QStringList {} << "R&D" << base + "?limit=50&search=R%26D";
        QTest::newRow("search c++") << QStringList {} << "c++" << base + "?limit=50&search=c%2B%2B";
        QTest::newRow("search a b") << QStringList {} << "a b" << base + "?limit=50&search=a%20b";
        QTest::newRow("search #x") << QStringList {} << "#x" << base + "?limit=50&search=%23x";
        QTest::newRow("search k=v") << QStringList {} << "k=v;w" << base + "?limit=50&search=k%3Dv%3Bw";
        // Non-ASCII text is encoded as its UTF-8 bytes: ü gives %C3%BC.
        QTest::newRow("search unicode") << QStringList {} << "ü" << base + "?limit=50&search=%C3%BC";
    }
    void pathEncoding()
    {
        QFETCH(QStringList, segments);
        QFETCH(QString, search);
        QFETCH(QString, expected);
        QueryItems query;
        if (!search.isNull())
            query
                = { { QStringLiteral("limit"), QStringLiteral("50") }, { QStringLiteral("search"), search } };
        QCOMPARE(apiPath(QStringLiteral("/api/v1/skills"), segments, query), expected);
    }

    void refusedSegments_data()
    {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("search");
        const QString loneHigh = QString(QChar(0xD800)) + QLatin1Char('A'); // would be sent as "?A"
        const QString loneLow = QStringLiteral("A") + QChar(0xDC00);
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("dot") << "." << QString();
        QTest::newRow("dot dot") << ".." << QString();
        QTest::newRow("lone high surrogate") << loneHigh << QString();
        QTest::newRow("lone low surrogate") << loneLow << QString();
        // A lone surrogate is refused in a query value as well as in a path segment.
        QTest::newRow("lone surrogate in a search") << "x" << loneHigh;
    }
    void refusedSegments()
    {
        QFETCH(QString, segment);
        QFETCH(QString, search);
        QueryItems query;
        if (!search.isNull())
            query = { { QStringLiteral("search"), search } };
        try {
            apiPath(QStringLiteral("/api/v1/usage/history"), { segment }, query);
            QFAIL("accepted");
        } catch (const InvalidPathError &e) {
            // Every refusal uses the same message prefix, whatever the reason.
            QVERIFY(e.message().startsWith(QStringLiteral("Invalid identifier")));
        }
    }

    void errorTexts()
    {
        // Each factory's fixed message is the text the user sees.
        QCOMPARE(APIError::serverError("Boom").message(), QStringLiteral("Boom"));
        QCOMPARE(APIError::unauthorized().message(), QStringLiteral("Please sign in to continue"));
        QCOMPARE(APIError::notFound().message(), QStringLiteral("Resource not found"));
        QCOMPARE(APIError::invalidResponse().message(), QStringLiteral("Invalid server response"));

        // Qt quotes the request URL in some of its texts; the query must not survive.
        const QUrl url(QStringLiteral("http://127.0.0.1:9/api/v1/usage/history?search=my secret&limit=5"));
        // The transport text passed in quotes the whole URL, including the search value.
        const TransportError e(QNetworkReply::ProtocolFailure,
            QStringLiteral("Error transferring %1 - server replied: ").arg(url.toString()), false, "GET",
            "/api/v1/usage/history?search=my%20secret", url);
        // None of the user message, the console description or what() may keep the query value.
        for (const QString &text : { e.message(), e.description(), QString::fromUtf8(e.what()) })
            QVERIFY2(!text.contains(QStringLiteral("secret")), qPrintable(text));
        // The console's description names the request; the user's text says what to do instead.
        QVERIFY2(
            e.description().contains(QStringLiteral("/api/v1/usage/history")), qPrintable(e.description()));
        QVERIFY2(!e.message().contains(QStringLiteral("/api/")), qPrintable(e.message()));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
