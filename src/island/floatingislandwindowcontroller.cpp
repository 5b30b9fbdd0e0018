#include "island/floatingislandwindowcontroller.h"

#include "core/appstate.h"
#include "core/onboardingmanager.h"
#include "island/floatingislandviewmodel.h"
#include "island/islandpanel.h"
#include "log/console.h"
#include "platform/clock.h"
#include "platform/inputmonitor.h"
#include "selection/textaccess.h"
#include "ui/kit/dsmenu.h"

#include <chrono>
#include <utility>

constexpr LogTag floatingIslandLog { "FloatingIsland", lcIsland };

using std::chrono::milliseconds;

FloatingIslandWindowController::FloatingIslandWindowController(IslandPanel *panel, AppState *appState,
    PromptService *prompts, TextAccess *textAccess, OnboardingManager *onboarding, Clock *clock,
    InputMonitor *clickSource, IslandDesktop desktop, QObject *parent)
    : QObject(parent)
    , m_panel(panel)
    , m_appState(appState)
    , m_prompts(prompts)
    , m_textAccess(textAccess)
    , m_onboarding(onboarding)
    , m_clock(clock)
    , m_clickSource(clickSource)
    , m_desktop(desktop)
    , m_hideTimer(clock->createTimer())
    , m_tooltipTimer(clock->createTimer())
{
    Q_ASSERT(m_panel && m_appState && m_prompts && m_onboarding && m_clock);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer.get(), &Timer::timeout, this, [this] {
        // Only a showing nobody has touched goes away by itself. On a busy machine the pointer's
        // arrival can still be queued behind this timeout: where the pointer is counts too.
        if (m_viewModel && m_viewModel->state().is(FloatingIslandState::Collapsed)
            && !m_viewModel->pointerInside() && !m_panel->pointerOver()) {
            // The first-run tooltip hangs from the island: both stay until it was read, and the
            // island's quiet interval starts again after it.
            if (m_tooltipShown) {
                m_hideAfterTooltip = true;
                return;
            }
            floatingIslandLog.debug(u"Untouched: hidden");
            hide();
        }
    });
    m_tooltipTimer->setSingleShot(true);
    connect(m_tooltipTimer.get(), &Timer::timeout, this, &FloatingIslandWindowController::dismissTooltip);
}

FloatingIslandWindowController::~FloatingIslandWindowController() = default;

void FloatingIslandWindowController::prepare()
{
    m_panel->prepare(ensureViewModel(), [self = QPointer(this)] {
        if (self)
            self->hide();
    });
}

FloatingIslandViewModel *FloatingIslandWindowController::ensureViewModel()
{
    if (!m_viewModel) {
        m_viewModel
            = new FloatingIslandViewModel(m_appState, m_prompts, m_textAccess, m_clock, m_desktop, this);
        connect(m_viewModel, &FloatingIslandViewModel::hideRequested, this,
            &FloatingIslandWindowController::hide);
        // A pointer that comes to rest on the collapsed island (on Improve, which leaves it
        // collapsed) has touched it: it stays.
        connect(m_viewModel, &FloatingIslandViewModel::pointerInsideChanged, this, [this] {
            if (m_viewModel->pointerInside())
                stopHideTimer();
        });
    }
    return m_viewModel;
}

bool FloatingIslandWindowController::keepsWorkUnderWay(const QString &text) const
{
    if (!m_viewModel)
        return false;
    const FloatingIslandState state = m_viewModel->state();
    // The user asked for this rewrite (Improve or the shortcut): an offer does not stop it.
    if (state.is(FloatingIslandState::Processing)) {
        floatingIslandLog.debug(u"Kept: a rewrite is under way");
        return true;
    }
    // The offer of the selection a rewrite was asked for (the selection monitor's read, late
    // on a busy machine) would only take its questions or its outcome away.
    const std::optional<QString> asked = m_viewModel->savedSelection();
    if (!state.is(FloatingIslandState::Collapsed) && !state.is(FloatingIslandState::Expanded) && asked
        && asked->trimmed() == text.trimmed()) {
        floatingIslandLog.debug(u"Kept: the selection offered is the one being improved");
        return true;
    }
    return false;
}

void FloatingIslandWindowController::show(
    const QString &text, int autoHideMs, std::optional<TextSource> source)
{
    if (keepsWorkUnderWay(text))
        return;
    stopHideTimer();
    present(text, std::move(source));
    m_autoHideMs = autoHideMs;
    if (text.isEmpty()) {
        // Nothing was read (the improve shortcut's road): say so where the user looks, with the
        // reason where it is known, and leave it until they answer. An empty island that went
        // by itself told the user nothing.
        if (m_textAccess && !m_textAccess->accessibilityOn())
            m_viewModel->explainAccessibilityOff();
        else
            m_viewModel->explainNothingRead();
        return;
    }
    maybeShowTooltip();
    startHideTimer(autoHideMs);
    // On a busy machine the window can take a while to appear: the time to notice it counts
    // from its first frame.
    const quint64 showing = m_showing;
    m_panel->whenOnScreen([self = QPointer(this), showing, autoHideMs] {
        if (self && showing == self->m_showing && self->m_hideTimer->isActive()) {
            floatingIslandLog.debug(u"On screen");
            self->startHideTimer(autoHideMs);
        }
    });
}

void FloatingIslandWindowController::showAndGenerate(const QString &text, std::optional<TextSource> source)
{
    // A pending auto-hide of an earlier showing must not reach this one.
    stopHideTimer();
    present(text, std::move(source));
    m_viewModel->improve();
}

void FloatingIslandWindowController::present(const QString &text, std::optional<TextSource> source)
{
    ++m_showing;
    m_hideAfterTooltip = false;
    if (m_viewModel)
        resetModel(u"a newer selection replaces it");
    ensureViewModel()->captureSelection(text, std::move(source));
    if (!m_panel->exists())
        m_panel->create();
    if (m_panelHasFocus) {
        m_panel->releaseFocus();
        m_panelHasFocus = false;
    }
    m_panel->moveTo(frameFor(currentSize()).topLeft());
    m_panel->updateRootView(m_viewModel, [self = QPointer(this)] {
        if (self)
            self->hide();
    });
    m_panel->fadeIn(fadeInMs);
    installClickMonitor();
    observeState();
}

void FloatingIslandWindowController::hide()
{
    hideTooltip();
    stopHideTimer();
    removeClickMonitor();
    disconnect(m_stateConnection);
    if (!m_panel->exists() || !m_panel->isVisible())
        return;
    m_panel->fadeOut(fadeOutMs);
    const quint64 showing = m_showing;
    m_clock->singleShot(milliseconds(fadeOutMs), this, [this, showing] {
        // A show during the fade owns the panel now.
        if (showing != m_showing)
            return;
        m_panel->orderOut();
        if (m_panelHasFocus) {
            m_panel->releaseFocus();
            m_panelHasFocus = false;
        }
        if (m_viewModel)
            resetModel(u"the island was closed");
        emit islandHidden();
    });
}

void FloatingIslandWindowController::resetModel(QStringView why)
{
    // Work the user asked for never ends without a word.
    const FloatingIslandState state = m_viewModel->state();
    if (state.is(FloatingIslandState::Processing) || state.is(FloatingIslandState::Context))
        floatingIslandLog.info(u"The Improve under way is cancelled: %1", why);
    m_viewModel->reset();
}

FloatingIslandSize FloatingIslandWindowController::currentSize() const
{
    return m_viewModel ? m_viewModel->state().size() : FloatingIslandSize::collapsed();
}

QRect FloatingIslandWindowController::frameFor(const FloatingIslandSize &size) const
{
    const QRect screen = m_panel->screenFrame();
    if (screen.isEmpty())
        return QRect(QPoint(100, 100), QSize(size.width(), size.height()));
    const int x = screen.x() + (screen.width() - size.width()) / 2;
    return QRect(x, screen.y() + topMargin, size.width(), size.height());
}

void FloatingIslandWindowController::animateResize(const FloatingIslandSize &size)
{
    if (!m_panel->exists() || m_panel->screenFrame().isEmpty())
        return;
    m_panel->animateFrame(frameFor(size), resizeMs);
}

void FloatingIslandWindowController::observeState()
{
    disconnect(m_stateConnection);
    const quint64 showing = m_showing;
    // Delivered on a later turn, like the first delivery of the current state below.
    m_stateConnection = connect(
        m_viewModel, &FloatingIslandViewModel::stateChanged, this, [this, showing] { stateChanged(showing); },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        this, [this, showing] { stateChanged(showing); }, Qt::QueuedConnection);
}

void FloatingIslandWindowController::stateChanged(quint64 showing)
{
    if (showing != m_showing || !m_viewModel)
        return;
    const FloatingIslandState state = m_viewModel->state();
    if (!state.is(FloatingIslandState::Collapsed)) {
        stopHideTimer();
        hideTooltip();
    }
    if (state.is(FloatingIslandState::Context)) {
        if (!m_panelHasFocus) {
            m_panel->takeFocus();
            m_panelHasFocus = true;
        }
    } else if (m_panelHasFocus) {
        // Typing is over: the island goes back to leaving the focus where the user works.
        m_panel->releaseFocus();
        m_panelHasFocus = false;
    }
    animateResize(state.size());
}

void FloatingIslandWindowController::startHideTimer(int ms)
{
    m_hideTimer->start(milliseconds(ms));
}

void FloatingIslandWindowController::stopHideTimer()
{
    m_hideTimer->stop();
}

void FloatingIslandWindowController::installClickMonitor()
{
    removeClickMonitor();
    if (m_clickSource)
        m_clickConnection = connect(m_clickSource, &InputMonitor::buttonPressed, this,
            [this](Qt::MouseButton button, QPoint pos, int, quint64 inputTime,
                const QList<quint64> &windows) { globalButtonPressed(button, pos, inputTime, windows); });
}

void FloatingIslandWindowController::removeClickMonitor()
{
    if (m_clickConnection)
        disconnect(m_clickConnection);
}

void FloatingIslandWindowController::globalButtonPressed(
    Qt::MouseButton button, QPoint pos, quint64 inputTime, const QList<quint64> &windows)
{
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    if (!m_panel->exists() || !m_panel->isVisible())
        return;
    // On the island or one of its windows, by the window pressed (whenever its copy arrives),
    // or by place.
    if (m_panel->holdsPress(windows) || m_panel->frame().contains(pos))
        return;
    // A press in one of the island's menus is a choice made in the island, not a press elsewhere.
    if (DSMenu::ownsPress(inputTime))
        return;
    const quint64 showing = m_showing;
    QMetaObject::invokeMethod(
        this,
        [this, showing] {
            if (showing != m_showing || !m_viewModel)
                return;
            const FloatingIslandState state = m_viewModel->state();
            // Work in progress, questions and results stay up until the flow or the user ends them.
            if (state.is(FloatingIslandState::Collapsed) || state.is(FloatingIslandState::Expanded)) {
                floatingIslandLog.debug(u"A press elsewhere: hidden");
                hide();
            }
        },
        Qt::QueuedConnection);
}

void FloatingIslandWindowController::maybeShowTooltip()
{
    if (m_onboarding->hasSeenBannerTooltip() || !m_onboarding->isOnboardingComplete())
        return;
    // A hide withdraws the offer even while the island is still fading out.
    const quint64 offer = ++m_tooltipOffer;
    const quint64 showing = m_showing;
    m_clock->singleShot(milliseconds(tooltipDelayMs), this, [this, offer, showing] {
        if (offer != m_tooltipOffer || showing != m_showing || !m_panel->exists() || !m_panel->isVisible())
            return;
        // A hover or any later state before the delay has already taken the offer away.
        if (!m_viewModel || !m_viewModel->state().is(FloatingIslandState::Collapsed))
            return;
        showTooltip();
    });
}

void FloatingIslandWindowController::showTooltip()
{
    const QRect island = m_panel->frame();
    // Hangs 8 below the island, centred on it.
    const QRect frame(island.x() + island.width() / 2 - 140, island.y() + island.height() + 8, 280, 160);
    m_panel->showTooltip(frame, tooltipFadeInMs, [self = QPointer(this)] {
        if (self)
            self->dismissTooltip();
    });
    m_tooltipShown = true;
    m_tooltipTimer->start(milliseconds(tooltipLifetimeMs));
}

void FloatingIslandWindowController::hideTooltip()
{
    m_tooltipTimer->stop();
    ++m_tooltipOffer;
    if (!m_tooltipShown)
        return;
    m_tooltipShown = false;
    m_panel->hideTooltip(tooltipFadeOutMs);
}

void FloatingIslandWindowController::dismissTooltip()
{
    hideTooltip();
    m_onboarding->markBannerTooltipSeen();
    if (std::exchange(m_hideAfterTooltip, false))
        startHideTimer(m_autoHideMs);
}
