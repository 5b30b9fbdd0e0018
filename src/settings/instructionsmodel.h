#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppState;
class PromptService;

// The Instructions tab: the user's general instructions from the signed-in profile, edited
// within 2000 user-perceived characters and saved with a profile update. Main thread only;
// a save's outcome is written here when it arrives.
class InstructionsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window")
    Q_PROPERTY(QString instructions READ instructions WRITE setInstructions NOTIFY stateChanged)
    Q_PROPERTY(int length READ length NOTIFY stateChanged)
    Q_PROPERTY(int maxLength READ maxLength CONSTANT)
    Q_PROPERTY(bool isOverLimit READ isOverLimit NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    // "Saved successfully" or "Error: " + the failure; empty before the first save.
    Q_PROPERTY(QString saveMessage READ saveMessage NOTIFY stateChanged)
    Q_PROPERTY(bool saveFailed READ saveFailed NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)

public:
    static constexpr int kMaxLength = 2000;

    InstructionsModel(AppState *appState, PromptService *prompts, QObject *parent = nullptr);

    QString instructions() const { return m_instructions; }
    void setInstructions(const QString &text);
    int length() const { return m_length; }
    int maxLength() const { return kMaxLength; }
    bool isOverLimit() const { return m_length > kMaxLength; }
    bool isSaving() const { return m_isSaving; }
    QString saveMessage() const { return m_saveMessage; }
    bool saveFailed() const { return m_saveMessage.contains(QLatin1String("Error")); }
    bool canSave() const { return !m_isSaving && !isOverLimit(); }

    // The stored instructions replace the editor's text (unsaved edits are dropped).
    Q_INVOKABLE void load();
    Q_INVOKABLE void clear() { setInstructions({}); }
    // Sends the text as typed, an empty one as an empty string.
    Q_INVOKABLE void save();

signals:
    void stateChanged();

private:
    QCoro::Task<> saveTask(QString text);

    AppState *m_appState;
    PromptService *m_prompts;
    QString m_instructions;
    int m_length = 0;
    bool m_isSaving = false;
    QString m_saveMessage;
};
