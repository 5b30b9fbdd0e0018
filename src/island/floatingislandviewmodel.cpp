#include "island/floatingislandviewmodel.h"

#include "core/appstate.h"
#include "core/errors.h"
#include "core/settled.h"
#include "island/islandviewsupport.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"
#include "platform/typingconsent.h"
#include "selection/hotkeymanager.h"

#include <QSet>

#include <chrono>

constexpr LogTag floatingIslandViewModelLog { "FloatingIslandViewModel", lcIsland };

namespace {
// Browsers built on Chromium, by window class (instance or class name).
bool isChromiumBrowser(const TextSource &source)
{
    static const QSet<QString> browsers = { "chromium", "chromium-browser", "google-chrome",
        "google-chrome-beta", "google-chrome-unstable", "brave-browser", "microsoft-edge",
        "microsoft-edge-beta", "microsoft-edge-dev", "vivaldi-stable", "opera", "yandex-browser" };
    return browsers.contains(source.appId.toLower()) || browsers.contains(source.instance.toLower());
}
} // namespace

FloatingIslandViewModel::FloatingIslandViewModel(AppState *appState, PromptService *prompts,
    TextAccess *textAccess, Clock *clock, IslandDesktop desktop, QObject *parent)
    : IslandViewModel(parent)
    , m_appState(appState)
    , m_prompts(prompts)
    , m_textAccess(textAccess)
    , m_clock(clock)
    , m_desktop(desktop)
    , m_selectedSkill(appState->selectedSkill())
    , m_selectedModel(appState->selectedTargetModel())
    , m_contextSuggestionsEnabled(appState->contextSuggestionsEnabled())
    , m_stopwatch(clock)
{
    Q_ASSERT(m_appState && m_prompts && m_clock);
    connect(&m_stopwatch, &WorkStopwatch::elapsedSecondsChanged, this,
        &FloatingIslandViewModel::elapsedSecondsChanged);
    readShortcutHint();
    // The island may be made before the session seeds or resets the skill: follow it.
    connect(m_appState, &AppState::selectedSkillChanged, this,
        [this] { setSelectedSkill(m_appState->selectedSkill()); });
    // The hint follows a shortcut recorded in Settings, or the desktop's, while the island exists.
    HotKeyManager::followKeysToPress(
        m_desktop.shortcuts, m_appState->settings(), this, [this] { readShortcutHint(); });
    if (TypingConsent *consent = m_desktop.typingConsent)
        connect(
            consent, &TypingConsent::askingChanged, this, &FloatingIslandViewModel::followDesktopQuestion);
}

FloatingIslandViewModel::~FloatingIslandViewModel()
{
    stopRequests();
}

void FloatingIslandViewModel::stopRequests()
{
    m_analysisRequest.cancel();
    m_rewriteRequest.cancel();
}

void FloatingIslandViewModel::followDesktopQuestion()
{
    // Only this showing's own paste waits for the answer.
    TypingConsent *consent = m_desktop.typingConsent;
    if (!consent || m_writingFor != m_showing || !m_state.is(FloatingIslandState::Processing))
        return;
    setState(FloatingIslandState::processing(m_state.phase(), consent->isAsking()));
}

void FloatingIslandViewModel::readShortcutHint()
{
    const HotKeyManager::KeysToPress keys
        = HotKeyManager::keysToPress(m_desktop.shortcuts, m_appState->settings(), HotKeyManager::ImproveText);
    // No line at all where nothing can be pressed, nor where the keys would miss the native
    // window the island came for (the popover's footer says how to bind the command instead).
    const QString hint = keys.assigned && keys.bindCommand.isEmpty()
        ? IslandViewSupport::shortcutHint(keys.text)
        : QString();
    if (hint == m_shortcutHint)
        return;
    m_shortcutHint = hint;
    emit shortcutHintChanged();
}

void FloatingIslandViewModel::setState(const FloatingIslandState &state)
{
    if (m_state == state)
        return;
    m_state = state;
    // The wait is counted from the first request of an Improve to its outcome.
    if (!state.is(FloatingIslandState::Processing))
        m_stopwatch.stop();
    else if (!m_stopwatch.isRunning())
        m_stopwatch.start();
    emit stateChanged();
}

void FloatingIslandViewModel::setSelectedSkill(const QString &skill)
{
    if (m_selectedSkill == skill)
        return;
    m_selectedSkill = skill;
    emit selectedSkillChanged();
}

void FloatingIslandViewModel::setSelectedModel(const QString &model)
{
    if (m_selectedModel == model)
        return;
    m_selectedModel = model;
    emit selectedModelChanged();
}

void FloatingIslandViewModel::setContextSuggestionsEnabled(bool enabled)
{
    if (m_contextSuggestionsEnabled == enabled)
        return;
    m_contextSuggestionsEnabled = enabled;
    emit contextSuggestionsEnabledChanged();
}

void FloatingIslandViewModel::setPointerInside(bool inside)
{
    if (m_pointerInside == inside)
        return;
    m_pointerInside = inside;
    emit pointerInsideChanged();
}

void FloatingIslandViewModel::setContextValues(const QMap<QString, QString> &values)
{
    m_categories.clearAnswers();
    for (auto it = values.begin(); it != values.end(); ++it)
        m_categories.setAnswer(it.key(), it.value());
}

void FloatingIslandViewModel::setContextSkillName(const QString &name)
{
    if (m_contextSkillName == name)
        return;
    m_contextSkillName = name;
    emit contextSkillNameChanged();
}

QVariant FloatingIslandViewModel::contextIsContinuationVariant() const
{
    return m_contextIsContinuation ? QVariant(*m_contextIsContinuation) : QVariant();
}

void FloatingIslandViewModel::setContextIsContinuation(std::optional<bool> value)
{
    if (m_contextIsContinuation == value)
        return;
    m_contextIsContinuation = value;
    emit contextIsContinuationChanged();
}

QVariant FloatingIslandViewModel::lastResultVariant() const
{
    if (!m_lastResult)
        return {};
    const PromptResponse &r = *m_lastResult;
    return QVariantMap {
        { QStringLiteral("originalText"), r.originalText },
        { QStringLiteral("improvedText"), r.improvedText },
        { QStringLiteral("skillUsed"), r.skillUsed },
        { QStringLiteral("skillName"), r.skillName },
        { QStringLiteral("tokensUsed"), r.tokensUsed },
        { QStringLiteral("targetModel"), r.targetModel ? QVariant(*r.targetModel) : QVariant() },
    };
}

void FloatingIslandViewModel::setLastResult(std::optional<PromptResponse> result)
{
    if (!result && !m_lastResult)
        return;
    m_lastResult = std::move(result);
    emit lastResultChanged();
}

void FloatingIslandViewModel::setLastError(const QString &message)
{
    if (m_lastError == message)
        return;
    m_lastError = message;
    emit lastErrorChanged();
}

void FloatingIslandViewModel::captureSelection(const QString &text, std::optional<TextSource> source)
{
    m_savedSelection = text;
    if (source)
        m_savedFocusContext = source;
    else
        m_savedFocusContext = m_textAccess ? m_textAccess->activeSource() : std::nullopt;
    if (m_savedFocusContext)
        m_savedFocusContext->selection = text;
}

void FloatingIslandViewModel::cancel()
{
    if (!m_state.is(FloatingIslandState::Processing))
        return;
    floatingIslandViewModelLog.info(u"Cancelled after %1 s", m_stopwatch.elapsedSeconds());
    // The work belongs to the showing it was started in: a new one drops it, the selection
    // and the window it came from are kept for the next Improve.
    stopRequests();
    ++m_showing;
    ++m_analysisAttempt;
    m_categories.clear();
    setContextSkillName(QString());
    setContextIsContinuation(std::nullopt);
    setState(FloatingIslandState::expanded());
}

void FloatingIslandViewModel::reset()
{
    // A new showing: whatever is still running for the old one is stopped, and dropped should
    // it come back.
    stopRequests();
    ++m_showing;
    setState(FloatingIslandState::collapsed());
    m_categories.clear();
    setContextSkillName(QString());
    setContextIsContinuation(std::nullopt);
    setLastResult(std::nullopt);
    setLastError(QString());
    m_savedSelection.reset();
    m_savedFocusContext.reset();
}

void FloatingIslandViewModel::improve()
{
    if (!m_savedSelection || m_savedSelection->isEmpty()) {
        setState(FloatingIslandState::error(QStringLiteral("No text selected")));
        return;
    }
    if (!m_appState->session()->isAuthenticated()) {
        setState(FloatingIslandState::error(
            m_appState->session()->notSignedInMessage(QStringLiteral("Please sign in first"))));
        return;
    }
    m_appState->setSelectedSkill(m_selectedSkill);
    m_appState->setSelectedTargetModel(m_selectedModel);
    m_appState->setContextSuggestionsEnabled(m_contextSuggestionsEnabled);

    if (m_contextSuggestionsEnabled && m_categories.categories().isEmpty()) {
        setState(FloatingIslandState::processing(GenerationPhase::Analyzing));
        const quint64 showing = m_showing;
        const quint64 attempt = ++m_analysisAttempt;
        m_analysisRequest = CancelHandle();
        runAnalysis(
            showing, attempt, *m_savedSelection, skillSlugForChoice(m_selectedSkill), m_analysisRequest);
        m_clock->singleShot(std::chrono::milliseconds(questionsBudgetMs), this, [this, showing, attempt] {
            if (!isCurrent(showing) || attempt != m_analysisAttempt)
                return;
            ++m_analysisAttempt;
            m_analysisRequest.cancel();
            floatingIslandViewModelLog.info(
                u"No context questions within %1 s: rewriting without them", questionsBudgetMs / 1000);
            generate();
        });
        return;
    }
    generate();
}

QCoro::Task<> FloatingIslandViewModel::runAnalysis(
    quint64 showing, quint64 attempt, QString text, std::optional<QString> skillSlug, CancelHandle cancel)
{
    QPointer<FloatingIslandViewModel> self(this);
    // The island never sends its target model to the analysis.
    QCoro::Task<ContextAnalysisResponse> analysing
        = m_prompts->analyzeContext(text, skillSlug, std::nullopt, cancel);
    const Settled<ContextAnalysisResponse> response = co_await settled(std::move(analysing));
    if (!self || !isCurrent(showing) || attempt != m_analysisAttempt)
        co_return;
    ++m_analysisAttempt;
    // A failed analysis only means no questions: generation goes on without them.
    if (response)
        applyAnalysis(*response);
    else
        generate();
}

void FloatingIslandViewModel::applyAnalysis(const ContextAnalysisResponse &response)
{
    // New questions start without answers.
    m_categories.setCategories(response.categories);
    setContextSkillName(response.skillName);
    setContextIsContinuation(response.isContinuation);
    if (!response.categories.isEmpty())
        setState(FloatingIslandState::context());
    else
        generate();
}

void FloatingIslandViewModel::generate()
{
    if (!m_savedSelection)
        return;
    const bool withAnswers = !m_categories.answers().isEmpty();
    setState(FloatingIslandState::processing(
        withAnswers ? GenerationPhase::ResearchingContext : GenerationPhase::Analyzing));
    m_rewriteRequest = CancelHandle();
    runGeneration(m_showing, *m_savedSelection, withAnswers, m_rewriteRequest);
}

void FloatingIslandViewModel::skipContext()
{
    m_categories.clear();
    generate();
}

QCoro::Task<> FloatingIslandViewModel::advancePhase(GenerationPhase phase)
{
    setState(FloatingIslandState::processing(phase));
    co_await m_clock->sleep(std::chrono::milliseconds(phasePauseMs), this);
}

QCoro::Task<> FloatingIslandViewModel::runGeneration(
    quint64 showing, QString text, bool withAnswers, CancelHandle cancel)
{
    QPointer<FloatingIslandViewModel> self(this);
    const QString skill = m_selectedSkill;
    const QString model = m_selectedModel;
    const QMap<QString, QString> answers = m_categories.answers();
    const std::optional<bool> isContinuation = m_contextIsContinuation;

    co_await advancePhase(withAnswers ? GenerationPhase::ReviewingDocs : GenerationPhase::Generating);
    if (!self || !isCurrent(showing))
        co_return;

    QCoro::Task<PromptResponse> generating
        = m_prompts->generateWithContext(text, answers, skill, model, isContinuation, cancel);
    const Settled<PromptResponse> response = co_await settled(std::move(generating));
    if (!self || !isCurrent(showing))
        co_return;
    if (!response) {
        // The same words as the popover's: every error's message is worded for the user.
        showError(response.message());
        co_return;
    }

    co_await advancePhase(withAnswers ? GenerationPhase::Polishing : GenerationPhase::Finalizing);
    if (!self || !isCurrent(showing))
        co_return;

    // Only into the window the text came from, re-activated and verified; otherwise nothing is
    // pasted and the success panel's Copy is the way to the text. The result is known from here
    // on: Copy offered while the desktop asks whether we may type takes it.
    // (Built outside the co_await: GCC 12 mishandles temporaries in co_await arguments.)
    setLastResult(*response);
    m_writingFor = showing;
    followDesktopQuestion();
    std::function<bool()> stillWanted = [self, showing] { return self && self->isCurrent(showing); };
    QCoro::Task<PasteOutcome> writing = writeIntoSource(
        m_textAccess, m_clock, m_savedFocusContext, response->improvedText, stillWanted, false, this);
    const Settled<PasteOutcome> written = co_await settled(std::move(writing));
    if (!self)
        co_return;
    if (m_writingFor == showing)
        m_writingFor.reset();
    if (!isCurrent(showing))
        co_return;
    applyResult(*response, written.value.value_or(PasteOutcome::NotPasted));
}

void FloatingIslandViewModel::applyResult(const PromptResponse &response, PasteOutcome outcome)
{
    setLastResult(response);
    m_categories.clear();
    setContextIsContinuation(std::nullopt);
    if (outcome == PasteOutcome::ClipboardTooLarge) {
        // The question stays until answered or the island goes; Copy keeps the result at hand.
        setState(FloatingIslandState::success(true, false, true));
        return;
    }
    showPasteOutcome(outcome);
}

void FloatingIslandViewModel::showPasteOutcome(PasteOutcome outcome)
{
    const bool unchecked = outcome == PasteOutcome::PastedUnchecked;
    const bool inserted = outcome == PasteOutcome::Pasted || unchecked;
    // Only a paste the target confirmed counts as done; otherwise the result waits for Copy.
    // A paste the element could not show is said to be unchecked, each time.
    QString note;
    if (unchecked)
        note = QString::fromLatin1(m_savedFocusContext && isChromiumBrowser(*m_savedFocusContext)
                ? ChromiumPagesNote
                : UncheckedNote);
    // A refusal says why, where the reason is the user's to know: their keyboard went elsewhere,
    // or the selection is no longer where it was read.
    if (outcome == PasteOutcome::KeyboardMoved)
        note = QString::fromLatin1(KeyboardMovedNote);
    if (outcome == PasteOutcome::SelectionMoved)
        note = QString::fromLatin1(SelectionMovedNote);
    setState(FloatingIslandState::success(true, inserted, false, note));
    if (!inserted)
        floatingIslandViewModelLog.info(u"The rewrite was not inserted; kept for Copy");
    else
        floatingIslandViewModelLog.debug(
            u"Done: the rewrite is in place%1", unchecked ? QStringLiteral(" (unchecked)") : QString());
    scheduleDismiss(FloatingIslandState::Success, inserted ? dismissDelayMs : notInsertedDismissDelayMs);
}

void FloatingIslandViewModel::replaceClipboardAndPaste()
{
    if (!m_state.is(FloatingIslandState::Success) || !m_state.askToReplaceClipboard() || !m_lastResult)
        return;
    setState(FloatingIslandState::success(true));
    pasteReplacingClipboard(m_showing, m_lastResult->improvedText);
}

QCoro::Task<> FloatingIslandViewModel::pasteReplacingClipboard(quint64 showing, QString text)
{
    QPointer<FloatingIslandViewModel> self(this);
    const RoadUnderWay underWay(m_appState);
    std::function<bool()> stillWanted = [self, showing] { return self && self->isCurrent(showing); };
    QCoro::Task<PasteOutcome> writing
        = writeIntoSource(m_textAccess, m_clock, m_savedFocusContext, text, stillWanted, true, this);
    const Settled<PasteOutcome> written = co_await settled(std::move(writing));
    if (!self || !isCurrent(showing))
        co_return;
    showPasteOutcome(written.value.value_or(PasteOutcome::NotPasted));
}

void FloatingIslandViewModel::explainAccessibilityOff()
{
    setState(FloatingIslandState::accessibilityOff());
}

void FloatingIslandViewModel::explainNothingRead()
{
    setState(FloatingIslandState::error(QString::fromLatin1(HotKeyManager::NothingRead)));
}

void FloatingIslandViewModel::switchOnAccessibility()
{
    if (m_textAccess)
        m_textAccess->switchOnAccessibility();
    reset();
    emit hideRequested();
}

void FloatingIslandViewModel::showError(const QString &message)
{
    // Kept until the user closes it (or retries): an error that goes away by itself may be
    // gone before it has been read.
    setLastError(message);
    setState(FloatingIslandState::error(message));
}

void FloatingIslandViewModel::scheduleDismiss(FloatingIslandState::Kind kind, int delayMs)
{
    const quint64 showing = m_showing;
    m_clock->singleShot(std::chrono::milliseconds(delayMs), this, [this, showing, kind] {
        if (!isCurrent(showing) || !m_state.is(kind))
            return;
        reset();
        emit hideRequested();
    });
}
