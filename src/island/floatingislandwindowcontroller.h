#pragma once

#include "island/islandtypes.h"
#include "selection/textsource.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>

class AppState;
class Clock;
class FloatingIslandViewModel;
class InputMonitor;
class IslandPanel;
class OnboardingManager;
class PromptService;
class TextAccess;
class Timer;

// Puts the floating island on screen and takes it away: shows it for a selection, keeps the
// panel's size in step with the model's state, hides it after a quiet interval or on a click
// elsewhere, and offers the first-run tooltip under it. What the island does is the view
// model's business. Main thread only.
//
// Each show starts a new showing: timers, fade completions and tooltips of an earlier showing
// never hide, reset or decorate a newer one.
class FloatingIslandWindowController : public QObject
{
    Q_OBJECT
public:
    static constexpr int captureAutoHideMs = 5000;
    static constexpr int emptyAutoHideMs = 3000;
    static constexpr int fadeInMs = 150;
    static constexpr int fadeOutMs = 100;
    static constexpr int resizeMs = 150;
    static constexpr int tooltipDelayMs = 500;
    static constexpr int tooltipFadeInMs = 200;
    static constexpr int tooltipFadeOutMs = 100;
    static constexpr int tooltipLifetimeMs = 15000;
    static constexpr int topMargin = 30;

    // None is owned. `textAccess` may be null (nothing is written back). `clickSource` is the
    // global mouse monitor whose presses drive the click-outside rule while the island is up;
    // the controller only listens, starting the monitor is its owner's business. Without one
    // no click elsewhere hides the island. `desktop` goes to the view model.
    FloatingIslandWindowController(IslandPanel *panel, AppState *appState, PromptService *prompts,
        TextAccess *textAccess, OnboardingManager *onboarding, Clock *clock, InputMonitor *clickSource,
        IslandDesktop desktop, QObject *parent = nullptr);
    ~FloatingIslandWindowController() override;

    // Makes the island's window and views ahead of time, hidden. Called once at start-up, so
    // that the first island costs no more than later ones.
    void prepare();

    // The collapsed island for `text`, hidden after `autoHideMs` if still collapsed then (while
    // the first-run tooltip shows, `autoHideMs` after it goes). The result goes back into
    // `source`, the window the text was read from (when not given: the window active now).
    // Nothing changes while a rewrite is under way, nor while the island asks its questions
    // about `text` or shows what became of it. An empty `text` (nothing was read) shows why,
    // until the user closes it.
    void show(const QString &text, int autoHideMs, std::optional<TextSource> source = std::nullopt);
    // The island for `text`, improving at once: no auto-hide, no tooltip.
    void showAndGenerate(const QString &text, std::optional<TextSource> source = std::nullopt);
    Q_INVOKABLE void hide();
    // The tooltip's "Got it" and its 15 s timer: takes it away and records it as seen.
    Q_INVOKABLE void dismissTooltip();

    FloatingIslandViewModel *viewModel() const { return m_viewModel; }
    FloatingIslandSize currentSize() const;
    // Where the panel of `size` stands: centred on the screen, its top edge 30 below the top.
    QRect frameFor(const FloatingIslandSize &size) const;
    bool isTooltipShown() const { return m_tooltipShown; }
    // Between the questions taking the keyboard and giving it back.
    bool holdsKeyboard() const { return m_panelHasFocus; }

signals:
    // The island went off screen at the end of a hide; the selection monitor forgets its last
    // capture so the same text can raise the island again.
    void islandHidden();

private:
    FloatingIslandViewModel *ensureViewModel();
    // Whether a plain show of `text` would stop or hide work the user asked for.
    bool keepsWorkUnderWay(const QString &text) const;
    // A new showing for the model; `why` is said when it ends an Improve under way.
    void resetModel(QStringView why);
    void present(const QString &text, std::optional<TextSource> source);
    void observeState();
    void stateChanged(quint64 showing);
    void animateResize(const FloatingIslandSize &size);
    void startHideTimer(int ms);
    void stopHideTimer();
    void installClickMonitor();
    void removeClickMonitor();
    void globalButtonPressed(
        Qt::MouseButton button, QPoint pos, quint64 inputTime, const QList<quint64> &windows);
    void maybeShowTooltip();
    void showTooltip();
    void hideTooltip();

    IslandPanel *m_panel;
    AppState *m_appState;
    PromptService *m_prompts;
    TextAccess *m_textAccess;
    OnboardingManager *m_onboarding;
    Clock *m_clock;
    QPointer<InputMonitor> m_clickSource;
    IslandDesktop m_desktop;

    FloatingIslandViewModel *m_viewModel = nullptr;
    std::unique_ptr<Timer> m_hideTimer;
    std::unique_ptr<Timer> m_tooltipTimer;
    QMetaObject::Connection m_clickConnection;
    QMetaObject::Connection m_stateConnection;
    quint64 m_showing = 0;
    bool m_tooltipShown = false;
    // The quiet interval of the current showing ended under the tooltip: it starts again when
    // the tooltip goes by "Got it" or its own time.
    bool m_hideAfterTooltip = false;
    int m_autoHideMs = captureAutoHideMs;
    quint64 m_tooltipOffer = 0; // the pending offer; a hide or a newer showing replaces it
    bool m_panelHasFocus = false;
};
