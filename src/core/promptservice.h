#pragma once

#include "core/cancelhandle.h"
#include "core/records.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

class APIClient;
class AppState;

// The backend operations that concern prompts: the two generation requests, the context
// analysis, skills, the profile and transcription. Main thread only. Every operation returns
// the decoded record or lets the backend client's error through unchanged. The generation
// and analysis requests stop when their `cancel` handle is cancelled (the user's Cancel).
class PromptService : public QObject
{
    Q_OBJECT
public:
    // None is owned; all must outlive the service.
    PromptService(APIClient *api, AppState *appState, QObject *parent = nullptr);

    // The service the view models QML instantiates use: the one registered with SharedLookup
    // (the application's own).
    static PromptService *shared();

    APIClient *api() const { return m_api; }
    AppState *appState() const { return m_appState; }

    // `skill` is a slug or "auto"; `targetModel` an identifier or "general".
    QCoro::Task<PromptResponse> generate(
        QString text, QString skill, QString targetModel, CancelHandle cancel = {});
    // The answers are sent as given, also when there are none; `isContinuation` is left out
    // of the body when absent.
    QCoro::Task<PromptResponse> generateWithContext(QString text, QMap<QString, QString> contextValues,
        QString skill, QString targetModel, std::optional<bool> isContinuation, CancelHandle cancel = {});
    // Sends exactly what it is given: callers turn "auto" and "general" into none themselves.
    QCoro::Task<ContextAnalysisResponse> analyzeContext(QString text, std::optional<QString> skillSlug,
        std::optional<QString> targetModel, CancelHandle cancel = {});
    // `id` is one path segment (the popover passes the slug); "", "." and ".." are refused.
    QCoro::Task<Skill> getSkill(QString id);
    QCoro::Task<Skill> createSkill(SkillCreateRequest request);
    QCoro::Task<Skill> updateSkill(QString id, SkillUpdateRequest request);
    QCoro::Task<ProfileResponse> updateProfile(
        std::optional<QString> fullName, std::optional<QString> userInstructions);
    QCoro::Task<TranscriptionResponse> transcribeAudio(QString filePath);

private:
    APIClient *m_api;
    AppState *m_appState;
};
