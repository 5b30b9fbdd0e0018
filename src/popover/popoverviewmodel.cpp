#include "popover/popoverviewmodel.h"

#include "core/appnotifications.h"
#include "core/appstate.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "island/islandviewsupport.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/settingsstore.h"
#include "popover/avatarloader.h"
#include "selection/hotkeymanager.h"
#include "ui/kit/kitactions.h"

#include <QKeySequence>
#include <QLocale>
#include <QTextBoundaryFinder>

using namespace std::chrono_literals;

namespace {

const QString kSkillPrefix = QStringLiteral("skill:");
const QString kModelPrefix = QStringLiteral("model:");
const QString kGeneralInstructionsValue = QStringLiteral("action:generalInstructions");
const QString kNewSkillValue = QStringLiteral("action:newSkill");
const QString kAddInstructionValue = QStringLiteral("action:addInstruction");
constexpr int kInstructionsTab = 1;
constexpr int kAccountTab = 0;

QVariantMap menuItem(const QString &title, const QString &value, bool checked, const QString &icon = {})
{
    QVariantMap item { { QStringLiteral("kind"), QStringLiteral("item") }, { QStringLiteral("title"), title },
        { QStringLiteral("value"), value }, { QStringLiteral("checked"), checked } };
    if (!icon.isEmpty())
        item.insert(QStringLiteral("icon"), icon);
    return item;
}

QVariantMap menuHeader(const QString &title)
{
    return { { QStringLiteral("kind"), QStringLiteral("header") }, { QStringLiteral("title"), title } };
}

QVariantMap menuSeparator()
{
    return { { QStringLiteral("kind"), QStringLiteral("separator") } };
}

// The English integer format with grouping, whatever the process locale.
QString grouped(int n)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(n);
}

} // namespace

PopoverViewModel::PopoverViewModel(QObject *parent)
    : PopoverViewModel(AppState::shared(), PromptService::shared(), Platform::current().clock,
        Platform::current().settings, parent)
{
}

PopoverViewModel::PopoverViewModel(
    AppState *appState, PromptService *prompts, Clock *clock, SettingsStore *settings, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_prompts(prompts)
    , m_clock(clock)
    , m_settings(settings)
    , m_avatar(new AvatarLoader(nullptr, this))
{
    Q_ASSERT(m_appState && m_prompts && m_clock);
    connectState();
    syncSkills();
    syncModels();
    updateFooter();
}

PopoverViewModel::~PopoverViewModel()
{
    // Outcomes still on their way find a session that no longer matches and stop there.
    ++m_session;
}

void PopoverViewModel::connectState()
{
    AppState *state = m_appState;
    connect(state, &AppState::isAuthenticatedChanged, this, &PopoverViewModel::onAuthenticationChanged);
    connect(state, &AppState::cachedSkillsChanged, this, &PopoverViewModel::syncSkills);
    connect(state, &AppState::userChanged, this, [this] {
        emit skillMenuChanged();
        const std::optional<User> &user = m_appState->user();
        m_avatar->setAddress(user ? user->avatarUrl.value_or(QString()) : QString());
    });
    connect(state, &AppState::generalInstructionsEnabledChanged, this, &PopoverViewModel::skillMenuChanged);
    connect(state, &AppState::cachedTargetModelGroupsChanged, this, &PopoverViewModel::syncModels);
    connect(state, &AppState::cachedTargetModelsChanged, this, &PopoverViewModel::modelMenuChanged);
    connect(state, &AppState::selectedTargetModelChanged, this, &PopoverViewModel::modelMenuChanged);
    connect(state, &AppState::contextSuggestionsEnabledChanged, this,
        &PopoverViewModel::contextSuggestionsEnabledChanged);
    connect(
        AppNotifications::instance(), &AppNotifications::popoverWillShow, this, &PopoverViewModel::onAppear);
    if (m_settings) {
        connect(m_settings, &SettingsStore::changed, this, [this](const QString &key) {
            if (key == HotKeyManager::settingsKey(HotKeyManager::ImproveText))
                updateFooter();
        });
    }
    const std::optional<User> &user = state->user();
    m_avatar->setAddress(user ? user->avatarUrl.value_or(QString()) : QString());
}

// ---- formatting ----

int PopoverViewModel::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString PopoverViewModel::counterText(const QString &text, int limit)
{
    return grouped(characterCount(text)) + QStringLiteral(" / ") + grouped(limit);
}

QString PopoverViewModel::charactersText(const QString &text)
{
    return QString::number(characterCount(text)) + QStringLiteral(" characters");
}

QString PopoverViewModel::inputCounterText() const
{
    return grouped(m_inputLength) + QStringLiteral(" / ") + grouped(MaxInputLength);
}

QString PopoverViewModel::tooLongText() const
{
    return QStringLiteral("Prompt is too long. Shorten to ") + grouped(MaxInputLength)
        + QStringLiteral(" characters.");
}

void PopoverViewModel::updateFooter()
{
    QKeyCombination keys = HotKeyManager::defaultShortcut(HotKeyManager::ImproveText);
    if (m_settings) {
        const QString stored
            = m_settings->value(HotKeyManager::settingsKey(HotKeyManager::ImproveText)).toString();
        const QKeySequence sequence = QKeySequence::fromString(stored, QKeySequence::PortableText);
        if (!stored.isEmpty() && sequence.count() == 1)
            keys = sequence[0];
    }
    const QString text = HotKeyManager::displayText(keys) + QStringLiteral(" to improve selected text");
    if (text == m_footerText)
        return;
    m_footerText = text;
    emit footerTextChanged();
}

// ---- state ----

bool PopoverViewModel::isAuthenticated() const
{
    return m_appState && m_appState->isAuthenticated();
}

void PopoverViewModel::setSelectedTab(int tab)
{
    if (tab != Dashboard && tab != History)
        return;
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    emit selectedTabChanged();
    emit coachMarksAllowedChanged();
}

void PopoverViewModel::setInputText(const QString &text)
{
    if (text == m_inputText)
        return;
    const bool couldImprove = canImprove();
    m_inputText = text;
    m_inputLength = characterCount(text);
    emit inputTextChanged();
    if (couldImprove != canImprove())
        emit canImproveChanged();
}

void PopoverViewModel::setOutputText(const QString &text)
{
    if (text == m_outputText)
        return;
    m_outputText = text;
    emit outputTextChanged();
}

void PopoverViewModel::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    const bool couldImprove = canImprove();
    m_isLoading = loading;
    emit isLoadingChanged();
    if (couldImprove != canImprove())
        emit canImproveChanged();
}

void PopoverViewModel::setErrorMessage(const QString &message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

PopoverViewModel::ActionState PopoverViewModel::actionState() const
{
    if (m_isAnalyzingContext)
        return ActionState::Analyzing;
    if (m_showContextCategories && !m_categories.categories().isEmpty())
        return ActionState::Questions;
    return ActionState::Idle;
}

void PopoverViewModel::setAnalyzing(bool analyzing)
{
    if (analyzing == m_isAnalyzingContext)
        return;
    m_isAnalyzingContext = analyzing;
    emit actionStateChanged();
}

void PopoverViewModel::setShowContextCategories(bool show)
{
    if (show == m_showContextCategories)
        return;
    m_showContextCategories = show;
    // A form that goes away takes its open editor with it.
    if (!show)
        m_categories.closeEditor();
    emit actionStateChanged();
}

void PopoverViewModel::onAuthenticationChanged()
{
    emit isAuthenticatedChanged();
    emit coachMarksAllowedChanged();
    if (m_appState->isAuthenticated()) {
        m_appState->loadUserData(false);
        return;
    }
    // What was typed, answered or produced belongs to the account that signed out.
    ++m_session;
    setSelectedSkill(QString::fromLatin1(kAutoSkill));
    setInputText({});
    setOutputText({});
    setErrorMessage({});
    setLoading(false);
    setAnalyzing(false);
    setShowContextCategories(false);
    m_categories.clear();
    m_contextIsContinuation.reset();
    dismissSkillEditor();
    m_selectedSkillForEdit.reset();
}

void PopoverViewModel::onAppear()
{
    if (!m_appState->isAuthenticated())
        return;
    // The first call loads what is not loaded yet; the second reloads what was loaded before.
    m_appState->loadUserData(false);
    m_appState->refreshUserData();
}

// ---- pickers ----

void PopoverViewModel::syncSkills()
{
    m_skills.setSkills(m_appState->cachedSkills());
    emit skillMenuChanged();
}

void PopoverViewModel::syncModels()
{
    m_groups.setGroups(m_appState->cachedTargetModelGroups());
    emit modelMenuChanged();
}

void PopoverViewModel::setSelectedSkill(const QString &slug)
{
    if (slug == m_selectedSkill)
        return;
    m_selectedSkill = slug;
    emit selectedSkillChanged();
    emit skillMenuChanged();
}

QString PopoverViewModel::skillTitle() const
{
    if (m_selectedSkill == QLatin1String(kAutoSkill))
        return QStringLiteral("Auto-detect");
    if (const SkillSummary *skill = m_skills.find(m_selectedSkill))
        return skill->name;
    return m_selectedSkill;
}

bool PopoverViewModel::hasGeneralInstructions() const
{
    const std::optional<User> &user = m_appState->user();
    return user && user->userInstructions && !user->userInstructions->trimmed().isEmpty();
}

QVariantList PopoverViewModel::skillMenuEntries() const
{
    QVariantList entries;
    entries.append(menuItem(QStringLiteral("Auto-detect"), kSkillPrefix + QLatin1String(kAutoSkill),
        m_selectedSkill == QLatin1String(kAutoSkill)));
    if (hasGeneralInstructions())
        entries.append(menuItem(QStringLiteral("General instructions"), kGeneralInstructionsValue,
            m_appState->generalInstructionsEnabled()));
    entries.append(menuSeparator());
    for (const bool system : { false, true }) {
        bool headed = false;
        for (const SkillSummary &skill : m_skills.skills()) {
            if (skill.isSystem != system)
                continue;
            if (!headed) {
                entries.append(
                    menuHeader(system ? QStringLiteral("System Skills") : QStringLiteral("My Skills")));
                headed = true;
            }
            entries.append(menuItem(skill.name, kSkillPrefix + skill.slug, skill.slug == m_selectedSkill));
        }
    }
    entries.append(menuSeparator());
    entries.append(
        menuItem(QStringLiteral("Add New Skill"), kNewSkillValue, false, QStringLiteral("circle-plus")));
    entries.append(menuItem(QStringLiteral("Add general instruction"), kAddInstructionValue, false,
        QStringLiteral("quote")));
    return entries;
}

QString PopoverViewModel::modelTitle() const
{
    static const QString general = QStringLiteral("General");
    const QString selected = m_appState->selectedTargetModel();
    if (selected == QLatin1String(kGeneralModel))
        return general;
    for (const TargetModelGroup &group : m_appState->cachedTargetModelGroups())
        for (const TargetModelGroupEntry &entry : group.models)
            if (entry.id == selected)
                return entry.name;
    for (const TargetModel &model : m_appState->cachedTargetModels()) {
        if (model.id == selected)
            return model.name == QLatin1String("General (No Special Format)") ? general : model.name;
    }
    return general;
}

QVariantList PopoverViewModel::modelMenuEntries() const
{
    const QString selected = m_appState->selectedTargetModel();
    QVariantList entries;
    entries.append(menuItem(QStringLiteral("General"), kModelPrefix + QLatin1String(kGeneralModel),
        selected == QLatin1String(kGeneralModel)));
    entries.append(menuSeparator());
    const QList<TargetModelGroup> &groups = m_appState->cachedTargetModelGroups();
    if (!groups.isEmpty()) {
        for (const TargetModelGroup &group : groups) {
            QVariantList items;
            for (const TargetModelGroupEntry &entry : group.models)
                items.append(menuItem(entry.name, kModelPrefix + entry.id, entry.id == selected));
            entries.append(QVariantMap { { QStringLiteral("kind"), QStringLiteral("submenu") },
                { QStringLiteral("title"), group.name }, { QStringLiteral("entries"), items } });
        }
    } else {
        for (const TargetModel &model : m_appState->cachedTargetModels()) {
            if (model.id == QLatin1String(kGeneralModel))
                continue;
            entries.append(menuItem(model.name, kModelPrefix + model.id, model.id == selected));
        }
    }
    return entries;
}

void PopoverViewModel::chooseMenuValue(const QString &value)
{
    if (value.startsWith(kSkillPrefix))
        setSelectedSkill(value.mid(kSkillPrefix.size()));
    else if (value.startsWith(kModelPrefix))
        m_appState->setSelectedTargetModel(value.mid(kModelPrefix.size()));
    else if (value == kGeneralInstructionsValue)
        toggleGeneralInstructions();
    else if (value == kNewSkillValue)
        startNewSkill();
    else if (value == kAddInstructionValue)
        openInstructionsSettings();
}

bool PopoverViewModel::contextSuggestionsEnabled() const
{
    return m_appState->contextSuggestionsEnabled();
}

void PopoverViewModel::setContextSuggestionsEnabled(bool enabled)
{
    m_appState->setContextSuggestionsEnabled(enabled);
}

void PopoverViewModel::toggleContextSuggestions()
{
    setContextSuggestionsEnabled(!contextSuggestionsEnabled());
}

void PopoverViewModel::toggleGeneralInstructions()
{
    m_appState->setGeneralInstructionsEnabled(!m_appState->generalInstructionsEnabled());
}

void PopoverViewModel::openInstructionsSettings()
{
    m_appState->setPendingSettingsTab(kInstructionsTab);
    KitActions::instance()->requestOpenSettings();
}

void PopoverViewModel::openSettingsToSignIn()
{
    KitActions::instance()->requestOpenSettings();
}

void PopoverViewModel::openProfile()
{
    m_appState->setPendingSettingsTab(kAccountTab);
    KitActions::instance()->requestOpenSettings();
}

// ---- improve ----

void PopoverViewModel::improvePrompt()
{
    if (isInputEmpty() || isInputTooLong() || m_isLoading || m_isAnalyzingContext)
        return;
    if (contextSuggestionsEnabled() && !m_showContextCategories && m_categories.categories().isEmpty()) {
        setAnalyzing(true);
        setErrorMessage({});
        runAnalysis(m_session, m_inputText, skillSlugForChoice(m_selectedSkill),
            targetModelForChoice(m_appState->selectedTargetModel()));
        return;
    }
    generateWithContext();
}

void PopoverViewModel::skipContext()
{
    setShowContextCategories(false);
    m_categories.clear();
    generateWithContext();
}

void PopoverViewModel::generateWithContext()
{
    if (m_isLoading)
        return;
    setLoading(true);
    setErrorMessage({});
    setShowContextCategories(false);
    QMap<QString, QString> answers;
    for (auto it = m_categories.answers().cbegin(); it != m_categories.answers().cend(); ++it)
        if (!it.value().isEmpty())
            answers.insert(it.key(), it.value());
    runGeneration(m_session, m_inputText, answers, m_selectedSkill, m_appState->selectedTargetModel(),
        m_contextIsContinuation);
}

QCoro::Task<> PopoverViewModel::runAnalysis(
    quint64 session, QString text, std::optional<QString> skill, std::optional<QString> model)
{
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    std::optional<ContextAnalysisResponse> answer;
    try {
        answer = co_await prompts->analyzeContext(text, skill, model);
    } catch (...) {
        // A failed analysis is not shown: the prompt is generated without questions.
    }
    if (!self || !stillCurrent(session))
        co_return;
    if (!answer) {
        setErrorMessage({});
        setAnalyzing(false);
        generateWithContext();
        co_return;
    }
    m_categories.setCategories(answer->categories);
    m_contextIsContinuation = answer->isContinuation;
    m_showContextCategories = true;
    m_isAnalyzingContext = false;
    emit actionStateChanged();
}

QCoro::Task<> PopoverViewModel::runGeneration(quint64 session, QString text, QMap<QString, QString> answers,
    QString skill, QString model, std::optional<bool> isContinuation)
{
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    std::optional<PromptResponse> result;
    std::exception_ptr failure;
    try {
        result = co_await prompts->generateWithContext(text, answers, skill, model, isContinuation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !stillCurrent(session))
        co_return;
    if (!result) {
        // The questions and answers stay (hidden): the next press generates with them again.
        setErrorMessage(userMessage(failure));
        setLoading(false);
        co_return;
    }
    setOutputText(result->improvedText);
    setLoading(false);
    m_categories.clear();
    m_contextIsContinuation.reset();
    emit actionStateChanged();
}

void PopoverViewModel::copyOutput()
{
    IslandViewSupport::copyText(m_outputText);
}

void PopoverViewModel::applyTranscript(const QString &text)
{
    if (text.trimmed().isEmpty())
        return;
    setInputText(text);
}

// ---- skills ----

QVariant PopoverViewModel::selectedSkillForEdit() const
{
    if (!m_selectedSkillForEdit)
        return {};
    return skillToMap(*m_selectedSkillForEdit);
}

void PopoverViewModel::openSkillEditor(int mode, std::optional<Skill> skill)
{
    m_selectedSkillForEdit = std::move(skill);
    m_skillEditorMode = mode;
    m_showSkillEditor = true;
    emit skillEditorChanged();
}

void PopoverViewModel::dismissSkillEditor()
{
    if (!m_showSkillEditor)
        return;
    m_showSkillEditor = false;
    emit skillEditorChanged();
}

void PopoverViewModel::startNewSkill()
{
    openSkillEditor(CreateMode, std::nullopt);
}

void PopoverViewModel::loadSkillForEditing()
{
    if (!canViewSkill())
        return;
    runLoadSkill(m_session, m_selectedSkill);
}

void PopoverViewModel::saveNewSkill(const QVariantMap &request)
{
    runCreateSkill(m_session, createRequestFromMap(request));
}

void PopoverViewModel::saveEditedSkill(const QVariantMap &request)
{
    if (!m_selectedSkillForEdit)
        return;
    runUpdateSkill(m_session, m_selectedSkillForEdit->slug, updateRequestFromMap(request));
}

QCoro::Task<> PopoverViewModel::runLoadSkill(quint64 session, QString slug)
{
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    std::optional<Skill> skill;
    try {
        skill = co_await prompts->getSkill(slug);
    } catch (...) {
    }
    if (!self || !stillCurrent(session))
        co_return;
    if (!skill) {
        setErrorMessage(QStringLiteral("Failed to load skill details"));
        co_return;
    }
    const int mode = skill->author == QLatin1String("system") ? ViewMode : EditMode;
    openSkillEditor(mode, skill);
}

QCoro::Task<> PopoverViewModel::runCreateSkill(quint64 session, SkillCreateRequest request)
{
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    std::optional<Skill> created;
    std::exception_ptr failure;
    try {
        created = co_await prompts->createSkill(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !stillCurrent(session))
        co_return;
    if (!created) {
        const QString message = QStringLiteral("Failed to create skill: ") + userMessage(failure);
        setErrorMessage(message);
        emit skillRequestFailed(message);
        co_return;
    }
    m_appState->refreshSkills();
    setSelectedSkill(created->slug);
    emit skillRequestSucceeded();
}

QCoro::Task<> PopoverViewModel::runUpdateSkill(quint64 session, QString slug, SkillUpdateRequest request)
{
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    std::exception_ptr failure;
    bool updated = false;
    try {
        co_await prompts->updateSkill(slug, request);
        updated = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !stillCurrent(session))
        co_return;
    if (!updated) {
        const QString message = QStringLiteral("Failed to update skill: ") + userMessage(failure);
        setErrorMessage(message);
        emit skillRequestFailed(message);
        co_return;
    }
    m_appState->refreshSkills();
    emit skillRequestSucceeded();
}

QVariantMap PopoverViewModel::skillToMap(const Skill &skill)
{
    return { { QStringLiteral("id"), skill.id }, { QStringLiteral("name"), skill.name },
        { QStringLiteral("slug"), skill.slug }, { QStringLiteral("description"), skill.description },
        { QStringLiteral("category"), skill.category }, { QStringLiteral("isActive"), skill.isActive },
        { QStringLiteral("content"), skill.content }, { QStringLiteral("author"), skill.author },
        { QStringLiteral("version"), skill.version }, { QStringLiteral("createdAt"), skill.createdAt },
        { QStringLiteral("updatedAt"), skill.updatedAt } };
}

SkillCreateRequest PopoverViewModel::createRequestFromMap(const QVariantMap &map)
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

SkillUpdateRequest PopoverViewModel::updateRequestFromMap(const QVariantMap &map)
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

// ---- expanded windows ----

void PopoverViewModel::finishExpandedWindow()
{
    // Runs even when the window and this view model are gone by then.
    m_clock->singleShot(
        100ms, AppNotifications::instance(), [] { AppNotifications::instance()->postReopenPopover(); });
}
