#pragma once

#include "core/cancelhandle.h"
#include "core/catalogmodels.h"
#include "core/contextcategorymodel.h"
#include "core/pickermenus.h"
#include "core/records.h"
#include "core/workstopwatch.h"
#include "platform/securestorage.h"
#include "popover/popoverskilleditor.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;
class AvatarLoader;
class Clipboard;
class Clock;
class GlobalShortcuts;
class PromptService;
class SettingsStore;

// The popover's main screen: the prompt, the result, the skill and model choices, the context
// questions, the skill editor (its own model) and the tab. Main thread only. Made once with the popover's
// content and kept while the popover is closed.
//
// The outcomes of the asynchronous actions (analysis, generation) belong
// to the account they were started for: after a sign-out (or the view model's end) an outcome
// that arrives is dropped. Cancel drops the analysis or generation under way the same way; it,
// the sign-out and the end also abort their requests, as the questions' budget does the
// analysis.
class PopoverViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    // The coach-mark tour may run over this screen (signed in, on the dashboard).
    Q_PROPERTY(bool coachMarksAllowed READ coachMarksAllowed NOTIFY coachMarksAllowedChanged)

    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(int maxInputLength READ maxInputLength CONSTANT)
    // User-perceived characters (grapheme clusters) of the prompt.
    Q_PROPERTY(int inputLength READ inputLength NOTIFY inputTextChanged)
    Q_PROPERTY(bool isInputEmpty READ isInputEmpty NOTIFY inputTextChanged)
    Q_PROPERTY(bool isInputTooLong READ isInputTooLong NOTIFY inputTextChanged)
    // "1,234 / 10,000"
    Q_PROPERTY(QString inputCounterText READ inputCounterText NOTIFY inputTextChanged)
    Q_PROPERTY(QString tooLongText READ tooLongText CONSTANT)
    Q_PROPERTY(bool canImprove READ canImprove NOTIFY canImproveChanged)

    Q_PROPERTY(QString outputText READ outputText NOTIFY outputTextChanged)
    Q_PROPERTY(bool hasOutput READ hasOutput NOTIFY outputTextChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // Empty while there is nothing to show.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(ActionState actionState READ actionState NOTIFY actionStateChanged)
    Q_PROPERTY(bool isAnalyzingContext READ isAnalyzingContext NOTIFY actionStateChanged)
    // Whole seconds the model has been working for this Improve; 0 when nothing runs.
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(bool showContextCategories READ showContextCategories NOTIFY actionStateChanged)
    Q_PROPERTY(ContextCategoryModel *contextCategories READ contextCategories CONSTANT)

    Q_PROPERTY(QString selectedSkill READ selectedSkill WRITE setSelectedSkill NOTIFY selectedSkillChanged)
    Q_PROPERTY(QString skillTitle READ skillTitle NOTIFY skillMenuChanged)
    Q_PROPERTY(bool canViewSkill READ canViewSkill NOTIFY selectedSkillChanged)
    Q_PROPERTY(bool hasGeneralInstructions READ hasGeneralInstructions NOTIFY skillMenuChanged)
    Q_PROPERTY(QVariantList skillMenuEntries READ skillMenuEntries NOTIFY skillMenuChanged)
    Q_PROPERTY(QString modelTitle READ modelTitle NOTIFY modelMenuChanged)
    Q_PROPERTY(QVariantList modelMenuEntries READ modelMenuEntries NOTIFY modelMenuChanged)
    Q_PROPERTY(SkillListModel *skills READ skills CONSTANT)
    Q_PROPERTY(TargetModelGroupModel *modelGroups READ modelGroups CONSTANT)
    Q_PROPERTY(bool contextSuggestionsEnabled READ contextSuggestionsEnabled WRITE
            setContextSuggestionsEnabled NOTIFY contextSuggestionsEnabledChanged)

    Q_PROPERTY(PopoverSkillEditor *skillEditor READ skillEditor CONSTANT)

    // "Super+Shift+I to improve selected text", following the user's binding; where the keys
    // reach XWayland windows only, how to bind the command that reaches every window.
    Q_PROPERTY(QString footerText READ footerText NOTIFY footerTextChanged)
    // Said while the desktop has no keychain at all, while the keychain waits for the desktop's
    // unlock prompt, and while it refuses to keep the sign-in; empty otherwise.
    Q_PROPERTY(QString keychainNotice READ keychainNotice NOTIFY keychainNoticeChanged)
    Q_PROPERTY(AvatarLoader *avatar READ avatar CONSTANT)

public:
    static constexpr int MaxInputLength = 10000;
    // The context questions' own budget (as the island's): past it the prompt is rewritten
    // without questions rather than the model being waited for twice.
    static constexpr int questionsBudgetMs = 10000;
    enum Tab { Dashboard = 0, History = 1 };
    Q_ENUM(Tab)
    // What the action section under the prompt shows.
    enum class ActionState { Idle, Analyzing, Questions };
    Q_ENUM(ActionState)

    // What the popover reads of the desktop and writes to it (the platform's ports); any may be
    // null.
    struct Desktop
    {
        // Whether the desktop assigns the improve shortcut, and to what: the footer names it.
        const GlobalShortcuts *shortcuts = nullptr;
        // Whether it keeps the sign-in: the keychain notice. None: no notice.
        SecureStorage *keychain = nullptr;
        // Where Copy puts the result; none: Qt's clipboard.
        Clipboard *clipboard = nullptr;
    };

    // QML: on the shared state, the shared prompt service and the installed platform's ports.
    explicit PopoverViewModel(QObject *parent = nullptr);
    // None is owned; all must outlive the view model. `settings` may be null (default shortcut).
    PopoverViewModel(AppState *appState, PromptService *prompts, Clock *clock, SettingsStore *settings,
        Desktop desktop, QObject *parent = nullptr);
    ~PopoverViewModel() override;

    // Grapheme clusters, as the user counts characters.
    static int characterCount(const QString &text);
    // "1,234 / 10,000" in the English integer format.
    Q_INVOKABLE static QString counterText(const QString &text, int limit);
    // "12345 characters": the output window's plain count.
    Q_INVOKABLE static QString charactersText(const QString &text);

    bool isAuthenticated() const;
    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);
    bool coachMarksAllowed() const { return isAuthenticated() && m_selectedTab == Dashboard; }

    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    int maxInputLength() const { return MaxInputLength; }
    int inputLength() const { return m_inputLength; }
    bool isInputEmpty() const { return m_inputText.isEmpty(); }
    bool isInputTooLong() const { return m_inputLength > MaxInputLength; }
    QString inputCounterText() const;
    QString tooLongText() const;
    bool canImprove() const { return !isInputEmpty() && !isInputTooLong() && !m_isLoading; }

    QString outputText() const { return m_outputText; }
    bool hasOutput() const { return !m_outputText.isEmpty(); }
    bool isLoading() const { return m_isLoading; }
    QString errorMessage() const { return m_errorMessage; }
    ActionState actionState() const;
    bool isAnalyzingContext() const { return m_isAnalyzingContext; }
    int elapsedSeconds() const { return m_stopwatch.elapsedSeconds(); }
    bool showContextCategories() const { return m_showContextCategories; }
    ContextCategoryModel *contextCategories() { return &m_categories; }
    std::optional<bool> contextIsContinuation() const { return m_contextIsContinuation; }

    QString selectedSkill() const { return m_selectedSkill; }
    void setSelectedSkill(const QString &slug);
    QString skillTitle() const;
    bool canViewSkill() const { return m_selectedSkill != QLatin1String(kAutoSkill); }
    bool hasGeneralInstructions() const;
    QVariantList skillMenuEntries() const { return m_skillMenu.entries(); }
    QString modelTitle() const;
    QVariantList modelMenuEntries() const { return m_modelMenu.entries(); }
    SkillListModel *skills() const;
    TargetModelGroupModel *modelGroups() const;
    bool contextSuggestionsEnabled() const;
    void setContextSuggestionsEnabled(bool enabled);

    PopoverSkillEditor *skillEditor() { return &m_skillEditor; }

    QString footerText() const { return m_footerText; }
    QString keychainNotice() const;
    AvatarLoader *avatar() const { return m_avatar; }

    // The popover is about to show: loads the lists once, and reloads them at later showings.
    Q_INVOKABLE void onAppear();
    // The Improve button: analyse first when context suggestions are on and no questions are
    // held, else generate. An analysis that fails, brings no questions or outlasts their budget
    // goes on to the rewrite without questions.
    Q_INVOKABLE void improvePrompt();
    // The question form's Skip: drop the questions and answers, then generate.
    Q_INVOKABLE void skipContext();
    Q_INVOKABLE void generateWithContext();
    // Stops the analysis or the generation under way (its request is aborted); the prompt
    // stays as typed.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void copyOutput();
    // A transcript replaces the prompt; an empty one leaves it as it is.
    Q_INVOKABLE void applyTranscript(const QString &text);

    // A choice from the skill or the model menu (the entries' values).
    Q_INVOKABLE void chooseMenuValue(const QString &value);
    Q_INVOKABLE void toggleContextSuggestions();
    Q_INVOKABLE void toggleGeneralInstructions();
    // Opens the settings window on the Instructions tab.
    Q_INVOKABLE void openInstructionsSettings();
    // The signed-out screen's button: the settings window, no tab chosen.
    Q_INVOKABLE void openSettingsToSignIn();
    // The avatar: the settings window on the Account tab.
    Q_INVOKABLE void openProfile();

    // The selected skill's View button: the skill editor, once the skill is loaded.
    Q_INVOKABLE void loadSkillForEditing();

    // An expanded window's Done: the popover is asked for again 0.1 s later.
    Q_INVOKABLE void finishExpandedWindow();

signals:
    void isAuthenticatedChanged();
    void selectedTabChanged();
    void coachMarksAllowedChanged();
    void inputTextChanged();
    void canImproveChanged();
    void outputTextChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void actionStateChanged();
    void elapsedSecondsChanged();
    void selectedSkillChanged();
    void skillMenuChanged();
    void modelMenuChanged();
    void contextSuggestionsEnabledChanged();
    void footerTextChanged();
    void keychainNoticeChanged();

private:
    void connectState();
    void onAuthenticationChanged();
    void syncSkillMenuActions();
    void chooseAction(const QString &action);
    void updateFooter();
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);
    void setAnalyzing(bool analyzing);
    void setShowContextCategories(bool show);
    void setOutputText(const QString &text);
    bool stillCurrent(quint64 session) const { return session == m_session; }
    void updateStopwatch();

    // Aborts the analysis and the generation requests under way.
    void stopRequests();
    QCoro::Task<> runAnalysis(quint64 session, quint64 work, QString text, std::optional<QString> skill,
        std::optional<QString> model, CancelHandle cancel);
    QCoro::Task<> runGeneration(quint64 session, quint64 work, QString text, QMap<QString, QString> answers,
        QString skill, QString model, std::optional<bool> isContinuation, CancelHandle cancel);

    QPointer<AppState> m_appState;
    PromptService *m_prompts;
    Clock *m_clock;
    QPointer<SettingsStore> m_settings;
    Desktop m_desktop;
    AvatarLoader *m_avatar;
    // Advanced at sign-out and at the end: outcomes of actions started before are dropped.
    quint64 m_session = 0;
    // Advanced by Cancel and when the questions take too long: the analysis or generation
    // under way is dropped when it comes back.
    quint64 m_work = 0;
    CancelHandle m_analysisRequest;
    CancelHandle m_generationRequest;
    WorkStopwatch m_stopwatch;

    int m_selectedTab = Dashboard;
    QString m_inputText;
    int m_inputLength = 0;
    QString m_outputText;
    bool m_isLoading = false;
    QString m_errorMessage;
    bool m_isAnalyzingContext = false;
    bool m_showContextCategories = false;
    ContextCategoryModel m_categories;
    std::optional<bool> m_contextIsContinuation;

    QString m_selectedSkill = QString::fromLatin1(kAutoSkill);
    SkillMenu m_skillMenu;
    ModelMenu m_modelMenu;

    PopoverSkillEditor m_skillEditor;

    QString m_footerText;
};
