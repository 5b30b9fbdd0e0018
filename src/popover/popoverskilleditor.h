#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class PromptService;

// The popover's skill editor: whether it shows, in which mode and for which skill, and its
// requests (loading a skill to show, creating and updating one). The form itself is the
// editor window's. Main thread only.
//
// Outcomes belong to the account they were started for: after forgetAccount() (the sign-out)
// or the end of this object an outcome that arrives is dropped.
class PopoverSkillEditor : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by PopoverViewModel")

    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(Mode mode READ mode NOTIFY changed)
    // The skill handed to the editor as a map of its fields; undefined for a new skill.
    Q_PROPERTY(QVariant skill READ skillMap NOTIFY changed)

public:
    // The editor window's modes, by the same numbers.
    enum Mode { Create = 0, Edit = 1, View = 2 };
    Q_ENUM(Mode)

    // Neither is owned; both must outlive the editor.
    PopoverSkillEditor(AppState *appState, PromptService *prompts, QObject *parent = nullptr);
    ~PopoverSkillEditor() override;

    static QVariantMap skillToMap(const Skill &skill);
    static SkillCreateRequest createRequestFromMap(const QVariantMap &map);
    static SkillUpdateRequest updateRequestFromMap(const QVariantMap &map);

    bool isOpen() const { return m_open; }
    Mode mode() const { return m_mode; }
    QVariant skillMap() const;

    // Opens the editor on a new skill.
    Q_INVOKABLE void startNew();
    // Loads the skill, then opens it: a system skill to view, any other to edit.
    void openSkill(const QString &slug);
    // The editor's requests, as maps of the request fields.
    Q_INVOKABLE void saveNew(const QVariantMap &request);
    Q_INVOKABLE void saveEdited(const QVariantMap &request);
    // The editor went away (after a request, or cancelled).
    Q_INVOKABLE void dismiss();
    // The account signed out: the editor closes, forgets its skill and drops what is on its way.
    void forgetAccount();

signals:
    void changed();
    // The editor's request ended; the editor closes itself on success and shows the message
    // (keeping what was typed) on failure.
    void requestSucceeded();
    void requestFailed(const QString &message);
    // A skill was created (the popover selects it).
    void created(const QString &slug);
    // A request failed with no editor to say so (the load, or a save whose editor went away):
    // the popover says it, so the message is never shown twice.
    void failedWithoutEditor(const QString &message);

private:
    void open(Mode mode, std::optional<Skill> skill);
    void reportFailure(const QString &message);
    bool stillCurrent(quint64 session) const { return session == m_session; }
    QCoro::Task<> runLoad(quint64 session, QString slug);
    QCoro::Task<> runCreate(quint64 session, SkillCreateRequest request);
    QCoro::Task<> runUpdate(quint64 session, QString slug, SkillUpdateRequest request);

    AppState *m_appState;
    PromptService *m_prompts;
    // Advanced at sign-out and at the end: outcomes of requests started before are dropped.
    quint64 m_session = 0;
    bool m_open = false;
    Mode m_mode = Create;
    std::optional<Skill> m_skill;
};
