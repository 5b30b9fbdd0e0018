#include "settings/instructionsmodel.h"

#include "core/appstate.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "settings/accountflowmodel.h"

#include <QPointer>

InstructionsModel::InstructionsModel(AppState *appState, PromptService *prompts, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_prompts(prompts)
{
    load();
}

void InstructionsModel::setInstructions(const QString &text)
{
    if (text == m_instructions)
        return;
    m_instructions = text;
    m_length = AccountFlowModel::characterCount(text);
    emit stateChanged();
}

void InstructionsModel::load()
{
    const auto &user = m_appState->user();
    setInstructions(user ? user->userInstructions.value_or(QString()) : QString());
}

void InstructionsModel::save()
{
    if (!canSave())
        return;
    m_isSaving = true;
    m_saveMessage.clear();
    emit stateChanged();
    saveTask(m_instructions);
}

QCoro::Task<> InstructionsModel::saveTask(QString text)
{
    QPointer<InstructionsModel> self(this);
    std::optional<ProfileResponse> response;
    QString error;
    try {
        response = co_await m_prompts->updateProfile(std::nullopt, text);
    } catch (...) {
        error = userMessage(std::current_exception());
    }
    if (!self)
        co_return;
    if (response) {
        if (auto user = m_appState->user()) {
            user->userInstructions = response->userInstructions;
            m_appState->setUser(user);
        }
        m_saveMessage = QStringLiteral("Saved successfully");
    } else {
        m_saveMessage = QStringLiteral("Error: ") + error;
    }
    m_isSaving = false;
    emit stateChanged();
}
