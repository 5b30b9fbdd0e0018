/*
 * Sends prompt-related requests to the backend through APIClient. Each one is a coroutine that
 * awaits the client's typed request and returns the decoded record. The generation bodies are
 * built with the records.cpp helpers, which read AppState's general-instructions switch when the
 * body is built. The generation and analysis calls pass true for the two flags after the body,
 * plus the cancel handle. The skill and profile calls leave those arguments at the client's
 * defaults. Transcription goes through the client's separate upload call with the file path.
 */
#include "core/promptservice.h"

#include "core/apiclient.h"
#include "core/apipath.h"
#include "core/appstate.h"
#include "core/errors.h"
#include "core/sharedlookup.h"

PromptService::PromptService(APIClient *api, AppState *appState, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_appState(appState)
{
    // Every method below dereferences one or both pointers without checking them.
    Q_ASSERT(m_api && m_appState);
}

PromptService *PromptService::shared()
{
    return &SharedLookup<PromptService>::get();
}

QCoro::Task<PromptResponse> PromptService::generate(
    QString text, QString skill, QString targetModel, CancelHandle cancel)
{
    // The instructions switch is read when the request is built, not when the answer comes.
    const PromptRequest body
        = makePromptRequest(text, skill, targetModel, m_appState->generalInstructionsEnabled());
    co_return co_await m_api->request<PromptResponse>(
        QStringLiteral("/api/v1/prompts/generate"), HTTPMethod::POST, body.toJson(), true, true, cancel);
}

QCoro::Task<PromptResponse> PromptService::generateWithContext(QString text,
    QMap<QString, QString> contextValues, QString skill, QString targetModel,
    std::optional<bool> isContinuation, CancelHandle cancel)
{
    // The builder gets an empty answer map, so its dropping of empty answers has nothing to act
    // on. The caller's map then replaces contextValues wholesale, with empty values kept.
    PromptWithContextRequest body = makePromptWithContextRequest(
        text, skill, targetModel, m_appState->generalInstructionsEnabled(), {}, isContinuation);
    // The callers choose which answers to send; they go out exactly as given.
    body.contextValues = contextValues;
    co_return co_await m_api->request<PromptResponse>(QStringLiteral("/api/v1/prompts/generatewithcontext"),
        HTTPMethod::POST, body.toJson(), true, true, cancel);
}

QCoro::Task<ContextAnalysisResponse> PromptService::analyzeContext(
    QString text, std::optional<QString> skillSlug, std::optional<QString> targetModel, CancelHandle cancel)
{
    // The optionals go into the body unchanged. ContextAnalysisRequest::toJson leaves out the
    // absent ones, and no translation of "auto" or "general" happens here.
    const ContextAnalysisRequest body { text, skillSlug, targetModel };
    co_return co_await m_api->request<ContextAnalysisResponse>(
        QStringLiteral("/api/v1/prompts/analyze-context"), HTTPMethod::POST, body.toJson(), true, true,
        cancel);
}

QCoro::Task<Skill> PromptService::getSkill(QString id)
{
    // The same path building serves getSkill and updateSkill, so both address one skill by a
    // single appended segment.
    const QString path = apiPath(QStringLiteral("/api/v1/skills"), { id });
    co_return co_await m_api->request<Skill>(path, HTTPMethod::GET);
}

QCoro::Task<Skill> PromptService::createSkill(SkillCreateRequest request)
{
    co_return co_await m_api->request<Skill>(
        QStringLiteral("/api/v1/skills"), HTTPMethod::POST, request.toJson());
}

QCoro::Task<Skill> PromptService::updateSkill(QString id, SkillUpdateRequest request)
{
    const QString path = apiPath(QStringLiteral("/api/v1/skills"), { id });
    co_return co_await m_api->request<Skill>(path, HTTPMethod::PUT, request.toJson());
}

QCoro::Task<ProfileResponse> PromptService::updateProfile(
    std::optional<QString> fullName, std::optional<QString> userInstructions)
{
    const ProfileUpdateRequest body { fullName, userInstructions };
    co_return co_await m_api->request<ProfileResponse>(
        QStringLiteral("/api/v1/profile"), HTTPMethod::PATCH, body.toJson());
}

QCoro::Task<TranscriptionResponse> PromptService::transcribeAudio(QString filePath)
{
    co_return co_await m_api->uploadAudio(QStringLiteral("/api/v1/audio/transcribe"), filePath);
}
