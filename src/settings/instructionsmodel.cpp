/*
 * Holds an editable copy of the signed-in user's instructions, loaded from the session at
 * construction and by load(), with its user-perceived length recounted on each change. save()
 * marks the model busy and starts saveTask. saveTask sends the text as a profile update, then
 * writes the returned instructions into the session's user and sets the outcome message.
 */
#include "settings/instructionsmodel.h"

#include "core/appstate.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "core/settled.h"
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
    // Counted once per change, so isOverLimit and length don't recount the text.
    m_length = AccountFlowModel::characterCount(text);
    emit stateChanged();
}

void InstructionsModel::load()
{
    const auto &user = m_appState->session()->user();
    // No signed-in user, or no stored instructions, gives empty text.
    setInstructions(user ? user->userInstructions.value_or(QString()) : QString());
}

void InstructionsModel::save()
{
    if (!canSave())
        return;
    // Set before the request so canSave turns false and a second save is refused until this one
    // settles.
    m_isSaving = true;
    m_saveMessage.clear();
    emit stateChanged();
    saveTask(m_instructions);
}

QCoro::Task<> InstructionsModel::saveTask(QString text)
{
    // The model may be deleted while the request is pending; the QPointer lets the task stop
    // without touching it.
    QPointer<InstructionsModel> self(this);
    QCoro::Task<ProfileResponse> saving = m_prompts->updateProfile(std::nullopt, text);
    const Settled<ProfileResponse> response = co_await settled(std::move(saving));
    if (!self)
        co_return;
    if (response) {
        if (auto user = m_appState->session()->user()) {
            // The session keeps the server's returned value, not the text that was sent.
            user->userInstructions = response->userInstructions;
            m_appState->session()->setUser(user);
        }
        m_saveMessage = QStringLiteral("Saved successfully");
    } else {
        m_saveMessage = QStringLiteral("Error: ") + response.message();
    }
    m_isSaving = false;
    emit stateChanged();
}
