#pragma once

#include <QCoroTask>
#include <QObject>

class AppState;
class Clock;
class PromptService;
class StatusToast;
class TextAccess;

// The tray menu's "Improve Selected Text": reads the selection, improves it with the shared
// skill and model choice, writes it back into the window it came from (else onto the
// clipboard) and reports through the status toast. Main thread only.
class MenuImprover : public QObject
{
    Q_OBJECT
public:
    // None is owned; all must outlive the road.
    MenuImprover(PromptService &prompts, AppState &appState, Clock &clock, TextAccess &textAccess,
        StatusToast &toast, QObject *parent = nullptr);

    // Never throws. Ignored while a road is under way (RoadUnderWay), this one's included.
    QCoro::Task<> improveSelectedText();

private:
    QCoro::Task<> runImproveSelectedText();

    PromptService &m_prompts;
    AppState &m_appState;
    Clock &m_clock;
    TextAccess &m_textAccess;
    StatusToast &m_toast;
};
