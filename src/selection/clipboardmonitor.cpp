#include "selection/clipboardmonitor.h"

#include "core/appstate.h"
#include "log/console.h"
#include "platform/accessibility.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/inputmonitor.h"
#include "platform/keysynth.h"
#include "platform/selectionevents.h"
#include "platform/wakeup.h"
#include "platform/workspace.h"
#include "selection/islandpresenter.h"
#include "selection/syntheticcopy.h"
#include "selection/textsource.h"

#include <QCoreApplication>
#include <QLineF>
#include <QTextBoundaryFinder>

constexpr LogTag clipboardMonitorLog { "ClipboardMonitor", lcSelection };

namespace {

// The frame the window manager draws (title bar and borders) counts as a title bar.

class ProbeSignal : public QObject
{
    Q_OBJECT
signals:
    void finished();
};

// User-perceived characters, so one emoji or one accented letter counts once.
int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Text that is nothing but white space reads as no selection.
// The text when it has words; none for white space, or for a text holding an object
// character (U+FFFC): an object whose words were not read, never sent as they are.
std::optional<QString> nonBlank(std::optional<QString> text)
{
    if (!text || text->trimmed().isEmpty() || text->contains(QChar(0xFFFC)))
        return std::nullopt;
    return text;
}

// Copies the focused element's selection of `window` with a synthetic Ctrl+C and puts back
// everything the clipboard held, format by format. A clipboard that could not be snapshotted
// whole is left alone: the copy would lose what could not be put back. Nothing is copied once
// `monitor` is gone, and a wait for the copy ends with it.
QCoro::Task<std::optional<QString>> selectedTextViaCopy(Clipboard *clipboard, KeySynth *keys,
    Workspace *workspace, Clock *clock, WindowInfo window, QObject *monitor)
{
    const QPointer<QObject> owner(monitor);
    const ClipboardSnapshot saved = co_await clipboard->snapshot();
    if (!owner)
        co_return std::nullopt;
    co_return co_await copySelectedText(*clipboard, *keys, *workspace, *clock, window, saved, monitor);
}

} // namespace

struct ClipboardMonitor::Probe
{
    bool done = false;
    std::optional<ElementInfo> info;
    ProbeSignal notifier;

    bool isChrome() const
    {
        return info && !info->supportsTextSelection && info->role
            && windowChromeRoles().contains(*info->role);
    }
};

struct ClipboardMonitor::Wake : ProbeSignal
{
};

struct ClipboardMonitor::FocusLookup
{
    quint64 gesture = 0;
    WindowInfo window;
    bool done = false;
    std::optional<AccessibleRef> element;
    ProbeSignal notifier;
};

const QList<AccessibleRole> &ClipboardMonitor::windowChromeRoles()
{
    using enum AccessibleRole;
    static const QList<AccessibleRole> roles { Frame, ToolBar, TitleBar, MenuBar, Menu, MenuItem, ScrollBar,
        Slider };
    return roles;
}

const QSet<QString> &ClipboardMonitor::blockedApplications()
{
    // X11 window classes (WM_CLASS class or instance), compared case-insensitively: canvas
    // applications, where a copy takes shapes rather than text.
    static const QSet<QString> ids {
        "figma-linux",
        "miro",
        "inkscape",
        "gimp",
        "krita",
        "lucidchart",
        "canva",
    };
    return ids;
}

const QSet<QString> &ClipboardMonitor::passwordManagers()
{
    static const QSet<QString> ids { "keepassxc", "bitwarden", "1password", "keepass2", "gnome-passwords",
        "seahorse", "org.gnome.seahorse.application" };
    return ids;
}

const QList<AccessibleRole> &ClipboardMonitor::blockedRoles()
{
    using enum AccessibleRole;
    static const QList<AccessibleRole> roles { Canvas, LayeredPane, Image, Unknown };
    return roles;
}

ClipboardMonitor::ClipboardMonitor(
    const Ports &ports, AppState *appState, IslandPresenter &island, QObject *parent)
    : QObject(parent)
    , m_ports(ports)
    , m_appState(appState)
    , m_island(island)
    , m_debounce(ports.clock->createTimer())
    , m_superseded(std::make_unique<Wake>())
{
    m_debounce->setSingleShot(true);
    connect(m_debounce.get(), &Timer::timeout, this, &ClipboardMonitor::startCheck);
    m_island.whenHidden(this, [this] { clearCapture(); });
    // A road that starts (the improve shortcut) reads the selection itself: a check still
    // under way for an earlier gesture is moot from then on, even once that road has ended.
    // Its copy, late, would take the user's next copy in that application for its own.
    if (appState) {
        connect(appState, &AppState::isProcessingChanged, this, [this] {
            if (!m_appState || !m_appState->isProcessing())
                return;
            ++m_scheduleSerial;
            emit m_superseded->finished();
        });
    }
}

ClipboardMonitor::~ClipboardMonitor()
{
    stopMonitoring();
}

void ClipboardMonitor::setIsEnabled(bool enabled)
{
    const bool changed = enabled != m_enabled;
    m_enabled = enabled;
    if (enabled)
        startMonitoring();
    else
        stopMonitoring();
    if (changed)
        emit isEnabledChanged();
}

void ClipboardMonitor::startMonitoring()
{
    stopMonitoring();
    InputMonitor *input = m_ports.input;
    m_monitoring = true;
    if (SelectionEvents *events = m_ports.selectionEvents) {
        // The pointer stream sees XWayland windows only; the announcements come from all.
        connect(
            events, &SelectionEvents::textSelectionChanged, this, &ClipboardMonitor::handleSelectionEvent);
        connect(
            m_ports.clipboard, &Clipboard::selectionChanged, this, &ClipboardMonitor::handlePrimaryChange);
        if (!events->start())
            clipboardMonitorLog.warning(u"The applications' selection events are not available");
        // Still started: the island's click-outside rule listens to it.
        input->start();
        return;
    }
    input->setDragThreshold(MinimumDragDistance);
    connect(input, &InputMonitor::buttonPressed, this, &ClipboardMonitor::handlePress);
    connect(input, &InputMonitor::leftDragged, this, &ClipboardMonitor::handleDrag);
    connect(input, &InputMonitor::buttonReleased, this, &ClipboardMonitor::handleRelease);
    connect(input, &InputMonitor::selectAllPressed, this, &ClipboardMonitor::handleSelectAll);
    // A Shift+arrow selection ends as Ctrl+A's does: in the active window, read after the wait.
    connect(input, &InputMonitor::keyboardSelectionEnded, this, &ClipboardMonitor::handleSelectAll);
    connect(input, &InputMonitor::keyPressed, this, &ClipboardMonitor::discardEarlyRead);
    if (!input->start())
        clipboardMonitorLog.warning(u"Global input monitoring is not available on this display");
}

void ClipboardMonitor::stopMonitoring()
{
    // The input monitor keeps running: the island's click-outside rule listens to it too.
    if (m_monitoring) {
        disconnect(m_ports.input, nullptr, this, nullptr);
        if (SelectionEvents *events = m_ports.selectionEvents) {
            disconnect(events, nullptr, this, nullptr);
            disconnect(m_ports.clipboard, &Clipboard::selectionChanged, this, nullptr);
            events->stop();
        }
        m_monitoring = false;
    }
    m_debounce->stop();
    m_scheduledProbe.reset();
    m_focusLookup.reset();
    m_earlyRead.reset();
    // A check already reading finds its serial outdated and hands nothing over.
    ++m_scheduleSerial;
    emit m_superseded->finished();
    m_checkAgain = false;
    m_capturedText.reset();
    m_mouseDownProbe.reset();
    m_pressWindow.reset();
}

void ClipboardMonitor::clearCapture()
{
    m_capturedText.reset();
    m_lastCapturedTextHash = 0;
}

void ClipboardMonitor::handlePress(Qt::MouseButton button, QPoint pos, int clickCount)
{
    // Any press may change the selection (a click clears it, a middle click pastes over it).
    discardEarlyRead();
    if (button != Qt::LeftButton)
        return;
    m_mouseDownLocation = pos;
    m_wasDragging = false;
    // A multi-click's selection may be taken at its second press; the series began earlier.
    if (clickCount <= 1)
        m_selectionSerialAtGesture = m_ports.clipboard->selectionSerial();
    // The window the gesture is made in: a drag's events all go to it, wherever the pointer
    // ends up, and whichever window the window manager makes active meanwhile.
    const std::optional<WindowHit> hit = m_ports.workspace->windowAt(pos);
    m_pressWindow.reset();
    if (hit)
        m_pressWindow = hit->window;
    m_mouseDownProbe = std::make_shared<Probe>();
    probeElement(m_mouseDownProbe, hit, pos);
}

void ClipboardMonitor::handleDrag(QPoint pos)
{
    if (m_mouseDownLocation && QLineF(*m_mouseDownLocation, pos).length() >= MinimumDragDistance)
        m_wasDragging = true;
}

void ClipboardMonitor::handleRelease(Qt::MouseButton button, QPoint pos, int clickCount)
{
    if (button != Qt::LeftButton)
        return;
    std::shared_ptr<Probe> probe = std::move(m_mouseDownProbe);
    const bool noGesture = clickCount < 2 && !m_wasDragging;
    const bool pressed = m_mouseDownLocation.has_value();
    std::optional<WindowInfo> window = std::exchange(m_pressWindow, std::nullopt);
    m_mouseDownLocation.reset();
    m_mouseDownProbe.reset();
    m_wasDragging = false;
    if (noGesture || (probe && probe->done && probe->isChrome())) {
        clipboardMonitorLog.debug(u"A click, not a selection gesture");
        return;
    }
    // The window under the pointer, not the active one: a click elsewhere racing the mouse-up
    // may have made another window active already, and that window's text (or PRIMARY, held
    // by the same application) would be paired with this gesture.
    if (!pressed && gatesOpen()) {
        if (const std::optional<WindowHit> hit = m_ports.workspace->windowAt(pos))
            window = hit->window;
    }
    // A probe still waiting for the accessibility bus is judged when the check runs.
    clipboardMonitorLog.debug(u"Selection gesture ended");
    scheduleCheck(probe, window);
}

void ClipboardMonitor::handleSelectAll()
{
    m_selectionSerialAtGesture = m_ports.clipboard->selectionSerial();
    // A key goes to the active window.
    scheduleCheck(nullptr, gatesOpen() ? m_ports.workspace->activeWindow() : std::nullopt);
}

void ClipboardMonitor::handleSelectionEvent(AccessibleRef element, qint64 pid)
{
    // Nothing about other applications is looked at while the gates are closed.
    if (!gatesOpen() || pid <= 0)
        return;
    // An XWayland window is known as itself; a native one as its application.
    std::optional<WindowInfo> window = m_ports.workspace->activeWindow();
    if (!window || window->pid != pid)
        window = m_ports.workspace->applicationWindow(pid);
    if (!window)
        return;
    // The gesture waiting or being read, if it is another application's, stays at hand.
    std::optional<Gesture::Announced> earlier;
    const Gesture &pending = m_scheduledGesture;
    if (pending.element && pending.window && (m_debounce->isActive() || m_checking))
        earlier = pending.window->pid == pid ? pending.earlier
                                             : Gesture::Announced { *pending.window, *pending.element };
    m_scheduledProbe.reset();
    m_focusLookup.reset();
    m_earlyRead.reset();
    ++m_scheduleSerial;
    emit m_superseded->finished();
    // Every announcement restarts the wait: a drag announces each step.
    m_debounce->start(DebounceDelay);
    m_scheduledGesture = Gesture { m_scheduleSerial, window, 0, element };
    m_scheduledGesture.earlier = earlier;
}

void ClipboardMonitor::handlePrimaryChange()
{
    if (!gatesOpen())
        return;
    // The application announcing its selection takes PRIMARY too (at every drag step, or once
    // just after its last announcement): the announcement names the element, so it stays the
    // gesture, and its own announcements alone time its end. A PRIMARY change restarting the
    // wait would delay every island by up to a whole debounce.
    if (m_scheduledGesture.element && (m_debounce->isActive() || m_checking))
        return;
    m_scheduledProbe.reset();
    m_focusLookup.reset();
    m_earlyRead.reset();
    ++m_scheduleSerial;
    emit m_superseded->finished();
    m_debounce->start(DebounceDelay);
    m_scheduledGesture = Gesture { m_scheduleSerial, WindowInfo {}, 0, std::nullopt, true };
}

void ClipboardMonitor::scheduleCheck(
    std::shared_ptr<Probe> pendingProbe, std::optional<WindowInfo> gestureWindow)
{
    m_scheduledProbe = std::move(pendingProbe);
    ++m_scheduleSerial;
    emit m_superseded->finished();
    m_debounce->start(DebounceDelay);
    // Nothing about other applications is looked at while the gates are closed.
    std::optional<WindowInfo> window;
    if (gatesOpen())
        window = gestureWindow;
    m_scheduledGesture = Gesture { m_scheduleSerial, window, m_selectionSerialAtGesture };
    startFocusLookup(window);
    startEarlyRead(m_scheduledProbe, m_scheduledGesture);
}

void ClipboardMonitor::startFocusLookup(const std::optional<WindowInfo> &window)
{
    // Replaces the lookup of an earlier gesture; that one finishes unheeded.
    m_focusLookup.reset();
    if (!window || window->pid <= 0)
        return;
    auto lookup = std::make_shared<FocusLookup>();
    lookup->gesture = ++m_gestureSerial;
    lookup->window = *window;
    m_focusLookup = lookup;
    lookUpFocus(lookup);
}

QCoro::Task<> ClipboardMonitor::lookUpFocus(std::shared_ptr<FocusLookup> lookup)
{
    // Touches only the lookup after waiting: the monitor may be gone by then.
    Accessibility *a11y = m_ports.accessibility;
    // Bounded by the debounce: a search still going by the check would only delay it, and
    // the check reads PRIMARY or copies where no element is found.
    lookup->element = co_await a11y->focusedElementWithin(lookup->window.pid, DebounceDelay);
    lookup->done = true;
    emit lookup->notifier.finished();
}

QCoro::Task<std::optional<AccessibleRef>> ClipboardMonitor::focusedIn(WindowInfo window)
{
    const std::shared_ptr<FocusLookup> lookup = m_focusLookup;
    if (lookup && lookup->window == window) {
        // Ends with the monitor too: the caller finds it gone and stops.
        QPointer<ClipboardMonitor> self(this);
        Wakeup wakeup { this };
        connect(&lookup->notifier, &ProbeSignal::finished, &wakeup, &Wakeup::fire);
        while (self && !lookup->done)
            co_await wakeup;
        // Named: GCC 12 releases a member returned as it is twice, and the lookup is asked
        // again by a read after the debounce.
        std::optional<AccessibleRef> element = lookup->element;
        co_return element;
    }
    Accessibility *a11y = m_ports.accessibility;
    co_return co_await a11y->focusedElement(window.pid);
}

void ClipboardMonitor::startCheck()
{
    // Checks never overlap: two synthetic copies at once would mix their clipboard snapshots.
    if (m_checking) {
        m_checkAgain = true;
        return;
    }
    checkForSelection(std::exchange(m_scheduledProbe, nullptr), m_scheduledGesture);
}

bool ClipboardMonitor::gatesOpen() const
{
    return m_enabled && m_appState && !m_appState->mute()->isPopupMuted()
        && m_appState->session()->isAuthenticated() && !m_appState->isProcessing();
}

QCoro::Task<> ClipboardMonitor::probeElement(
    std::shared_ptr<Probe> probe, std::optional<WindowHit> hit, QPoint pos)
{
    // Touches only the probe after waiting: the monitor may be gone by then.
    if (hit && hit->onDecoration) {
        probe->info = ElementInfo { AccessibleRole::TitleBar, false };
    } else if (hit && hit->window.pid > 0) {
        Accessibility *a11y = m_ports.accessibility;
        if (const std::optional<AccessibleRef> element = co_await a11y->elementAt(hit->window.pid, pos)) {
            ElementInfo info;
            info.role = co_await a11y->role(*element);
            info.supportsTextSelection = co_await a11y->supportsTextSelection(*element);
            probe->info = info;
        }
    }
    probe->done = true;
    emit probe->notifier.finished();
}

struct ClipboardMonitor::AccessibleRead
{
    SelectionRead read;
    std::optional<QString> text;
    // Where the text was when read over accessibility: the write-back may go straight there.
    std::optional<SelectedSpan> span;
};

struct ClipboardMonitor::PrimaryRead
{
    WindowInfo window; // none where no application with the keyboard holds PRIMARY's text
    AccessibleRead read;
};

struct ClipboardMonitor::EarlyRead
{
    quint64 gesture = 0; // the schedule serial of the gesture read
    bool done = false;
    // A press or a key came after it began: the selection read may not be the final one.
    bool discarded = false;
    // PRIMARY's owner count when the selection was asked for: an owner since may have changed it.
    quint64 selectionSerial = 0;
    std::optional<AccessibleRead> result;
    ProbeSignal notifier;
};

void ClipboardMonitor::startEarlyRead(std::shared_ptr<Probe> probe, const Gesture &gesture)
{
    m_earlyRead.reset();
    // Only a window that may be read now is read before the debounce ends: the check after it
    // asks again, and takes the text only if nothing since made it moot.
    if (!gesture.window || gesture.window->pid <= 0 || !isActiveWindow(*gesture.window))
        return;
    auto early = std::make_shared<EarlyRead>();
    early->gesture = gesture.serial;
    m_earlyRead = early;
    readEarly(early, std::move(probe), gesture);
}

QCoro::Task<> ClipboardMonitor::readEarly(
    std::shared_ptr<EarlyRead> early, std::shared_ptr<Probe> probe, Gesture gesture)
{
    QPointer<ClipboardMonitor> self(this);
    const WindowInfo window = *gesture.window;
    const auto moot = [&] {
        return !self || early->discarded || gesture.serial != m_scheduleSerial || !gatesOpen()
            || !isActiveWindow(window);
    };
    co_await probeFinished(probe);
    if (!moot() && !(probe && probe->isChrome())) {
        // The lookup first: a window that stopped being active meanwhile is not read.
        if (const std::shared_ptr<FocusLookup> lookup = m_focusLookup; lookup && lookup->window == window) {
            Wakeup wakeup { this };
            connect(&lookup->notifier, &ProbeSignal::finished, &wakeup, &Wakeup::fire);
            while (self && !lookup->done)
                co_await wakeup;
        }
        if (!moot()) {
            early->selectionSerial = m_ports.clipboard->selectionSerial();
            const std::optional<AccessibleRef> lookedUp;
            early->result = co_await readAccessibleSelection(window, lookedUp);
        }
    }
    early->done = true;
    emit early->notifier.finished();
}

void ClipboardMonitor::discardEarlyRead()
{
    if (m_earlyRead)
        m_earlyRead->discarded = true;
}

QCoro::Task<std::optional<ClipboardMonitor::AccessibleRead>> ClipboardMonitor::earlyReadOf(Gesture gesture)
{
    const std::shared_ptr<EarlyRead> early = m_earlyRead;
    if (!early || early->gesture != gesture.serial)
        co_return std::nullopt;
    QPointer<ClipboardMonitor> self(this);
    Wakeup wakeup { this };
    connect(&early->notifier, &ProbeSignal::finished, &wakeup, &Wakeup::fire);
    while (self && !early->done)
        co_await wakeup;
    // Only a selection found counts: an application still handling the mouse-up may not have
    // shown it yet, and the read after the debounce finds it then.
    if (!self || early->discarded || !early->result || !early->result->text
        || early->selectionSerial != m_ports.clipboard->selectionSerial()) {
        clipboardMonitorLog.debug(u"The selection read during the debounce is read again");
        co_return std::nullopt;
    }
    co_return early->result;
}

QCoro::Task<> ClipboardMonitor::checkForSelection(std::shared_ptr<Probe> probe, Gesture gesture)
{
    if (!gatesOpen()) {
        clipboardMonitorLog.debug(u"Not read: paused (off, muted, signed out or busy)");
        co_return;
    }
    QPointer<ClipboardMonitor> self(this);
    m_checking = true;
    emit checkStarted();
    // Ends the check on every path and runs the one that came due meanwhile.
    struct Finish
    {
        QPointer<ClipboardMonitor> monitor;
        ~Finish()
        {
            if (!monitor)
                return;
            monitor->m_checking = false;
            emit monitor->checkFinished();
            if (monitor && std::exchange(monitor->m_checkAgain, false))
                monitor->startCheck();
        }
    } finish { self };

    co_await probeFinished(probe);
    if (!self)
        co_return;
    if (probe && probe->isChrome()) {
        clipboardMonitorLog.debug(u"Not read: the gesture was on window chrome");
        co_return;
    }
    std::optional<AccessibleRole> pressedRole;
    if (probe && probe->info)
        pressedRole = probe->info->role;
    if (!gestureWindowActive(gesture))
        co_return;
    WindowInfo window = *gesture.window;
    std::optional<AccessibleRead> accessible = co_await earlyReadOf(gesture);
    if (!self)
        co_return;
    if (gesture.primary) {
        const std::optional<PrimaryRead> primary = co_await readPrimary();
        if (!self || !primary)
            co_return;
        window = primary->window;
        accessible = primary->read;
    }
    if (!accessible)
        accessible = co_await readAccessibleSelection(window, gesture.element);
    if (!self || !accessible)
        co_return;
    if (!accessible->text && gesture.earlier) {
        // The last announcement left nothing selected: an application that dropped its
        // selection for the one made in the other.
        window = gesture.earlier->window;
        const std::optional<AccessibleRef> announced = gesture.earlier->element;
        accessible = co_await readAccessibleSelection(window, announced);
        if (!self || !accessible)
            co_return;
    }
    std::optional<QString> text = accessible->text;
    if (!text && (gesture.element || gesture.primary)) {
        clipboardMonitorLog.debug(u"Nothing read: no accessible selection");
        co_return;
    }
    if (!text) {
        const SelectionRead read = accessible->read;
        text = co_await readPrimaryOrCopy(gesture, read, pressedRole);
        if (!self || !text)
            co_return;
    }
    // Reading took time: a newer gesture, a stop or a closed gate makes this answer moot.
    if (gesture.serial != m_scheduleSerial || !gatesOpen()) {
        clipboardMonitorLog.debug(u"Read dropped: a newer gesture or a closed gate");
        co_return;
    }
    offerToIsland(*text, window, accessible->span);
}

QCoro::Task<> ClipboardMonitor::probeFinished(std::shared_ptr<Probe> probe)
{
    if (!probe || probe->done)
        co_return;
    QPointer<ClipboardMonitor> self(this);
    Wakeup wakeup { this };
    connect(&probe->notifier, &ProbeSignal::finished, &wakeup, &Wakeup::fire);
    while (self && !probe->done)
        co_await wakeup;
}

bool ClipboardMonitor::gestureWindowActive(const Gesture &gesture) const
{
    // The text comes from the gesture's window only: the user may have moved on meanwhile, and
    // another window's selection (or PRIMARY) paired with this gesture would be pasted over.
    // An announced gesture names its element, and a read confirms it still has the focus; a
    // change of PRIMARY names no window.
    const std::optional<WindowInfo> active
        = gesture.element || gesture.primary ? gesture.window : m_ports.workspace->activeWindow();
    if (!gesture.window || !active || active->id != gesture.window->id) {
        clipboardMonitorLog.debug(u"Not read: the gesture's window is not active");
        return false;
    }
    return true;
}

bool ClipboardMonitor::isActiveWindow(const WindowInfo &window) const
{
    const std::optional<WindowInfo> active = m_ports.workspace->activeWindow();
    return active && active->id == window.id;
}

QCoro::Task<std::optional<ClipboardMonitor::AccessibleRead>> ClipboardMonitor::readAccessibleSelection(
    WindowInfo window, std::optional<AccessibleRef> announced)
{
    QPointer<ClipboardMonitor> self(this);
    const Ports ports = m_ports;
    AccessibleRead result;
    if (window.pid <= 0)
        co_return result;
    std::optional<AccessibleRef> focused = announced;
    if (!focused) {
        focused = co_await focusedIn(window);
        if (!self)
            co_return std::nullopt;
    }
    if (!focused)
        co_return result;
    const AccessibleRef element = *focused;
    SelectionRead &read = result.read;
    read = co_await ports.accessibility->readSelection(element);
    if (!self)
        co_return std::nullopt;
    if (!read.focused) {
        // The focus moved on within the window since the lookup: find where it is now.
        focused = co_await ports.accessibility->focusedElement(window.pid);
        if (!self)
            co_return std::nullopt;
        read = SelectionRead {};
        if (focused) {
            const AccessibleRef now = *focused;
            read = co_await ports.accessibility->readSelection(now);
            if (!self)
                co_return std::nullopt;
        }
    }
    // Password fields are not ours to read, by any of the readers.
    if (read.role == AccessibleRole::PasswordText)
        co_return std::nullopt;
    result.text = nonBlank(read.text);
    if (result.text && read.composedFrom) {
        // A rich editor's paragraphs: checked where the selection begins, written by a
        // paste (which keeps the paragraphs), never through the editor's object range.
        const SelectionRead::Origin &origin = *read.composedFrom;
        result.span = SelectedSpan { origin.element, origin.range, origin.text, true };
    } else if (result.text && focused && read.range) {
        result.span = SelectedSpan { *focused, *read.range, *result.text };
    }
    co_return result;
}

QCoro::Task<std::optional<ClipboardMonitor::PrimaryRead>> ClipboardMonitor::readPrimary()
{
    QPointer<ClipboardMonitor> self(this);
    PrimaryRead result;
    result.read.text = nonBlank(m_ports.clipboard->selectionText());
    if (!result.read.text)
        co_return result;
    // An application on the bus announces the selection it put in PRIMARY too, but a busy one
    // (Firefox) may announce it well after PRIMARY has been still for the debounce: where the
    // application with the keyboard has PRIMARY's text selected in its focused element, the
    // selection is its own, and the rewrite may go back there.
    const std::optional<WindowInfo> focused = co_await m_ports.workspace->focusedWindow();
    if (!self)
        co_return std::nullopt;
    // Our own windows' text is never a selection to improve.
    if (!focused || focused->pid <= 0 || focused->pid == QCoreApplication::applicationPid())
        co_return result;
    const WindowInfo window = *focused;
    const std::optional<AccessibleRef> noAnnouncement;
    const std::optional<AccessibleRead> read = co_await readAccessibleSelection(window, noAnnouncement);
    if (!self)
        co_return std::nullopt;
    if (read && read->text == result.read.text) {
        result.window = window;
        result.read = *read;
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> ClipboardMonitor::readPrimaryOrCopy(
    Gesture gesture, SelectionRead read, std::optional<AccessibleRole> pressedRole)
{
    QPointer<ClipboardMonitor> self(this);
    // A busy application takes PRIMARY late; a copy sent before would be answered too, but
    // at the cost of the clipboard.
    std::optional<QString> text = co_await awaitPrimaryOf(gesture);
    if (!self || text)
        co_return text;
    const WindowInfo window = *gesture.window;
    // A road that began meanwhile (the improve shortcut) reads the selection itself: a copy
    // of ours would race its reader for the clipboard. So would it race the island's paste of
    // a rewrite under way (its island would not be shown over that rewrite anyway).
    if (gesture.serial != m_scheduleSerial || !gatesOpen() || m_island.isWorking()
        || !shouldTryClipboardFallback(window, read.range, read.role, pressedRole)) {
        clipboardMonitorLog.debug(u"Nothing read: no accessible selection or PRIMARY");
        co_return std::nullopt;
    }
    const Ports ports = m_ports;
    text = co_await selectedTextViaCopy(
        ports.clipboard, ports.keys, ports.workspace, ports.clock, window, this);
    if (self && !text) {
        clipboardMonitorLog.debug(u"Nothing read: no accessible selection, PRIMARY or copy");
    }
    co_return text;
}

void ClipboardMonitor::offerToIsland(
    const QString &text, const WindowInfo &window, const std::optional<SelectedSpan> &span)
{
    const QString trimmed = text.trimmed();
    if (characterCount(trimmed) < MinimumTextLength)
        return;
    const size_t hash = qHash(trimmed, 0);
    if (hash == m_lastCapturedTextHash)
        return;
    m_lastCapturedTextHash = hash;
    m_capturedText = text;
    clipboardMonitorLog.debug(u"Read %1 characters; showing the island", characterCount(trimmed));
    m_island.show(
        text, PopupDuration, TextSource { window.id, window.pid, window.appId, window.instance, span });
}

std::optional<QString> ClipboardMonitor::primaryOf(const Gesture &gesture) const
{
    Clipboard *clipboard = m_ports.clipboard;
    if (!gesture.window || clipboard->selectionSerial() == gesture.selectionSerial
        || !clipboard->isSelectionOwnedBy(gesture.window->id))
        return std::nullopt;
    return nonBlank(clipboard->selectionText());
}

QCoro::Task<std::optional<QString>> ClipboardMonitor::awaitPrimaryOf(Gesture gesture)
{
    QPointer<ClipboardMonitor> self(this);
    Wakeup wake { this };
    const std::unique_ptr<Timer> ceiling = m_ports.clock->createTimer();
    connect(m_ports.clipboard, &Clipboard::selectionChanged, &wake, &Wakeup::fire);
    connect(m_superseded.get(), &ProbeSignal::finished, &wake, &Wakeup::fire);
    connect(ceiling.get(), &Timer::timeout, &wake, &Wakeup::fire);
    ceiling->start(SelectionWait);
    for (;;) {
        if (std::optional<QString> text = primaryOf(gesture))
            co_return text;
        if (gesture.serial != m_scheduleSerial || !ceiling->isActive())
            co_return std::nullopt;
        co_await wake;
        if (!self)
            co_return std::nullopt;
    }
}

bool ClipboardMonitor::shouldTryClipboardFallback(const WindowInfo &window,
    const std::optional<TextRange> &range, const std::optional<AccessibleRole> &role,
    const std::optional<AccessibleRole> &pressedRole) const
{
    // A Ctrl+C in a terminal interrupts the program running there, selection or not; the
    // element pressed or the focused one may say so where the window's class does not.
    if (KeySynth::isTerminal(window, role) || KeySynth::isTerminalRole(pressedRole))
        return false;
    // A password manager's selection never goes through the clipboard, selected range or not.
    if (passwordManagers().contains(window.appId.toLower())
        || passwordManagers().contains(window.instance.toLower()))
        return false;
    if (range && range->length >= 1)
        return true;
    if (blockedApplications().contains(window.appId.toLower())
        || blockedApplications().contains(window.instance.toLower()))
        return false;
    if (!role)
        return true;
    return !blockedRoles().contains(*role);
}

#include "clipboardmonitor.moc"
