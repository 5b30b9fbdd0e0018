// Round trips against the running development backend: its API, the control API for tests and
// the data file that keeps what they made.
#include "devbackendrequests.h"
#include "devbackendsuite.h"
#include "mpeg4sample.h"
#include "stepceiling.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QtTest>

// Each private slot runs against a live backend process. Tests that need their own command-line
// options or data file start a separate DevBackendProcess. Every test signs in with an address of
// its own, so records left by one test do not appear in another test's history or skill counts.
class TestDevBackend : public DevBackendSuite
{
    Q_OBJECT

private:
    // Generates one history entry and returns its id (the newest entry).
    QString generateEntry(const QString &token, const QString &text)
    {
        // Any status other than 200 gives an empty id, which callers check with isEmpty before
        // they use the entry.
        const DevHttpReply r = b().api("POST", "/api/v1/prompts/generate", generateBody(text), token);
        if (r.status != 200)
            return {};
        // This depends on the history being listed newest first
        // (generationAppliesSkillAnswersAndInstructions checks that order). A page of one entry at
        // offset 0 is therefore the generation just made, as long as nothing else generates for
        // the same token in between.
        const DevHttpReply page = b().api("GET", "/api/v1/usage/history?limit=1&offset=0", {}, token);
        return page.json().value("history").toArray().first().toObject().value("id").toString();
    }

private slots:
    // ---- backend API ----

    void backendRequiresValidToken_data()
    {
        // Six routes that cover every method the API uses. A DELETE on an id that does not exist
        // still counts as a route that needs a token, so the token check has to come before any
        // lookup.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("profile") << QByteArray("GET") << "/api/v1/profile";
        QTest::newRow("skills") << QByteArray("GET") << "/api/v1/skills";
        QTest::newRow("generate") << QByteArray("POST") << "/api/v1/prompts/generate";
        QTest::newRow("history") << QByteArray("GET") << "/api/v1/usage/history?limit=50&offset=0";
        QTest::newRow("favorite") << QByteArray("DELETE") << "/api/v1/favorites/some-id";
        QTest::newRow("transcribe") << QByteArray("POST") << "/api/v1/audio/transcribe";
    }
    void backendRequiresValidToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        // A valid token is the starting point, so the tampered one keeps a JWT's shape and can
        // only fail its signature.
        const QString good = b().accessTokenFor("tok@example.com");
        QString tampered = good;
        // This flips the next-to-last character between 'A' and 'B'; any other character becomes
        // 'A'. In unpadded base64url the last character can carry spare bits that decode to
        // nothing, but every bit of the next-to-last one lands in the signature bytes. For
        // example, "...xYz" becomes "...xAz".
        tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
        // A second process with a negative lifetime issues tokens that are already past their
        // expiry. The expired case therefore needs no waiting.
        DevBackendProcess expiring({ "--token-lifetime", "-10" });
        QVERIFY2(expiring.isReady(), qPrintable(expiring.errorString()));
        const QString expired = expiring.accessTokenFor("tok@example.com");
        QVERIFY(!expired.isEmpty());

        // Three kinds of bad token: none at all, a string with no JWT structure, and a correctly
        // shaped token with a bad signature. The generate body goes along even on GET and DELETE,
        // so no route can refuse the request for its body before it checks the token.
        for (const QString &token : { QString(), QString("not-a-jwt"), tampered }) {
            const DevHttpReply r = b().api(method, path, generateBody("hello there"), token);
            QCOMPARE(r.status, 401);
            QVERIFY(r.json().value("detail").isString());
        }
        // The expired token goes to the process that issued it. Against that process only the
        // expiry can be wrong, which is why the exact expiry message can be asserted here and not
        // for the other tokens.
        const DevHttpReply r = expiring.api(method, path, generateBody("hello there"), expired);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json().value("detail").toString(), QString("Token has expired"));
    }

    void othersRecordsAreNotFound()
    {
        // Alice owns a skill, a history entry and a favorite of that entry. Every request from Bob
        // below targets one of them by slug or id.
        const QString alice = b().accessTokenFor("alice@example.com");
        const QString bob = b().accessTokenFor("bob@example.com");
        QCOMPARE(
            b().api("POST", "/api/v1/skills",
                   { { "name", "Haiku" }, { "slug", "haiku" }, { "description", "d" },
                       { "category", "Writing" }, { "content", "Write a haiku." }, { "is_active", true } },
                   alice)
                .status,
            201);
        const QString entry = generateEntry(alice, "Summarize the quarterly numbers for the board");
        QVERIFY(!entry.isEmpty());
        QCOMPARE(b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, alice).status, 201);

        // Each of Bob's attempts must give 404, not 403. The other user's records then look the
        // same as ones that never existed.
        QCOMPARE(b().api("GET", "/api/v1/skills/haiku", {}, bob).status, 404);
        QCOMPARE(b().api("PUT", "/api/v1/skills/haiku", { { "name", "Mine" } }, bob).status, 404);
        // Using Alice's skill by slug in a generation is refused the same way as reading it.
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate",
                        { { "text", "a poem" }, { "skill_slug", "haiku" } }, bob)
                     .status,
            404);
        QCOMPARE(b().api("DELETE", "/api/v1/usage/history/" + entry, {}, bob).status, 404);
        QCOMPARE(b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, bob).status, 404);
        QCOMPARE(b().api("DELETE", "/api/v1/favorites/" + entry, {}, bob).status, 404);
        // Bob's history list is empty, and his delete-all request reports 0 deleted, so a bulk
        // delete cannot reach other users' rows.
        QCOMPARE(
            b().api("GET", "/api/v1/usage/history", {}, bob).json().value("history").toArray().size(), 0);
        QCOMPARE(
            b().api("DELETE", "/api/v1/usage/history", {}, bob).json().value("deleted_count").toInt(), 0);
        const QJsonObject bobsList = b().api("GET", "/api/v1/skills", {}, bob).json();
        // Bob's count of skills he owns stays 0 even though Alice's skill exists.
        QCOMPARE(bobsList.value("user_count").toInt(), 0);
        // Alice still has everything.
        QCOMPARE(b().api("GET", "/api/v1/skills/haiku", {}, alice).status, 200);
        // Alice's only history entry is still marked as favorited after Bob's attempts to
        // unfavorite it.
        QVERIFY(b().api("GET", "/api/v1/usage/history", {}, alice)
                    .json()
                    .value("history")
                    .toArray()
                    .first()
                    .toObject()
                    .value("is_favorited")
                    .toBool());
    }

    void skillsListCreateUpdate()
    {
        // A fresh account sees only the built-in skills: total equals system_count, and there are
        // at least 4 of them.
        const QString token = b().accessTokenFor("skills@example.com");
        const QJsonObject before = b().api("GET", "/api/v1/skills", {}, token).json();
        const int system = before.value("system_count").toInt();
        QVERIFY(system >= 4);
        QCOMPARE(before.value("total").toInt(), system);
        // The list item is a summary, so the full record is fetched by slug to see its author and
        // its long content.
        const QJsonObject first = before.value("skills").toArray().first().toObject();
        const QJsonObject full
            = b().api("GET", "/api/v1/skills/" + first.value("slug").toString(), {}, token).json();
        QCOMPARE(full.value("author").toString(), QString("system"));
        QVERIFY(full.value("content").toString().size() > 100);
        // Changing a built-in skill is 403. That differs from the 404 for another user's skill,
        // because built-in skills are visible to everyone.
        QCOMPARE(
            b().api("PUT", "/api/v1/skills/" + first.value("slug").toString(), { { "name", "x" } }, token)
                .status,
            403);

        // An empty description and an empty category are accepted. Only their presence is
        // required, as the "skill missing" row below shows.
        const QJsonObject create { { "name", "Tweet" }, { "slug", "tweet" }, { "description", "" },
            { "category", "" }, { "content", "Rewrite as a tweet of at most 280 characters." },
            { "is_active", true } };
        DevHttpReply made = b().api("POST", "/api/v1/skills", create, token);
        QCOMPARE(made.status, 201);
        QCOMPARE(made.json().value("author").toString(), QString("skills@example.com"));
        // Posting the same slug a second time is a 409 conflict. The first copy stays, which the
        // user_count of 1 below confirms.
        QCOMPARE(b().api("POST", "/api/v1/skills", create, token).status, 409);
        const QJsonObject after = b().api("GET", "/api/v1/skills", {}, token).json();
        QCOMPARE(after.value("user_count").toInt(), 1);
        QCOMPARE(after.value("total").toInt(), system + 1);

        // This is a partial update. Only name and is_active are sent, so slug and content must
        // come back unchanged, while the version string must change.
        DevHttpReply updated = b().api(
            "PUT", "/api/v1/skills/tweet", { { "name", "Short Tweet" }, { "is_active", false } }, token);
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.json().value("name").toString(), QString("Short Tweet"));
        QCOMPARE(updated.json().value("slug").toString(), QString("tweet"));
        QCOMPARE(updated.json().value("is_active").toBool(), false);
        QCOMPARE(updated.json().value("content").toString(), create.value("content").toString());
        QVERIFY(updated.json().value("version").toString() != made.json().value("version").toString());
    }

    void malformedBodiesGetFieldErrors_data()
    {
        // Each row sends a raw body. That way the test can send bytes a QJsonObject could not
        // hold, such as broken JSON or a top-level array.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // An empty field means the row checks only that loc is present, because a body that cannot
        // be parsed has no field to name.
        QTest::addColumn<QString>("field"); // last element of the first error's loc
        QTest::newRow("not json") << QByteArray("POST") << "/api/v1/prompts/generate" << QByteArray("{text:")
                                  << QString();
        QTest::newRow("array body") << QByteArray("POST") << "/api/v1/prompts/generate" << QByteArray("[]")
                                    << "body";
        QTest::newRow("text missing") << QByteArray("POST") << "/api/v1/prompts/generate"
                                      << QByteArray(R"({"auto_detect":true})") << "text";
        QTest::newRow("bool as text") << QByteArray("POST") << "/api/v1/prompts/generate"
                                      << QByteArray(R"({"text":"hi","stream":"no"})") << "stream";
        QTest::newRow("answers missing") << QByteArray("POST") << "/api/v1/prompts/generatewithcontext"
                                         << QByteArray(R"({"text":"hi"})") << "context_values";
        QTest::newRow("answer not text")
            << QByteArray("POST") << "/api/v1/prompts/generatewithcontext"
            << QByteArray(R"({"text":"hi","context_values":{"tone":1}})") << "tone";
        QTest::newRow("analysis text") << QByteArray("POST") << "/api/v1/prompts/analyze-context"
                                       << QByteArray(R"({"text":""})") << "text";
        QTest::newRow("skill slug")
            << QByteArray("POST") << "/api/v1/skills"
            << QByteArray(
                   R"({"name":"A","slug":"Bad Slug","description":"","category":"","content":"","is_active":true})")
            << "slug";
        // A slug that is valid except for a trailing newline must still fail the slug rule.
        QTest::newRow("skill slug with a final line break")
            << QByteArray("POST") << "/api/v1/skills"
            << QByteArray(
                   R"({"name":"A","slug":"tweet\n","description":"","category":"","content":"","is_active":true})")
            << "slug";
        // Several required fields are missing here. The expected first error names description, so
        // the order of the errors is part of what is checked.
        QTest::newRow("skill missing") << QByteArray("POST") << "/api/v1/skills"
                                       << QByteArray(R"({"name":"A","slug":"a"})") << "description";
        QTest::newRow("profile name")
            << QByteArray("PATCH") << "/api/v1/profile" << QByteArray(R"({"full_name":5})") << "full_name";
        QTest::newRow("favorite") << QByteArray("POST") << "/api/v1/favorites" << QByteArray("{}")
                                  << "history_id";
        // The query-parameter rows have no body and are validated the same way: limit=0 is out of
        // range, and offset=x is not a number.
        QTest::newRow("history limit")
            << QByteArray("GET") << "/api/v1/usage/history?limit=0&offset=0" << QByteArray() << "limit";
        QTest::newRow("history offset")
            << QByteArray("GET") << "/api/v1/usage/history?limit=5&offset=x" << QByteArray() << "offset";
    }
    void malformedBodiesGetFieldErrors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        // Every row uses the same account. Because of the final history check, no row, in any
        // order, may have produced a generation.
        const QString token = b().accessTokenFor("valid@example.com");
        // send is used with explicit headers, so the body goes out byte for byte and is not
        // reserialized as JSON.
        const DevHttpReply r = b().send(method, path, body,
            { { "Content-Type", "application/json" }, { "Authorization", "Bearer " + token.toUtf8() } });
        QCOMPARE(r.status, 422);
        const QJsonArray detail = r.json().value("detail").toArray();
        QVERIFY(!detail.isEmpty());
        const QJsonObject first = detail.first().toObject();
        QVERIFY(first.value("msg").isString() && first.value("type").isString());
        const QJsonArray loc = first.value("loc").toArray();
        QVERIFY(!loc.isEmpty());
        // The failing field is read as the last element of loc. For example, a loc of
        // ["body","stream"] yields "stream".
        if (!field.isEmpty())
            QCOMPARE(loc.last().toVariant().toString(), field);
        // Nothing was generated.
        QCOMPARE(
            b().api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray().size(), 0);
    }

    void contextQuestionsDependOnThePrompt()
    {
        // A three-word prompt gets no follow-up questions but still gets a skill name.
        const QString token = b().accessTokenFor("ctx@example.com");
        DevHttpReply shortOne
            = b().api("POST", "/api/v1/prompts/analyze-context", { { "text", "fix my code" } }, token);
        QCOMPARE(shortOne.status, 200);
        QCOMPARE(shortOne.json().value("categories").toArray().size(), 0);
        QVERIFY(!shortOne.json().value("skill_name").toString().isEmpty());

        // This longer coding request must be detected as coding-task. It must also get between 1
        // and 3 questions, at least one of them a select with two or more options.
        const QString longText = "Write a function that parses dates from log lines and returns them sorted, "
                                 "skipping lines that have no date; it has to handle time zones and be fast "
                                 "enough for files of several gigabytes on a laptop.";
        DevHttpReply longOne
            = b().api("POST", "/api/v1/prompts/analyze-context", { { "text", longText } }, token);
        const QJsonObject answer = longOne.json();
        QCOMPARE(answer.value("skill_detected").toString(), QString("coding-task"));
        QCOMPARE(answer.value("is_continuation").toBool(), false);
        const QJsonArray categories = answer.value("categories").toArray();
        QVERIFY(categories.size() >= 1 && categories.size() <= 3);
        bool sawSelect = false;
        for (const QJsonValue &v : categories) {
            const QJsonObject q = v.toObject();
            QVERIFY(!q.value("id").toString().isEmpty() && !q.value("question").toString().isEmpty());
            const QString type = q.value("type").toString();
            QVERIFY(type == "select" || type == "text");
            if (type == "select") {
                sawSelect = true;
                QVERIFY(q.value("options").toArray().size() >= 2);
            }
        }
        QVERIFY(sawSelect);

        // When the caller names the skill, that skill is reported back. The text opens as a
        // follow-up, and the answer must mark it as a continuation.
        DevHttpReply chosen = b().api("POST", "/api/v1/prompts/analyze-context",
            { { "text", "And now also make it shorter and add a friendly closing line for the team" },
                { "skill_slug", "writing" } },
            token);
        QCOMPARE(chosen.json().value("skill_detected").toString(), QString("writing"));
        QCOMPARE(chosen.json().value("is_continuation").toBool(), true);
        // An unknown skill slug is 404 even though the text itself is valid.
        QCOMPARE(b().api("POST", "/api/v1/prompts/analyze-context",
                        { { "text", "x" }, { "skill_slug", "no-such-skill" } }, token)
                     .status,
            404);
    }

    void generationAppliesSkillAnswersAndInstructions()
    {
        const QString token = b().accessTokenFor("gen@example.com");
        // The profile's custom instructions are stored first and read back, so the generation
        // below has something to include.
        QCOMPARE(b().api("PATCH", "/api/v1/profile",
                        { { "user_instructions", "Always answer in British English." } }, token)
                     .status,
            200);
        QCOMPARE(b().api("GET", "/api/v1/profile", {}, token).json().value("user_instructions").toString(),
            QString("Always answer in British English."));

        // This body sets every option the generation endpoint takes, so each field in the answer
        // can be traced back to an input.
        QJsonObject body { { "text", "write an email inviting the team to the demo" },
            { "context_values", QJsonObject { { "tone", "Friendly" } } }, { "skill_slug", "writing" },
            { "auto_detect", false }, { "stream", false }, { "target_model", "claude-sonnet-4" },
            { "skip_instructions", false }, { "is_continuation", false } };
        DevHttpReply r = b().api("POST", "/api/v1/prompts/generatewithcontext", body, token);
        QCOMPARE(r.status, 200);
        const QJsonObject answer = r.json();
        const QString improved = answer.value("improved_text").toString();
        QCOMPARE(answer.value("original_text").toString(), body.value("text").toString());
        QCOMPARE(answer.value("skill_used").toString(), QString("writing"));
        QCOMPARE(answer.value("target_model").toString(), QString("claude-sonnet-4"));
        QVERIFY(answer.value("tokens_used").toInteger() > 0);
        // The improved text contains the input with its first letter capitalized and a full stop
        // added. For example, "write an email inviting the team to the demo" becomes "Write an
        // email inviting the team to the demo."
        QVERIFY(improved.contains("Write an email inviting the team to the demo."));
        QVERIFY(improved.contains("Tone: Friendly"));
        QVERIFY(improved.contains("Always answer in British English."));
        // The target model's display name appears in the improved text, not its identifier.
        QVERIFY(improved.contains("Claude Sonnet 4"));

        // With skip_instructions set and target_model removed, the same request must leave out the
        // profile instructions and return a null target_model.
        body.insert("skip_instructions", true);
        body.remove("target_model");
        const QJsonObject skipped
            = b().api("POST", "/api/v1/prompts/generatewithcontext", body, token).json();
        QVERIFY(!skipped.value("improved_text").toString().contains("British English"));
        QVERIFY(skipped.value("target_model").isNull());
        // Both generations are in the history, newest first.
        const QJsonArray history = b().api("GET", "/api/v1/usage/history?limit=50&offset=0", {}, token)
                                       .json()
                                       .value("history")
                                       .toArray();
        // Exactly two entries exist for this account, and the newest, the skipped-instructions
        // generation, comes first.
        QCOMPARE(history.size(), 2);
        QCOMPARE(history.first().toObject().value("output_text").toString(),
            skipped.value("improved_text").toString());
        QCOMPARE(history.first().toObject().value("skill_slug").toString(), QString("writing"));
        // An unknown target_model is a 400, not a validation error, because the field is a
        // well-formed string.
        QCOMPARE(b().api("POST", "/api/v1/prompts/generate",
                        { { "text", "hi" }, { "target_model", "no-model" } }, token)
                     .status,
            400);
    }

    void historySearchAndPaging()
    {
        const QString token = b().accessTokenFor("hist@example.com");
        // The five entries are listed newest first, so texts[4] is at offset 0, texts[3] at offset
        // 1, and so on down to texts[0] at offset 4.
        const QStringList texts { "Plan a trip to Lisbon", "Draft a Budget review",
            "Explain budget forecasting", "Name a cat", "Review the BUDGET memo" };
        for (const QString &t : texts)
            QVERIFY(!generateEntry(token, t).isEmpty());

        const auto page = [&](const QString &query) {
            return b().api("GET", "/api/v1/usage/history?" + query, {}, token).json();
        };
        // With limit 2 and offset 1, the page skips texts[4] and returns texts[3] and then
        // texts[2].
        QJsonObject p = page("limit=2&offset=1");
        QCOMPARE(p.value("limit").toInt(), 2);
        QCOMPARE(p.value("offset").toInt(), 1);
        QJsonArray items = p.value("history").toArray();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toObject().value("input_text").toString(), texts.at(3));
        QCOMPARE(items.at(1).toObject().value("input_text").toString(), texts.at(2));
        // Offset 5 is exactly the number of entries, so the page is empty rather than an error.
        QCOMPARE(page("limit=50&offset=5").value("history").toArray().size(), 0);

        // The search is case-insensitive. It matches texts 1, 2 and 4, which spell "budget" in
        // three different cases.
        items = page("limit=50&offset=0&search=bUdGeT").value("history").toArray();
        QCOMPARE(items.size(), 3);
        // Newest first, the matches are texts[4], texts[2] and texts[1], so offset 1 with limit 1
        // gives texts[2]. Paging therefore applies after the filter.
        items = page("limit=1&offset=1&search=budget").value("history").toArray();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().toObject().value("input_text").toString(), texts.at(2));
        // The search reaches the improved text too: the general skill's template opens with this phrase.
        items = page("limit=50&offset=0&search=EXPERIENCED%20assistant").value("history").toArray();
        // None of the inputs contain "assistant" (the loop below checks this), so these two
        // matches can only come from the improved text.
        QCOMPARE(items.size(), 2);
        for (const QJsonValue &v : items)
            QVERIFY(!v.toObject().value("input_text").toString().contains("assistant", Qt::CaseInsensitive));
        QCOMPARE(page("limit=50&offset=0&search=a%20cat").value("history").toArray().size(), 1);
        // Form decoding, as the backend reads queries: a bare "+" is a space.
        QCOMPARE(page("limit=50&offset=0&search=a+cat").value("history").toArray().size(), 1);

        // The newest entry is removed by id. Deleting it a second time must be 404.
        const QString victim
            = page("limit=1&offset=0").value("history").toArray().first().toObject().value("id").toString();
        DevHttpReply one = b().api("DELETE", "/api/v1/usage/history/" + victim, {}, token);
        QCOMPARE(one.status, 200);
        QCOMPARE(one.json().value("deleted_count").toInt(), 1);
        QVERIFY(!one.json().value("message").toString().isEmpty());
        QCOMPARE(b().api("DELETE", "/api/v1/usage/history/" + victim, {}, token).status, 404);
        DevHttpReply all = b().api("DELETE", "/api/v1/usage/history", {}, token);
        // After one of the five entries is gone, the bulk delete reports the remaining 4.
        QCOMPARE(all.json().value("deleted_count").toInt(), 4);
        QCOMPARE(page("limit=50&offset=0").value("history").toArray().size(), 0);
    }

    void favoritesToggle()
    {
        const QString token = b().accessTokenFor("fav@example.com");
        const QString entry = generateEntry(token, "Outline a talk about testing");
        // The account has only one entry, so the newest entry's flag is the flag of the entry
        // being toggled.
        const auto favorited = [&] {
            return b()
                .api("GET", "/api/v1/usage/history", {}, token)
                .json()
                .value("history")
                .toArray()
                .first()
                .toObject()
                .value("is_favorited")
                .toBool();
        };
        QVERIFY(!favorited());
        DevHttpReply added = b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, token);
        QCOMPARE(added.status, 201);
        // The favorite carries a copy of the entry's input and token count as well as the link to
        // it.
        const QJsonObject fav = added.json();
        QCOMPARE(fav.value("history_id").toString(), entry);
        QCOMPARE(fav.value("input_text").toString(), QString("Outline a talk about testing"));
        QVERIFY(fav.value("tokens_used").toInteger() > 0);
        QVERIFY(favorited());
        // Adding the same favorite again may be 200 or 201, but it must return the existing
        // favorite's id rather than create a duplicate.
        DevHttpReply twice = b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, token);
        QVERIFY(twice.status == 200 || twice.status == 201);
        QCOMPARE(twice.json().value("id").toString(), fav.value("id").toString());

        // The history screen removes by the history record's id.
        DevHttpReply removed = b().api("DELETE", "/api/v1/favorites/" + entry, {}, token);
        // A 204 has no body, and the entry is no longer marked as favorited.
        QCOMPARE(removed.status, 204);
        QVERIFY(removed.body.isEmpty());
        QVERIFY(!favorited());
        // The favorite is already gone, so a second delete by the same id finds nothing.
        QCOMPARE(b().api("DELETE", "/api/v1/favorites/" + entry, {}, token).status, 404);
        // And by the favorite's own id.
        const QString favId = b().api("POST", "/api/v1/favorites", { { "history_id", entry } }, token)
                                  .json()
                                  .value("id")
                                  .toString();
        // The same DELETE route also accepts the favorite's own id, not only the history id.
        QCOMPARE(b().api("DELETE", "/api/v1/favorites/" + favId, {}, token).status, 204);
        QCOMPARE(
            b().api("POST", "/api/v1/favorites", { { "history_id", "no-such-entry" } }, token).status, 404);
    }

    void transcription_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // The boundary in the header must match the one passed to multipart for every row except
        // "not multipart".
        const QByteArray type = "multipart/form-data; boundary=B0UNDARY";
        const QByteArray audio = mpeg4sample::audioFile(3.0);
        QTest::newRow("3 s of MPEG-4 audio") << type << multipart("B0UNDARY", "file", audio) << 200;
        // An empty part, and 48000 bytes that are not MPEG-4, are both refused with 400 rather
        // than a validation error, because the file field is present.
        QTest::newRow("empty file") << type << multipart("B0UNDARY", "file", {}) << 400;
        QTest::newRow("not audio") << type << multipart("B0UNDARY", "file", QByteArray(48000, 'a')) << 400;
        QTest::newRow("video only") << type
                                    << multipart(
                                           "B0UNDARY", "file", mpeg4sample::audioFile(3.0, 2000, "vide"))
                                    << 400;
        // A header may declare any playing time: one far beyond a recording is refused.
        QTest::newRow("declares 3e8 s")
            << type << multipart("B0UNDARY", "file", mpeg4sample::audioFile(3e8, 2000, "soun", 1)) << 400;
        // One byte short of the valid 3-second file is enough to be refused.
        QTest::newRow("unfinished file")
            << type << multipart("B0UNDARY", "file", audio.left(audio.size() - 1)) << 400;
        // The file has only an ftyp box and an mdat box.
        QTest::newRow("no index") << type
                                  << multipart("B0UNDARY", "file",
                                         mpeg4sample::box("ftyp", "M4A ") + mpeg4sample::box("mdat", "xx"))
                                  << 400;
        // A part named other instead of file is a missing field, so it gets 422 with an array
        // detail, as in malformedBodiesGetFieldErrors.
        QTest::newRow("no file field") << type << multipart("B0UNDARY", "other", "abc") << 422;
        QTest::newRow("not multipart") << QByteArray("application/json") << QByteArray("{}") << 400;
        // Sixty bytes of the multipart body end inside the part's headers. The boundary line takes
        // 12 bytes and "Content-Disposition: form-data; name=\"file\"; " takes 45, so the cut
        // falls 3 characters into filename, and no closing boundary is ever sent.
        QTest::newRow("truncated") << type << multipart("B0UNDARY", "file", "abc").left(60) << 400;
    }
    void transcription()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QString token = b().accessTokenFor("voice@example.com");
        const DevHttpReply r = b().send("POST", "/api/v1/audio/transcribe", body,
            { { "Content-Type", contentType }, { "Authorization", "Bearer " + token.toUtf8() } });
        QCOMPARE(r.status, status);
        if (status == 200) {
            QVERIFY(!r.json().value("text").toString().isEmpty());
            // The exact 3.0 matches the duration the sample file was built with. Only a file that
            // parses gives 200 here.
            QCOMPARE(r.json().value("duration_seconds").toDouble(), 3.0);
        } else if (status == 400) {
            QVERIFY(!r.json().value("detail").toString().isEmpty());
        } else {
            // The only other status in the data is 422, whose detail is the list of field errors.
            QVERIFY(r.json().value("detail").isArray());
        }
    }

    // ---- control API ----

    void scriptedAnswersAndCounts()
    {
        const QString token = b().accessTokenFor("script@example.com");
        // The scripted answer replaces the real one for the next 2 requests, with no delay.
        // Afterwards the real skill list comes back.
        QVERIFY(
            b().script("GET", "/api/v1/skills", 500, QJsonObject { { "detail", "Scripted failure" } }, 0, 2));
        for (int i = 0; i < 2; ++i) {
            const DevHttpReply r = b().api("GET", "/api/v1/skills", {}, token);
            QCOMPARE(r.status, 500);
            QCOMPARE(r.json().value("detail").toString(), QString("Scripted failure"));
        }
        QCOMPARE(b().api("GET", "/api/v1/skills", {}, token).status, 200);
        // The count includes the scripted requests: 2 scripted plus 1 real makes 3.
        QCOMPARE(b().requestCount("GET", "/api/v1/skills"), 3);

        // Scripts can target a pattern and one grant type, and delay the real answer.
        QVERIFY(b().script("PUT", "/api/v1/skills/{slug}", 418, QJsonObject { { "detail", "teapot" } }));
        QCOMPARE(b().api("PUT", "/api/v1/skills/anything", { { "name", "x" } }, token).status, 418);
        // Status 0 keeps the real answer but delays it by 300 ms, and only for a refresh_token
        // grant, once.
        QVERIFY(b().script("POST", "/auth/v1/token", 0, {}, 300, 1, { { "grant_type", "refresh_token" } }));
        // A password grant on the same path must not be caught by a script that is limited to
        // refresh grants, so it answers 200.
        QCOMPARE(b().auth("POST", "/auth/v1/token?grant_type=password",
                        { { "email", "script@example.com" }, { "password", "password-1" } })
                     .status,
            200);
        const QJsonObject session = b().signIn("script@example.com", "password-1");
        QElapsedTimer clock;
        clock.start();
        const DevHttpReply slow = b().auth("POST", "/auth/v1/token?grant_type=refresh_token",
            { { "refresh_token", session.value("refresh_token") } });
        QCOMPARE(slow.status, 200);
        // The test waits for 250 ms rather than 300, which leaves room for timer granularity while
        // still showing that the delay happened.
        QVERIFY2(clock.elapsed() >= 250, qPrintable(QString::number(clock.elapsed())));
        // Only the one refresh grant is counted under that query filter. The password sign-ins on
        // the same path are not included.
        QCOMPARE(b().requestCount("POST", "/auth/v1/token", { { "grant_type", "refresh_token" } }), 1);

        // The reset clears the request counts and the accounts: the sign-in that worked above now
        // returns an empty session.
        QVERIFY(b().reset());
        QCOMPARE(b().requestCount("GET", "/api/v1/skills"), 0);
        QVERIFY(b().signIn("script@example.com", "password-1").isEmpty());
    }

    void testApiIsOffByDefault()
    {
        // The executable is started directly, without the options the test helper adds, to see
        // what an ordinary start exposes.
        QProcess plain;
        plain.start(DevBackendProcess::executable(), { "--port", "0" });
        QVERIFY(plain.waitForStarted());
        QVERIFY(plain.waitForReadyRead(5000));
        const QString line = QString::fromUtf8(plain.readLine()).trimmed();
        QVERIFY(line.startsWith("listening on 127.0.0.1:"));
        const quint16 port = quint16(line.section(':', -1).toUInt());
        QNetworkAccessManager nam;
        QNetworkReply *reply
            = nam.post(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/__test/reset").arg(port))),
                QByteArray());
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        // Without the test options the control route does not exist at all, so the answer is 404
        // rather than 403.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        delete reply;
        plain.terminate();
        QVERIFY(plain.waitForFinished(3000));
    }

    // ---- persistence ----

    void dataFileKeepsAccountsAndHistory()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        {
            // The inner scope ends this process object before the file is read, so the file is
            // checked once the first run is over.
            DevBackendProcess first({ "--data", path });
            QVERIFY(first.isReady());
            const QString token = first.accessTokenFor("keep@example.com");
            // This uses the static helper, because generateEntry always targets the shared backend
            // rather than this process.
            QVERIFY(!generateEntryOn(first, token, "Remember this prompt").isEmpty());
            QCOMPARE(first
                         .api("POST", "/api/v1/skills",
                             { { "name", "Mine" }, { "slug", "mine" }, { "description", "" },
                                 { "category", "" }, { "content", "c" }, { "is_active", true } },
                             token)
                         .status,
                201);
        }
        QVERIFY(QFile::exists(path));
        {
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const QByteArray content = saved.readAll();
            QVERIFY(content.contains("keep@example.com"));
            // The account's address is stored, but the password text must not appear anywhere in
            // the file.
            QVERIFY(!content.contains("password-1"));
        }
        // Neither group nor others may read the file.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
            QFileDevice::Permissions());
        {
            DevBackendProcess second({ "--data", path });
            QVERIFY(second.isReady());
            // A sign-in with the original password succeeds in the new process, so the account
            // came back from the file rather than being created again.
            const QJsonObject session = second.signIn("keep@example.com", "password-1");
            QVERIFY(!session.isEmpty());
            const QString token = session.value("access_token").toString();
            const QJsonArray history
                = second.api("GET", "/api/v1/usage/history", {}, token).json().value("history").toArray();
            QCOMPARE(history.size(), 1);
            QCOMPARE(
                history.first().toObject().value("input_text").toString(), QString("Remember this prompt"));
            QCOMPARE(second.api("GET", "/api/v1/skills/mine", {}, token).status, 200);
        }
        // An unreadable file stops the program instead of being overwritten.
        QFile corrupt(path);
        QVERIFY(corrupt.open(QIODevice::WriteOnly | QIODevice::Truncate));
        corrupt.write("{ not json");
        corrupt.close();
        // When the file cannot be parsed, the start must fail with a nonzero exit code. The bytes
        // in the file must stay exactly as written.
        DevBackendProcess third({ "--data", path });
        QVERIFY(!third.isReady());
        third.process().waitForFinished(5000);
        QCOMPARE(third.process().state(), QProcess::NotRunning);
        QVERIFY(third.process().exitCode() != 0);
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("{ not json"));
    }

    // A restart with the same file keeps sessions: the access token still verifies (the signing
    // secret is kept), the refresh token still rotates, a signed-out session stays ended. The
    // file is owner-only and holds no refresh token in the clear.
    void dataFileKeepsSessions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        QJsonObject kept;
        QString endedRefresh;
        {
            DevBackendProcess first({ "--data", path });
            QVERIFY(first.isReady());
            // One session stays active. The other signs out, and its refresh token is kept to show
            // that it cannot be revived after the restart.
            kept = first.signUpConfirmed("stay@example.com", "password-1");
            const QJsonObject ended = first.signUpConfirmed("gone@example.com", "password-1");
            endedRefresh = ended.value("refresh_token").toString();
            QCOMPARE(
                first.auth("POST", "/auth/v1/logout?scope=local", {}, ended.value("access_token").toString())
                    .status,
                204);
        }
        // The current-user bits are masked out because on Unix Qt also reports them for a file the
        // current user owns. What remains must be exactly owner read and write: no execute, group
        // or other bits.
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            QFile saved(path);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const QByteArray content = saved.readAll();
            // Neither refresh token may appear in the file as written.
            QVERIFY(!content.contains(kept.value("refresh_token").toString().toLatin1()));
            QVERIFY(!content.contains(endedRefresh.toLatin1()));
        }
        DevBackendProcess second({ "--data", path });
        QVERIFY(second.isReady());
        // The access token from the first run still verifies in the second run without a refresh.
        QCOMPARE(second.api("GET", "/api/v1/profile", {}, kept.value("access_token").toString()).status, 200);
        DevHttpReply refreshed = second.auth("POST", "/auth/v1/token?grant_type=refresh_token",
            { { "refresh_token", kept.value("refresh_token") } });
        QCOMPARE(refreshed.status, 200);
        QCOMPARE(second.api("GET", "/api/v1/profile", {}, refreshed.json().value("access_token").toString())
                     .status,
            200);
        // The token that signed out stays ended after the restart, and the error carries the
        // refresh_token_not_found code.
        DevHttpReply ended = second.auth(
            "POST", "/auth/v1/token?grant_type=refresh_token", { { "refresh_token", endedRefresh } });
        QCOMPARE(ended.status, 400);
        QCOMPARE(ended.json().value("code").toString(), QString("refresh_token_not_found"));
    }

    // On a full disk the write fails part way: the previous file stays whole, the console says
    // so, and the next start reads it.
    void dataFileOnAFullDiskKeepsTheOldOne()
    {
        // Mounting a filesystem needs root, so the test is skipped for any other user.
        if (::geteuid() != 0)
            QSKIP("a small tmpfs is mounted only as root");
        QTemporaryDir dir;
        QProcess mount;
        // A 64k tmpfs is far smaller than the data written below. Mode 0700 keeps it private.
        mount.start("mount", { "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", dir.path() });
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit
            || mount.exitCode() != 0)
            QSKIP(qPrintable(
                "cannot mount a tmpfs here: " + QString::fromUtf8(mount.readAllStandardError()).trimmed()));
        // The guard is declared before both backend objects, so they are destroyed before the
        // unmount runs.
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", { dir.path() }); });
        const QString path = dir.filePath("data.json");
        // A file that cannot be opened reads as empty, which the waits below treat as not yet
        // written.
        const auto content = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QByteArray before;
        {
            DevBackendProcess backend(
                { "--data", path }, 10000, QProcessEnvironment::systemEnvironment(), true);
            QVERIFY(backend.isReady());
            const QString token = backend.accessTokenFor("full@example.com");
            // The first complete write, the one holding the new account, is the copy that must
            // survive the failure.
            QTRY_VERIFY_WITH_TIMEOUT(content().contains("full@example.com"), 10000);
            before = content();
            // Far more than the disk holds.
            for (int i = 0; i < 3; ++i)
                QCOMPARE(backend
                             .api("POST", "/api/v1/skills",
                                 { { "name", "Big" }, { "slug", QStringLiteral("big-%1").arg(i) },
                                     { "description", "" }, { "category", "" },
                                     { "content", QString(40000, QLatin1Char('x')) }, { "is_active", true } },
                                 token)
                             .status,
                    201);
            QTRY_VERIFY_WITH_TIMEOUT(backend.consoleText().contains("the previous data file is kept"), 10000);
            // The file is unchanged both while the process runs and after it ends, so the failed
            // write never replaced it.
            QCOMPARE(content(), before);
        }
        QCOMPARE(content(), before);
        DevBackendProcess again({ "--data", path });
        QVERIFY(again.isReady());
        QVERIFY(!again.signIn("full@example.com", "password-1").isEmpty());
    }

    // Changes reach the data file together, shortly after they were made, not one write each.
    void dataFileWritesAreBatched()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("data.json");
        DevBackendProcess backend({ "--data", path });
        QVERIFY(backend.isReady());
        const QString token = backend.accessTokenFor("batch@example.com");
        // The stats answer counts writes of the data file. A missing field reads as -1 instead of
        // 0.
        const auto writes
            = [&] { return backend.send("GET", "/__test/stats").json().value("data_file_writes").toInt(-1); };
        const int before = writes();
        QElapsedTimer clock;
        clock.start();
        // Twenty profile updates are sent in a row, each one a change that has to be saved.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(backend
                         .api("PATCH", "/api/v1/profile",
                             { { "full_name", QStringLiteral("Name %1").arg(i) } }, token)
                         .status,
                200);
        const qint64 elapsed = clock.elapsed();
        const auto saved = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("Name 19");
        };
        // "Name 19" comes from the last update, so once it is in the file, every change has been
        // written.
        QTRY_VERIFY_WITH_TIMEOUT(saved(), 10000);
        // At most one write per half second while the requests came, and the last one after.
        const int made = writes() - before;
        // The writes allowed are elapsed/500 plus 2, using integer division. For example, 20
        // requests in 1200 ms allow at most 1200/500 + 2 = 4 writes, whereas one write per request
        // would be 20.
        QVERIFY2(made >= 1 && made <= elapsed / 500 + 2,
            qPrintable(QStringLiteral("%1 writes in %2 ms").arg(made).arg(elapsed)));
    }

    // ---- as the user service ----

    // A restarted service comes back on its port where that is free, so a running Corvelle
    // finds it again: after a clean stop (which removes the port file) as after a crash. A port
    // taken meanwhile gives way to a free one, named in the file.
    void restartKeepsThePort()
    {
        QTemporaryDir runtime;
        const QString portFile = runtime.filePath("corvelle-devbackend.port");
        // A missing port file reads as -1, which never equals a real port.
        const auto named = [&portFile]() -> int {
            QFile file(portFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
        };
        quint16 port = 0;
        {
            DevBackendProcess first({ "--port-file", portFile });
            QVERIFY2(first.isReady(), qPrintable(first.errorString()));
            port = first.port();
            QCOMPARE(named(), int(port));
        }
        // A clean stop removes the port file, so the next start cannot read its old port from it.
        QVERIFY(!QFile::exists(portFile));
        {
            DevBackendProcess afterStop({ "--port-file", portFile });
            QVERIFY2(afterStop.isReady(), qPrintable(afterStop.errorString()));
            QCOMPARE(afterStop.port(), port);
            QCOMPARE(named(), int(port));
            // Killing the process ends it without a clean stop, so the next start has to come back
            // on the same port in that case too.
            afterStop.process().kill();
            QVERIFY(afterStop.process().waitForFinished(StepCeilingMs));
        }
        {
            DevBackendProcess afterCrash({ "--port-file", portFile });
            QVERIFY2(afterCrash.isReady(), qPrintable(afterCrash.errorString()));
            QCOMPARE(afterCrash.port(), port);
        }

        // Another listener holds the old port, so the new process has to pick a free one and write
        // that one to the port file.
        QTcpServer another;
        QVERIFY(another.listen(QHostAddress::LocalHost, port));
        DevBackendProcess moved({ "--port-file", portFile });
        QVERIFY2(moved.isReady(), qPrintable(moved.errorString()));
        QVERIFY(moved.port() != port);
        QCOMPARE(named(), int(moved.port()));
        // The moved process answers on its new port, so the port file names a working address.
        QCOMPARE(moved.send("GET", "/__test/stats").status, 200);
    }

private:
    // This does the same as generateEntry, but against the given process, for tests that run their
    // own backend with a data file.
    static QString generateEntryOn(DevBackendProcess &backend, const QString &token, const QString &text)
    {
        if (backend.api("POST", "/api/v1/prompts/generate", generateBody(text), token).status != 200)
            return {};
        return backend.api("GET", "/api/v1/usage/history?limit=1&offset=0", {}, token)
            .json()
            .value("history")
            .toArray()
            .first()
            .toObject()
            .value("id")
            .toString();
    }
};

// GUILESS gives a core application with an event loop, which QSignalSpy::wait and the QTRY macros
// need.
QTEST_GUILESS_MAIN(TestDevBackend)
#include "tst_devbackend.moc"
