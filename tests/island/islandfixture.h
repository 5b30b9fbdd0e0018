/*
 * Builds the island's test collaborators: a scripted server, an API client aimed at it, in-memory
 * settings, a fake clock, the app state, the prompt service and a text-access double sharing one
 * event log. It also supplies canned JSON replies and a one-line description of an island state
 * for string comparisons. Members are built in declaration order, and each takes raw pointers to
 * members declared above it, so that order must hold. signIn sets a user and waits until the
 * session reports it as authenticated.
 */
#pragma once

// The island's collaborators over doubles: a scripted backend, the shared state signed in or
// out, a fake clock and the selection access double.

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "island/floatingislandviewmodel.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"

#include "../core/scriptedserver.h"
#include "../selection/textaccessdouble.h"

#include <QMetaEnum>
#include <QTest>

#include <memory>

inline const QString kGeneratePath = QStringLiteral("/api/v1/prompts/generatewithcontext");
inline const QString kAnalyzePath = QStringLiteral("/api/v1/prompts/analyze-context");
inline const QByteArray kPromptAnswer = R"({"original_text": "make it better", "improved_text": "Better.",
    "skill_used": "code-review", "skill_name": "Code Review", "tokens_used": 42})";
inline const QByteArray kOneQuestion = R"({"categories": [{"id": "lang", "name": "Language",
    "question": "Which language?", "type": "select", "options": ["C++", "Go"]}],
    "skill_detected": "code-review", "skill_name": "Code Review", "is_continuation": true})";
inline const QByteArray kNoQuestions
    = R"({"categories": [], "skill_detected": "general", "skill_name": "General", "is_continuation": false})";

// "collapsed", "processing:Analyzing", "success", "success, not inserted", "error:No text selected", ...
inline QString describe(const FloatingIslandState &state)
{
    // Each kind gives one fixed shape. For example, Processing in the Analyzing phase with the
    // desktop asking gives "processing:Analyzing, desktop asking". The phase name comes from the
    // registered enum's key.
    switch (state.kind()) {
    case FloatingIslandState::Collapsed:
        return QStringLiteral("collapsed");
    case FloatingIslandState::Expanded:
        return QStringLiteral("expanded");
    case FloatingIslandState::Processing:
        return QStringLiteral("processing:")
            + QString::fromLatin1(
                QMetaEnum::fromType<GenerationPhase::Kind>().valueToKey(state.phase().kind()))
            + (state.desktopAsking() ? QStringLiteral(", desktop asking") : QString());
    case FloatingIslandState::Context:
        return QStringLiteral("context");
    case FloatingIslandState::Success:
        // The clipboard question takes precedence over the copy and inserted flags. Otherwise, no
        // copy button and not inserted gives "success without copy, not inserted".
        if (state.askToReplaceClipboard())
            return QStringLiteral("success asking to replace the clipboard");
        return (state.showCopyButton() ? QStringLiteral("success") : QStringLiteral("success without copy"))
            + (state.inserted() ? QString() : QStringLiteral(", not inserted"));
    case FloatingIslandState::Error:
        return QStringLiteral("error:") + state.message();
    }
    // This is reached only for a kind that the switch does not list, and it yields an empty
    // string.
    return {};
}

struct IslandFixture
{
    std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>();
    std::unique_ptr<APIClient> client = std::make_unique<APIClient>(server->baseUrl());
    std::unique_ptr<MemorySettingsStore> settings = std::make_unique<MemorySettingsStore>();
    std::unique_ptr<FakeClock> clock = std::make_unique<FakeClock>();
    std::unique_ptr<AppState> state = std::make_unique<AppState>(settings.get(), clock.get());
    std::unique_ptr<PromptService> prompts = std::make_unique<PromptService>(client.get(), state.get());
    // The log is shared with the text-access double, so tests can read the double's events through
    // it.
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    std::unique_ptr<FakeTextAccess> access = std::make_unique<FakeTextAccess>(log);

    // The client carries a token from construction, whether or not signIn is called.
    IslandFixture() { client->setAccessToken(QStringLiteral("token-1")); }

    void signIn()
    {
        state->session()->setUser(User { QStringLiteral("u1"), QStringLiteral("a@b.c") });
        // This polls while processing events, so an asynchronously delivered authentication is
        // awaited. On timeout it fails the test and returns.
        QTRY_VERIFY(state->session()->isAuthenticated());
    }
    ~IslandFixture()
    {
        // The service chain is torn down first, each object before what it points at, and the
        // server last. The access double, log, clock and settings then go in reverse declaration
        // order.
        prompts.reset();
        state.reset();
        client.reset();
        server.reset();
    }
};
