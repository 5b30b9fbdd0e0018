/*
 * Keeps the popover skill editor's visible state (open flag, mode, skill) and runs its three
 * requests against PromptService as coroutines. openSkill, saveNew and saveEdited each start one
 * tagged with the current m_session. When its outcome arrives, it stops if this object is gone or
 * the session has moved on; otherwise it opens the editor, refreshes the app's skill list or
 * reports a failure. Static helpers convert between Skill records and the QVariantMaps the QML
 * form works with.
 */
#include "popover/popoverskilleditor.h"

#include "core/appstate.h"
#include "core/promptservice.h"
#include "core/settled.h"

#include <QPointer>

PopoverSkillEditor::PopoverSkillEditor(AppState *appState, PromptService *prompts, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_prompts(prompts)
{
    Q_ASSERT(m_appState && m_prompts);
}

PopoverSkillEditor::~PopoverSkillEditor()
{
    // Outcomes still on their way find a session that no longer matches and stop there.
    ++m_session;
}

// No skill gives an invalid QVariant, which QML sees as undefined, as in Create mode.
QVariant PopoverSkillEditor::skillMap() const
{
    if (!m_skill)
        return {};
    return skillToMap(*m_skill);
}

// The skill is replaced even by nullopt, so startNew drops any skill left from an earlier edit;
// one changed signal covers isOpen, mode and skill together.
void PopoverSkillEditor::open(Mode mode, std::optional<Skill> skill)
{
    m_skill = std::move(skill);
    m_mode = mode;
    m_open = true;
    emit changed();
}

// Only the open flag changes and m_skill stays, so an edit saved from this window still knows its
// slug; closing an editor that is already closed emits nothing.
void PopoverSkillEditor::dismiss()
{
    if (!m_open)
        return;
    m_open = false;
    emit changed();
}

// The session is advanced first so that no outcome already on its way can reopen the editor after
// it is closed here.
void PopoverSkillEditor::forgetAccount()
{
    ++m_session;
    dismiss();
    m_skill.reset();
}

// Whether the editor is open is checked when the outcome arrives, not when the request started: a
// save whose window was dismissed meanwhile goes to failedWithoutEditor.
void PopoverSkillEditor::reportFailure(const QString &message)
{
    // An open editor shows it beside what was typed.
    if (m_open)
        emit requestFailed(message);
    else
        emit failedWithoutEditor(message);
}

void PopoverSkillEditor::startNew()
{
    open(Create, std::nullopt);
}

// Nothing opens yet; the editor opens only if the load succeeds, and a failed load never opens it.
void PopoverSkillEditor::openSkill(const QString &slug)
{
    runLoad(m_session, slug);
}

void PopoverSkillEditor::saveNew(const QVariantMap &request)
{
    runCreate(m_session, createRequestFromMap(request));
}

// Without a loaded skill (for example after forgetAccount) nothing is sent; the slug comes from
// the loaded skill, not from the map.
void PopoverSkillEditor::saveEdited(const QVariantMap &request)
{
    if (!m_skill)
        return;
    runUpdate(m_session, m_skill->slug, updateRequestFromMap(request));
}

// The guard and the service pointer are taken before the co_await because this object may be
// destroyed while the coroutine is suspended; after it, only `self` is checked before members are
// touched.
QCoro::Task<> PopoverSkillEditor::runLoad(quint64 session, QString slug)
{
    QPointer<PopoverSkillEditor> self(this);
    PromptService *prompts = m_prompts;
    QCoro::Task<Skill> loading = prompts->getSkill(slug);
    const Settled<Skill> skill = co_await settled(std::move(loading));
    if (!self || !stillCurrent(session))
        co_return;
    if (!skill) {
        emit failedWithoutEditor(QStringLiteral("Failed to load skill details"));
        co_return;
    }
    // A skill whose author is "system" opens read-only in View; every other author opens in Edit.
    open(skill->author == QLatin1String("system") ? View : Edit, skill.value);
}

QCoro::Task<> PopoverSkillEditor::runCreate(quint64 session, SkillCreateRequest request)
{
    QPointer<PopoverSkillEditor> self(this);
    PromptService *prompts = m_prompts;
    QCoro::Task<Skill> creating = prompts->createSkill(request);
    const Settled<Skill> made = co_await settled(std::move(creating));
    if (!self || !stillCurrent(session))
        co_return;
    if (!made) {
        const QString message = QStringLiteral("Failed to create skill: ") + made.message();
        reportFailure(message);
        co_return;
    }
    // The skill list is refreshed before created is emitted, and created lets the popover select
    // the new slug.
    m_appState->refreshSkills();
    emit created(made->slug);
    emit requestSucceeded();
}

QCoro::Task<> PopoverSkillEditor::runUpdate(quint64 session, QString slug, SkillUpdateRequest request)
{
    QPointer<PopoverSkillEditor> self(this);
    PromptService *prompts = m_prompts;
    QCoro::Task<Skill> updating = prompts->updateSkill(slug, request);
    const Settled<Skill> updated = co_await settled(std::move(updating));
    if (!self || !stillCurrent(session))
        co_return;
    if (!updated) {
        const QString message = QStringLiteral("Failed to update skill: ") + updated.message();
        reportFailure(message);
        co_return;
    }
    m_appState->refreshSkills();
    emit requestSucceeded();
}

QVariantMap PopoverSkillEditor::skillToMap(const Skill &skill)
{
    return { { QStringLiteral("id"), skill.id }, { QStringLiteral("name"), skill.name },
        { QStringLiteral("slug"), skill.slug }, { QStringLiteral("description"), skill.description },
        { QStringLiteral("category"), skill.category }, { QStringLiteral("isActive"), skill.isActive },
        { QStringLiteral("content"), skill.content }, { QStringLiteral("author"), skill.author },
        { QStringLiteral("version"), skill.version }, { QStringLiteral("createdAt"), skill.createdAt },
        { QStringLiteral("updatedAt"), skill.updatedAt } };
}

SkillCreateRequest PopoverSkillEditor::createRequestFromMap(const QVariantMap &map)
{
    SkillCreateRequest request;
    request.name = map.value(QStringLiteral("name")).toString();
    request.slug = map.value(QStringLiteral("slug")).toString();
    request.description = map.value(QStringLiteral("description")).toString();
    request.category = map.value(QStringLiteral("category")).toString();
    request.isActive = map.value(QStringLiteral("isActive")).toBool();
    request.content = map.value(QStringLiteral("content")).toString();
    return request;
}

// Keys that are absent or null stay unset and leave that field unchanged:
// {"name":"A","content":null} sets only name. The slug is never read from the map.
SkillUpdateRequest PopoverSkillEditor::updateRequestFromMap(const QVariantMap &map)
{
    // Only the fields the editor sent are changed.
    const auto text = [&map](const char *key) -> std::optional<QString> {
        const QVariant value = map.value(QLatin1String(key));
        if (!value.isValid() || value.isNull())
            return std::nullopt;
        return value.toString();
    };
    SkillUpdateRequest request;
    request.name = text("name");
    request.description = text("description");
    request.content = text("content");
    request.category = text("category");
    const QVariant active = map.value(QStringLiteral("isActive"));
    if (active.isValid() && !active.isNull())
        request.isActive = active.toBool();
    return request;
}
