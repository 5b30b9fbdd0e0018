/*
 * Backs the popover's QML: the prompt text and its rewrite, loading and analysis flags, the skill
 * and model pickers, the skill editor, the avatar, the footer and the keychain notice, with
 * changes forwarded from AppState, settings and the platform. Pressing improve either generates at
 * once or first runs a context analysis that may return questions; generation then rewrites the
 * prompt using the answers that are not empty. Each request carries m_session, which advances at
 * sign-out and destruction, and m_work, which advances for each new step or cancel; an outcome is
 * dropped unless both still match. One stopwatch runs from the start of the analysis to the end of
 * the generation.
 */
#include "popover/popoverviewmodel.h"

#include "core/appnotifications.h"
#include "core/appstate.h"
#include "core/auth/authservice.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "core/settled.h"
#include "island/islandviewsupport.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/settingsstore.h"
#include "popover/avatarloader.h"
#include "selection/hotkeymanager.h"
#include "ui/kit/kitactions.h"

#include <QLocale>
#include <QTextBoundaryFinder>

using namespace std::chrono_literals;

namespace {

constexpr int kInstructionsTab = 1;
constexpr int kAccountTab = 0;

// The user's number format (digit grouping as the locale writes it).
QString grouped(int n)
{
    // The default locale's grouping, so 12000 reads "12,000" in an English locale.
    return QLocale().toString(n);
}

} // namespace

// Delegates to the full constructor with the shared AppState and PromptService and the current
// platform's services.
PopoverViewModel::PopoverViewModel(QObject *parent)
    : PopoverViewModel(AppState::shared(), PromptService::shared(), Platform::current().clock,
        Platform::current().settings,
        Desktop {
            Platform::current().shortcuts, Platform::current().secureStorage, Platform::current().clipboard },
        parent)
{
}

// The avatar loader is parented to this object and makes its own network manager; the skill editor
// is a plain member destroyed with this object.
PopoverViewModel::PopoverViewModel(AppState *appState, PromptService *prompts, Clock *clock,
    SettingsStore *settings, Desktop desktop, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_prompts(prompts)
    , m_clock(clock)
    , m_settings(settings)
    , m_desktop(desktop)
    , m_avatar(new AvatarLoader(nullptr, this))
    , m_stopwatch(clock)
    , m_skillEditor(appState, prompts)
{
    Q_ASSERT(m_appState && m_prompts && m_clock);
    connect(
        &m_stopwatch, &WorkStopwatch::elapsedSecondsChanged, this, &PopoverViewModel::elapsedSecondsChanged);
    // The selection starts on the user's default skill and is mirrored into the skill menu.
    m_selectedSkill = appState->defaultSkill();
    m_skillMenu.setSkills(appState->skills());
    m_skillMenu.setSelected(m_selectedSkill);
    // A new default (Settings, General) applies at once.
    connect(appState->settings(), &SettingsStore::changed, this, [this](const QString &key) {
        if (key == AppState::defaultSkillKey)
            setSelectedSkill(m_appState->defaultSkill());
    });
    m_modelMenu.setGroups(appState->targetModelGroups());
    m_modelMenu.setModels(appState->targetModels());
    m_modelMenu.setSelected(appState->selectedTargetModel());
    // The menus are filled before their entriesChanged is forwarded, so construction itself emits
    // no menu change.
    syncSkillMenuActions();
    connect(&m_skillMenu, &PickerMenu::entriesChanged, this, &PopoverViewModel::skillMenuChanged);
    connect(&m_modelMenu, &PickerMenu::entriesChanged, this, &PopoverViewModel::modelMenuChanged);
    connect(&m_skillMenu, &SkillMenu::skillChosen, this, &PopoverViewModel::setSelectedSkill);
    connect(&m_skillMenu, &SkillMenu::actionTriggered, this, &PopoverViewModel::chooseAction);
    // A model choice goes straight to AppState; AppState's selectedTargetModelChanged then updates
    // the menu's selection through connectState.
    connect(&m_modelMenu, &ModelMenu::modelChosen, appState, &AppState::setSelectedTargetModel);
    // A newly created skill becomes the selected skill.
    connect(&m_skillEditor, &PopoverSkillEditor::created, this, &PopoverViewModel::setSelectedSkill);
    connect(
        &m_skillEditor, &PopoverSkillEditor::failedWithoutEditor, this, &PopoverViewModel::setErrorMessage);
    connectState();
    updateFooter();
    // Without a keychain service there is nothing to follow, and keychainNotice stays empty.
    if (SecureStorage *keychain = m_desktop.keychain) {
        connect(keychain, &SecureStorage::waitingForUnlockChanged, this,
            &PopoverViewModel::keychainNoticeChanged);
        connect(keychain, &SecureStorage::keepsWritesChanged, this, &PopoverViewModel::keychainNoticeChanged);
        connect(keychain, &SecureStorage::hasKeychainChanged, this, &PopoverViewModel::keychainNoticeChanged);
    }
}

// The first matching case wins: no keychain, then a locked keychain, then one that does not keep
// writes; otherwise the notice is empty.
QString PopoverViewModel::keychainNotice() const
{
    const SecureStorage *keychain = m_desktop.keychain;
    if (!keychain)
        return {};
    if (!keychain->hasKeychain())
        return AuthService::NoKeychainNotice;
    if (keychain->isWaitingForUnlock())
        return QStringLiteral(
            "Your keychain is locked: unlock it (your desktop may be asking for its password) to "
            "continue.");
    // A user whose login made no keyring, where none can be made from here either.
    if (!keychain->keepsWrites())
        return QStringLiteral(
            "Your sign-in could not be saved in the keychain: you will have to sign in again after "
            "a restart. Check that your desktop's keyring is running and has a default keyring.");
    return {};
}

PopoverViewModel::~PopoverViewModel()
{
    // Outcomes still on their way find a session that no longer matches and stop there.
    ++m_session;
    stopRequests();
}

void PopoverViewModel::stopRequests()
{
    // Cancelling is an extra step; the session and work checks in the coroutines already drop late
    // outcomes.
    m_analysisRequest.cancel();
    m_generationRequest.cancel();
}

void PopoverViewModel::connectState()
{
    AppState *state = m_appState;
    connect(state->session(), &SessionState::isAuthenticatedChanged, this,
        &PopoverViewModel::onAuthenticationChanged);
    // A user change can add or remove general instructions, so the menu actions are rebuilt; with
    // no user or no avatar the loader gets an empty address and keeps its placeholder.
    connect(state->session(), &SessionState::userChanged, this, [this] {
        syncSkillMenuActions();
        const std::optional<User> &user = m_appState->session()->user();
        m_avatar->setAddress(user ? user->avatarUrl.value_or(QString()) : QString());
    });
    connect(
        state, &AppState::generalInstructionsEnabledChanged, this, &PopoverViewModel::syncSkillMenuActions);
    connect(state, &AppState::selectedTargetModelChanged, this,
        [this] { m_modelMenu.setSelected(m_appState->selectedTargetModel()); });
    connect(state, &AppState::contextSuggestionsEnabledChanged, this,
        &PopoverViewModel::contextSuggestionsEnabledChanged);
    connect(
        AppNotifications::instance(), &AppNotifications::popoverWillShow, this, &PopoverViewModel::onAppear);
    // The footer follows shortcut and settings changes that alter the keys to press.
    HotKeyManager::followKeysToPress(m_desktop.shortcuts, m_settings, this, [this] { updateFooter(); });
    const std::optional<User> &user = state->session()->user();
    // The avatar is also set here for a user already signed in, because userChanged fires only on
    // later changes.
    m_avatar->setAddress(user ? user->avatarUrl.value_or(QString()) : QString());
}

// ---- formatting ----

int PopoverViewModel::characterCount(const QString &text)
{
    // Counts grapheme clusters rather than UTF-16 units: "e" plus a combining accent counts 1, as
    // does an emoji with a skin-tone modifier. toNextBoundary returns -1 at the end, and empty
    // text counts 0.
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
    // Plain digits with no locale grouping, unlike counterText.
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
    const HotKeyManager::KeysToPress keys
        = HotKeyManager::keysToPress(m_desktop.shortcuts, m_settings, HotKeyManager::ImproveText);
    // The suffix attaches only to the second branch: a bind command shows alone, while an assigned
    // key shows as "<keys> to improve selected text" and no key shows the Settings hint with the
    // same suffix.
    const QString text = !keys.bindCommand.isEmpty()
        ? keys.bindCommand
        : (keys.assigned ? keys.text : QStringLiteral("Set a shortcut in Settings"))
            + QStringLiteral(" to improve selected text");
    // An unchanged text emits nothing, so shortcut notices that change nothing cause no redraw.
    if (text == m_footerText)
        return;
    m_footerText = text;
    emit footerTextChanged();
}

// ---- state ----

bool PopoverViewModel::isAuthenticated() const
{
    return m_appState && m_appState->session()->isAuthenticated();
}

void PopoverViewModel::setSelectedTab(int tab)
{
    // Only Dashboard and History are accepted; any other value is ignored.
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
    // canImprove is sampled before and after the change so that canImproveChanged is emitted only
    // when it flips.
    const bool couldImprove = canImprove();
    m_inputText = text;
    // The length is cached in graphemes for inputCounterText.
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
    updateStopwatch();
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

// Analysis takes precedence over questions, and Questions needs both the shown flag and at least
// one category.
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
    updateStopwatch();
    emit actionStateChanged();
}

// Stopping needs both flags down and starting happens only when not already running, so going from
// analysis to generation continues the same count.
void PopoverViewModel::updateStopwatch()
{
    // One count from the analysis through the generation that follows it.
    if (!m_isLoading && !m_isAnalyzingContext)
        m_stopwatch.stop();
    else if (!m_stopwatch.isRunning())
        m_stopwatch.start();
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
    // On sign-in each session starts on the default skill and loads its user data.
    if (m_appState->session()->isAuthenticated()) {
        setSelectedSkill(m_appState->defaultSkill()); // each session starts on the default
        m_appState->loadUserData(false);
        return;
    }
    // What was typed, answered or produced belongs to the account that signed out.
    ++m_session;
    stopRequests();
    setSelectedSkill(m_appState->defaultSkill());
    setInputText({});
    setOutputText({});
    setErrorMessage({});
    setLoading(false);
    setAnalyzing(false);
    setShowContextCategories(false);
    m_categories.clear();
    m_contextIsContinuation.reset();
    // The editor also drops its pending outcomes and its skill.
    m_skillEditor.forgetAccount();
}

void PopoverViewModel::onAppear()
{
    // Nothing is loaded for a signed-out user.
    if (!m_appState->session()->isAuthenticated())
        return;
    // The first call loads what is not loaded yet; the second reloads what was loaded before.
    m_appState->loadUserData(false);
    m_appState->refreshUserData();
}

// ---- pickers ----

SkillListModel *PopoverViewModel::skills() const
{
    return m_appState->skills();
}

TargetModelGroupModel *PopoverViewModel::modelGroups() const
{
    return m_appState->targetModelGroups();
}

void PopoverViewModel::syncSkillMenuActions()
{
    m_skillMenu.setActions(true, hasGeneralInstructions(), m_appState->generalInstructionsEnabled());
}

void PopoverViewModel::setSelectedSkill(const QString &slug)
{
    if (slug == m_selectedSkill)
        return;
    m_selectedSkill = slug;
    m_skillMenu.setSelected(slug);
    emit selectedSkillChanged();
}

QString PopoverViewModel::skillTitle() const
{
    // The auto choice has a fixed title; otherwise the menu's name is used, falling back to the
    // slug when the menu has no entry for it.
    if (m_selectedSkill == QLatin1String(kAutoSkill))
        return QStringLiteral("Auto-detect");
    const QString name = m_skillMenu.selectedName();
    return name.isEmpty() ? m_selectedSkill : name;
}

bool PopoverViewModel::hasGeneralInstructions() const
{
    const std::optional<User> &user = m_appState->session()->user();
    return user && user->userInstructions && !user->userInstructions->trimmed().isEmpty();
}

QString PopoverViewModel::modelTitle() const
{
    const QString name = m_modelMenu.selectedName();
    // No selected model name shows as "General".
    return name.isEmpty() ? QStringLiteral("General") : name;
}

void PopoverViewModel::chooseMenuValue(const QString &value)
{
    // The value is offered to the skill menu first, and to the model menu only when the skill menu
    // does not handle it.
    if (!m_skillMenu.trigger(value))
        m_modelMenu.trigger(value);
}

void PopoverViewModel::chooseAction(const QString &action)
{
    // An action matching none of these is ignored.
    if (action == SkillMenu::generalInstructionsAction)
        toggleGeneralInstructions();
    else if (action == SkillMenu::newSkillAction)
        m_skillEditor.startNew();
    else if (action == SkillMenu::addInstructionAction)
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
    // Signing in is done on the Account tab, whichever tab was shown last.
    m_appState->setPendingSettingsTab(kAccountTab);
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
    // Empty or over-long input, or a run already in progress, starts nothing, so a second press
    // never starts a second run.
    if (isInputEmpty() || isInputTooLong() || m_isLoading || m_isAnalyzingContext)
        return;
    // Analysis runs only with suggestions on and no questions shown or pending; otherwise
    // generation starts at once, using any answers already given.
    if (contextSuggestionsEnabled() && !m_showContextCategories && m_categories.categories().isEmpty()) {
        setAnalyzing(true);
        setErrorMessage({});
        const quint64 session = m_session;
        // This work number ties the analysis and its timeout together: a later step or cancel
        // advances m_work and both give up.
        const quint64 work = ++m_work;
        m_analysisRequest = CancelHandle();
        runAnalysis(session, work, m_inputText, skillSlugForChoice(m_selectedSkill),
            targetModelForChoice(m_appState->selectedTargetModel()), m_analysisRequest);
        // After questionsBudgetMs, an analysis still running for this work is abandoned: m_work
        // advances so its outcome is dropped, and generation starts without questions.
        m_clock->singleShot(std::chrono::milliseconds(questionsBudgetMs), this, [this, session, work] {
            if (!stillCurrent(session) || work != m_work || !m_isAnalyzingContext)
                return;
            ++m_work;
            m_analysisRequest.cancel();
            // Clearing the flag directly skips updateStopwatch, which would stop the count here
            // because loading is not yet set.
            m_isAnalyzingContext = false; // the count goes on into the generation
            emit actionStateChanged();
            generateWithContext();
        });
        return;
    }
    generateWithContext();
}

void PopoverViewModel::cancel()
{
    if (!m_isLoading && !m_isAnalyzingContext)
        return;
    // Advancing m_work makes any outcome still on its way, and a pending analysis timeout, stop at
    // its check.
    ++m_work;
    stopRequests();
    setLoading(false);
    setAnalyzing(false);
}

void PopoverViewModel::skipContext()
{
    // The questions and any answers are thrown away and the prompt is generated without them.
    setShowContextCategories(false);
    m_categories.clear();
    generateWithContext();
}

void PopoverViewModel::generateWithContext()
{
    // While a generation is running, another is never started.
    if (m_isLoading)
        return;
    setLoading(true);
    setErrorMessage({});
    setShowContextCategories(false);
    QMap<QString, QString> answers;
    // Empty answers are left out: {"tone":"formal","audience":""} sends only tone.
    for (auto it = m_categories.answers().cbegin(); it != m_categories.answers().cend(); ++it)
        if (!it.value().isEmpty())
            answers.insert(it.key(), it.value());
    m_generationRequest = CancelHandle();
    // Generation gets the raw skill choice and model, while analysis gets them through
    // skillSlugForChoice and targetModelForChoice.
    runGeneration(m_session, ++m_work, m_inputText, answers, m_selectedSkill,
        m_appState->selectedTargetModel(), m_contextIsContinuation, m_generationRequest);
}

QCoro::Task<> PopoverViewModel::runAnalysis(quint64 session, quint64 work, QString text,
    std::optional<QString> skill, std::optional<QString> model, CancelHandle cancel)
{
    // The guard and the service pointer are taken before the co_await because this object may be
    // destroyed while the coroutine is suspended.
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    QCoro::Task<ContextAnalysisResponse> analysing = prompts->analyzeContext(text, skill, model, cancel);
    const Settled<ContextAnalysisResponse> answer = co_await settled(std::move(analysing));
    // An outcome counts only if this object still exists, the account has not signed out and no
    // later step or cancel has happened.
    if (!self || !stillCurrent(session) || work != m_work)
        co_return;
    if (!answer) {
        // A failed analysis is not shown: the prompt is generated without questions.
        setErrorMessage({});
        setAnalyzing(false);
        generateWithContext();
        co_return;
    }
    // Whether the prompt continues an earlier one is kept for the generation that follows.
    m_contextIsContinuation = answer->isContinuation;
    if (answer->categories.isEmpty()) {
        // Nothing to ask (a short prompt, or a model too slow for questions on one): the rewrite
        // goes on at once, the count with it, rather than the button coming back with nothing.
        m_isAnalyzingContext = false;
        emit actionStateChanged();
        generateWithContext();
        co_return;
    }
    m_categories.setCategories(answer->categories);
    m_showContextCategories = true;
    m_isAnalyzingContext = false;
    // With questions shown, neither flag is set, so the count stops while the user answers.
    updateStopwatch();
    emit actionStateChanged();
}

QCoro::Task<> PopoverViewModel::runGeneration(quint64 session, quint64 work, QString text,
    QMap<QString, QString> answers, QString skill, QString model, std::optional<bool> isContinuation,
    CancelHandle cancel)
{
    QPointer<PopoverViewModel> self(this);
    PromptService *prompts = m_prompts;
    QCoro::Task<PromptResponse> generating
        = prompts->generateWithContext(text, answers, skill, model, isContinuation, cancel);
    const Settled<PromptResponse> result = co_await settled(std::move(generating));
    if (!self || !stillCurrent(session) || work != m_work)
        co_return;
    if (!result) {
        // The questions and answers stay (hidden): the next press generates with them again.
        setErrorMessage(result.message());
        setLoading(false);
        co_return;
    }
    // On success the questions are cleared and the continuation flag reset, so the next press
    // analyzes afresh.
    setOutputText(result->improvedText);
    setLoading(false);
    m_categories.clear();
    m_contextIsContinuation.reset();
    emit actionStateChanged();
}

void PopoverViewModel::copyOutput()
{
    IslandViewSupport::copyTextTo(m_desktop.clipboard, m_outputText);
}

void PopoverViewModel::applyTranscript(const QString &text)
{
    // A transcript that is empty or only whitespace leaves the input unchanged.
    if (text.trimmed().isEmpty())
        return;
    setInputText(text);
}

// ---- skills ----

void PopoverViewModel::loadSkillForEditing()
{
    // A skill that cannot be viewed opens nothing.
    if (!canViewSkill())
        return;
    m_skillEditor.openSkill(m_selectedSkill);
}

// ---- expanded windows ----

void PopoverViewModel::finishExpandedWindow()
{
    // Runs even when the window and this view model are gone by then.
    m_clock->singleShot(
        100ms, AppNotifications::instance(), [] { AppNotifications::instance()->postReopenPopover(); });
}
