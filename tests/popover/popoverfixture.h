/*
 * Builds the popover's view model over test doubles and gives tests helpers to sign in, wait for
 * the lists and read what the scripted backend received. The members are declared in dependency
 * order, because C++ constructs them in that order: the backend before the client that takes its
 * base URL, the client, store and clock before the state, and the view model last. Reordering them
 * would hand constructors pointers to members that are not yet built. The constructor sets a token
 * and default answers for the skill and model lists, which a test can replace before it signs in.
 */
#pragma once

// The popover's view model on doubles: the shared state and the prompt service over a scripted
// backend, a driven clock, an in-memory store, and shortcuts, keychain and clipboard of its own
// (not the installed platform's).

#include "../core/scriptedserver.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeglobalshortcuts.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/fake/memorysettingsstore.h"
#include "popover/popoverviewmodel.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// A scripted answer as these tests write it: status, body, held until release().
struct ScriptedReply
{
    // Defaults to a successful answer, so most tests only give a body.
    int status = 200;
    QByteArray body;
    bool held = false;
    // Implicit, so a braced list of these can be handed to backend.script, with each element
    // turned into a ServerStep; fields of ServerStep not set here keep their default values.
    operator ServerStep() const
    {
        ServerStep step;
        step.status = status;
        step.body = body;
        step.held = held;
        return step;
    }
};

namespace PopoverData {

// Compared against a request's target with any query string cut off, as lastBody and count do.
inline const QString generatePath = QStringLiteral("/api/v1/prompts/generatewithcontext");
inline const QString analyzePath = QStringLiteral("/api/v1/prompts/analyze-context");
inline const QString skillsPath = QStringLiteral("/api/v1/skills");
inline const QString modelsPath = QStringLiteral("/api/v1/prompts/target-models");

// A compact generate answer in which only improved_text varies; tests read it back through
// outputText.
inline QByteArray promptAnswer(const QString &improved)
{
    return QJsonDocument(QJsonObject { { "original_text", "x" }, { "improved_text", improved },
                             { "skill_used", "auto" }, { "skill_name", "Auto" }, { "tokens_used", 3 } })
        .toJson(QJsonDocument::Compact);
}

// Three questions: a select with options, a free-text one, and a select with no options, which the
// view model treats as free text. is_continuation is true so that tests can see it carried into
// the generate request.
inline const QByteArray analysisAnswer = R"({"categories": [
    {"id": "lang", "name": "Language", "question": "Which language?", "type": "select", "options": ["C++", "Go"]},
    {"id": "goal", "name": "Goal", "question": "What is the goal?", "type": "text"},
    {"id": "tone", "name": "Tone", "question": "Which tone?", "type": "select"}],
    "skill_detected": "code-review", "skill_name": "Code Review", "is_continuation": true})";
// No categories, so the view model moves straight on to the rewrite.
inline const QByteArray noQuestionsAnswer
    = R"({"categories": [], "skill_detected": "x", "skill_name": "X", "is_continuation": false})";

// One skill's details keyed by its slug; the author decides whether the editor opens in View or
// Edit mode.
inline QByteArray skillAnswer(const QString &slug, const QString &author)
{
    return QJsonDocument(QJsonObject { { "id", slug + "-id" }, { "name", "Skill " + slug }, { "slug", slug },
                             { "description", "d" }, { "category", "dev" }, { "is_active", true },
                             { "content", "c" }, { "author", author }, { "version", "1" },
                             { "created_at", "2026-01-01" }, { "updated_at", "2026-01-02" } })
        .toJson(QJsonDocument::Compact);
}

// One user skill and two system skills, one of them inactive; the skill menu sorts them into its
// My Skills and System Skills sections.
inline const QByteArray skillsAnswer = R"({"skills":[
    {"id":"w","name":"My Writer","slug":"writer","description":"d","category":"c","is_active":true,"is_system":false},
    {"id":"c","name":"Coder","slug":"coder","description":"d","category":"c","is_active":false,"is_system":true},
    {"id":"r","name":"Reviewer","slug":"reviewer","description":"d","category":"c","is_active":true,"is_system":true}],
    "total":3,"system_count":2,"user_count":1})";
// The grouped shape together with a flat models array; the menu is built from the groups only.
inline const QByteArray groupedModelsAnswer = R"({"general":{"id":"general","name":"General"},
    "groups":[{"id":"anthropic","name":"Anthropic","models":[{"id":"sonnet","name":"Claude Sonnet 4"},{"id":"opus","name":"Claude Opus 4"}]},
              {"id":"openai","name":"OpenAI","models":[{"id":"gpt","name":"GPT-5"}]}],
    "models":[{"id":"sonnet","name":"Claude Sonnet 4","category":"chat"}]})";
inline const QByteArray flatModelsAnswer = R"json({"models":[
    {"id":"general","name":"General (No Special Format)","category":"none"},
    {"id":"mj","name":"Midjourney","category":"image"},{"id":"gpt","name":"GPT-5","category":"chat"}]})json";

// Both optional fields default to absent, so a user without general instructions is the usual
// case.
inline User user(
    std::optional<QString> instructions = std::nullopt, std::optional<QString> avatar = std::nullopt)
{
    return User { "u1", "ann@example.com", QStringLiteral("Ann"), avatar, std::nullopt, instructions };
}

} // namespace PopoverData

struct PopoverFixture
{
    ScriptedServer backend;
    FakeClock clock;
    MemorySettingsStore settings;
    APIClient api { backend.baseUrl() };
    AppState state { &settings, &clock, &api };
    PromptService prompts { &api, &state };
    FakeGlobalShortcuts shortcuts;
    MemorySecureStorage keychain;
    FakeClipboard clipboard;
    PopoverViewModel vm { &state, &prompts, &clock, &settings, { &shortcuts, &keychain, &clipboard } };

    // Every test starts signed out. The list answers set here are only used once signIn starts the
    // loading.
    PopoverFixture()
    {
        api.setAccessToken(QStringLiteral("token"));
        backend.answer("GET", PopoverData::skillsPath, 200, PopoverData::skillsAnswer);
        backend.answer("GET", PopoverData::modelsPath, 200, PopoverData::groupedModelsAnswer);
    }

    void signIn(const User &u = PopoverData::user())
    {
        // setUser posts events; sending them here lets the state react to the sign-in before the
        // caller's next line.
        state.session()->setUser(u);
        QCoreApplication::sendPostedEvents();
    }
    // Signs in and waits for both lists.
    bool signInLoaded(const User &u = PopoverData::user())
    {
        // Returns false after 5000 ms, so callers wrap it in QVERIFY. It cannot be used with an
        // empty skill list, because the wait also needs a non-empty one.
        signIn(u);
        return QTest::qWaitFor(
            [this] { return state.isDataLoaded() && !state.cachedSkills().isEmpty(); }, 5000);
    }

    // The body of the last request to `path` with `method`.
    QJsonObject lastBody(const QString &path, const QByteArray &method = "POST") const
    {
        // Walks backwards so that the newest match wins; section('?', 0, 0) turns
        // "/api/v1/skills?x=1" into "/api/v1/skills". Returns an empty object when nothing matches
        // or the body is not a JSON object.
        for (qsizetype i = backend.received.size() - 1; i >= 0; --i)
            if (backend.received.at(i).method == method
                && backend.received.at(i).target.section('?', 0, 0) == path)
                return QJsonDocument::fromJson(backend.received.at(i).body).object();
        return {};
    }
    int count(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const ReceivedRequest &r : backend.received)
            n += r.method == method && r.target.section('?', 0, 0) == path;
        return n;
    }
    // Idle means neither the rewrite nor the analysis is running.
    bool idle() const { return !vm.isLoading() && !vm.isAnalyzingContext(); }
};
