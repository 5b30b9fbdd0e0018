#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class APIClient;
class AppState;

// The backend operations that concern prompts: the two generation requests, the context
// analysis, skills, the profile and transcription. Main thread only. Every operation returns
// the decoded record or lets the backend client's error through unchanged.
class PromptService : public QObject
{
    Q_OBJECT
public:
    // Neither is owned; both must outlive the service.
    PromptService(APIClient *api, AppState *appState, QObject *parent = nullptr);

    // The process-wide service over APIClient::shared() and AppState::shared().
    static PromptService *shared();

    APIClient *api() const { return m_api; }
    AppState *appState() const { return m_appState; }

    // `skill` is a slug or "auto"; `targetModel` an identifier or "general".
    QCoro::Task<PromptResponse> generate(QString text, QString skill, QString targetModel);
    // The answers are sent as given, also when there are none; `isContinuation` is left out
    // of the body when absent.
    QCoro::Task<PromptResponse> generateWithContext(QString text, QMap<QString, QString> contextValues,
        QString skill, QString targetModel, std::optional<bool> isContinuation);
    // Sends exactly what it is given: callers turn "auto" and "general" into none themselves.
    QCoro::Task<ContextAnalysisResponse> analyzeContext(
        QString text, std::optional<QString> skillSlug, std::optional<QString> targetModel);
    // `id` is one path segment (the popover passes the slug); "", "." and ".." are refused.
    QCoro::Task<Skill> getSkill(QString id);
    QCoro::Task<Skill> createSkill(SkillCreateRequest request);
    QCoro::Task<Skill> updateSkill(QString id, SkillUpdateRequest request);
    QCoro::Task<ProfileResponse> updateProfile(std::optional<QString> fullName, std::optional<QString> userInstructions);
    QCoro::Task<TranscriptionResponse> transcribeAudio(QString filePath);

private:
    APIClient *m_api;
    AppState *m_appState;
};
