#pragma once

#include "core/contextcategorymodel.h"
#include "core/promptservice.h"
#include "core/records.h"
#include "core/roadunderway.h"
#include "core/workstopwatch.h"
#include "island/islandtypes.h"
#include "island/islandviewmodel.h"
#include "selection/textaccess.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class Clock;

// The island's state and its one job: turn the selection it was shown for into an improved
// prompt, optionally after asking context questions, write it back into the window the text
// came from and show success or an error until the island goes away. Main thread only.
//
// Every showing of the island is its own generation: reset() starts a new one, and work that
// belongs to an earlier showing (a late analysis or generation, a 5 s dismissal) never changes,
// pastes into or hides a newer one. Its requests are stopped then too (and by Cancel, and
// the analysis past the questions' budget), so a slow model is not kept working for nothing.
class FloatingIslandViewModel : public IslandViewModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the island's window controller")

    Q_PROPERTY(QString contextSkillName READ contextSkillName NOTIFY contextSkillNameChanged)
    // Undefined when no analysis ran, else the analysis' flag.
    Q_PROPERTY(
        QVariant contextIsContinuation READ contextIsContinuationVariant NOTIFY contextIsContinuationChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    static constexpr int dismissDelayMs = 5000;
    // A rewrite that went nowhere stays longer: Copy is the user's only way to it.
    static constexpr int notInsertedDismissDelayMs = 15000;
    // Why a pasted rewrite is unchecked: the element pasted into could not be read to show it
    // (a Chromium-based browser keeps its page off the accessibility bus unless started so).
    static constexpr const char *ChromiumPagesNote
        = "Unchecked: start the browser with --force-renderer-accessibility";
    static constexpr const char *UncheckedNote = "Unchecked: the application does not share its text";
    // Why a rewrite was not written, where the road refused before writing anything.
    static constexpr const char *KeyboardMovedNote = "The keyboard moved to another window";
    static constexpr const char *SelectionMovedNote = "The selection changed or the keyboard left it";
    static constexpr int phasePauseMs = 200;
    // The context questions' own budget, well below the rewrite's: a model too slow to ask
    // them in time is left to rewrite without them, so a slow model is not waited for twice.
    // Above the development backend's questions budget (8 s), whose answer then comes with
    // the skill's own questions.
    static constexpr int questionsBudgetMs = 10000;

    // Takes the skill, model and context switch from `appState` now. `textAccess` may be null:
    // then no source is remembered and nothing is written back. None is owned.
    FloatingIslandViewModel(AppState *appState, PromptService *prompts, TextAccess *textAccess, Clock *clock,
        IslandDesktop desktop, QObject *parent = nullptr);
    ~FloatingIslandViewModel() override;

    FloatingIslandState state() const override { return m_state; }
    void setState(const FloatingIslandState &state) override;
    QString selectedSkill() const override { return m_selectedSkill; }
    void setSelectedSkill(const QString &skill) override;
    QString selectedModel() const override { return m_selectedModel; }
    void setSelectedModel(const QString &model) override;
    bool contextSuggestionsEnabled() const override { return m_contextSuggestionsEnabled; }
    void setContextSuggestionsEnabled(bool enabled) override;

    ContextCategoryModel *contextCategoryModel() override { return &m_categories; }
    const QList<ContextCategory> &contextCategories() const { return m_categories.categories(); }
    // The answers by question id; never an empty one.
    const QMap<QString, QString> &contextValues() const { return m_categories.answers(); }
    // Replaces the answers (an empty text is no answer).
    void setContextValues(const QMap<QString, QString> &values);
    QString contextSkillName() const { return m_contextSkillName; }
    std::optional<bool> contextIsContinuation() const { return m_contextIsContinuation; }
    QVariant contextIsContinuationVariant() const;
    const std::optional<PromptResponse> &lastResult() const { return m_lastResult; }
    QVariant lastResultVariant() const override;
    QString lastError() const { return m_lastError; }
    int elapsedSeconds() const override { return m_stopwatch.elapsedSeconds(); }
    QString shortcutHint() const override { return m_shortcutHint; }
    bool pointerInside() const override { return m_pointerInside; }
    void setPointerInside(bool inside) override;

    std::optional<QString> savedSelection() const { return m_savedSelection; }
    std::optional<TextSource> savedFocusContext() const { return m_savedFocusContext; }
    // Moves on every reset(): the showing that work started in.
    quint64 showing() const { return m_showing; }

    // Remembers the text the island is shown for and the window it was taken from: `source`
    // when the reader captured it with the text, else the window active now.
    void captureSelection(const QString &text, std::optional<TextSource> source = std::nullopt);

    // Checks the selection and the sign-in, copies the island's choices into the shared state,
    // then asks for context questions or generates at once. Returns at once.
    void improve() override;
    // Generates with the current answers, writes the result back and shows success or an error.
    void generate() override;
    // The questions' Skip: drops the questions and answers, then generates without them.
    void skipContext() override;
    // Stops the model's work: its requests are aborted, the work under way is dropped (an
    // answer that still comes changes nothing and is never pasted) and the island offers
    // Improve again for the same selection.
    void cancel() override;
    // Back to collapsed with nothing remembered, as a new showing; keeps the skill, the model
    // and the context switch.
    void reset() override;
    // The user's yes to the success panel's question: paste the result even though the
    // clipboard (too large to set aside) is replaced by it.
    void replaceClipboardAndPaste() override;
    // Nothing could be read because the desktop's accessibility support is off: the island
    // says so and offers to switch it on.
    void explainAccessibilityOff();
    // Nothing could be read in the window (the improve shortcut found no selection, or the
    // application gave none): the island says so.
    void explainNothingRead();
    // The island's "Switch On": switches the support on (an alert says what to do where it
    // cannot be done from here) and closes the island.
    void switchOnAccessibility() override;

signals:
    void contextSkillNameChanged();
    void contextIsContinuationChanged();
    void lastErrorChanged();
    // A 5 s dismissal has reset the model; the island should go away.
    void hideRequested();

private:
    QCoro::Task<> runAnalysis(quint64 showing, quint64 attempt, QString text,
        std::optional<QString> skillSlug, CancelHandle cancel);
    // Aborts the analysis and the rewrite requests under way.
    void stopRequests();
    QCoro::Task<> runGeneration(quint64 showing, QString text, bool withAnswers, CancelHandle cancel);
    QCoro::Task<> advancePhase(GenerationPhase phase);
    QCoro::Task<> pasteReplacingClipboard(quint64 showing, QString text);
    void applyAnalysis(const ContextAnalysisResponse &response);
    void applyResult(const PromptResponse &response, PasteOutcome outcome);
    void showPasteOutcome(PasteOutcome outcome);
    void showError(const QString &message);
    void scheduleDismiss(FloatingIslandState::Kind kind, int delayMs = dismissDelayMs);
    void readShortcutHint();
    // While this showing's rewrite is being written, shows whether the desktop asks the user.
    void followDesktopQuestion();
    bool isCurrent(quint64 showing) const { return showing == m_showing; }
    void setContextSkillName(const QString &name);
    void setContextIsContinuation(std::optional<bool> value);
    void setLastResult(std::optional<PromptResponse> result);
    void setLastError(const QString &message);

    AppState *m_appState;
    PromptService *m_prompts;
    TextAccess *m_textAccess;
    Clock *m_clock;
    IslandDesktop m_desktop;

    FloatingIslandState m_state = FloatingIslandState::collapsed();
    QString m_selectedSkill;
    QString m_selectedModel;
    bool m_contextSuggestionsEnabled = true;
    ContextCategoryModel m_categories;
    QString m_contextSkillName;
    std::optional<bool> m_contextIsContinuation;
    std::optional<PromptResponse> m_lastResult;
    QString m_lastError;
    QString m_shortcutHint;
    bool m_pointerInside = false;
    std::optional<QString> m_savedSelection;
    std::optional<TextSource> m_savedFocusContext;
    quint64 m_showing = 0;
    // Moves when an analysis is answered or given up: a late answer is dropped.
    quint64 m_analysisAttempt = 0;
    CancelHandle m_analysisRequest;
    CancelHandle m_rewriteRequest;
    WorkStopwatch m_stopwatch;
    // The showing whose rewrite is being written back now.
    std::optional<quint64> m_writingFor;
};
