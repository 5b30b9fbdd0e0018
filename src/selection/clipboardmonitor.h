#pragma once

#include "platform/accessibility.h"
#include "platform/workspace.h"
#include "selection/syntheticcopy.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class AppState;
class Clipboard;
class Clock;
class InputMonitor;
class IslandPresenter;
class KeySynth;
class SelectionEvents;
class Timer;
struct AccessibleRef;
struct SelectedSpan;
struct TextRange;

// Watches mouse and keyboard gestures in every application and, when one may have selected
// text, reads the selection and hands it to the island. Main thread only.
//
// A gesture is a left drag of at least MinimumDragDistance pixels, a multi-click or Ctrl+A; a
// press on window chrome that holds no text (the window manager's frame, a scroll bar, a menu)
// is never one. The gesture's window is the one it was made in: under the pointer at its press
// (a drag's events all go there; without a press seen, under the mouse-up), or the active one
// for Ctrl+A. Text is read only from it, and a check that finds another window active reads
// nothing.
// DebounceDelay after the last gesture the selection is read: the focused element's selection
// over accessibility, else the PRIMARY selection once the gesture's application took it after
// the gesture (waited for up to SelectionWait: a busy application takes it late), else a
// synthetic copy where one is allowed, with the clipboard put back. The focused element is
// looked up from the mouse-up on, while the debounce runs, and its selection read as soon as it
// is found, where the gesture's window passed the checks at the mouse-up (active, the press not
// on chrome). The island still shows only after the debounce, and never with that early text if
// the gesture went on meanwhile (a press, a key, a newer gesture, PRIMARY taken anew): then the
// selection is read again. The gesture's window travels with the text to the island. Every wait ends on its
// event (an answer, an owner change, a newer gesture); the ceilings only bound an application that never
// answers.
//
// Where applications announce their selection changes themselves (a Wayland session, where no
// global pointer stream exists), those announcements are the gestures instead: the gesture
// ends once they stop for DebounceDelay, and the announcing element's selection is read the
// same way (or the application's focused element's, when focus moved on). No synthetic copy on
// that road. A change of PRIMARY there is a gesture too, for applications not on the
// accessibility bus: once PRIMARY has been still for DebounceDelay its text goes to the island
// with no window (nothing says whose it is: the rewrite is offered for copying), unless the
// application with the keyboard has that very text selected in its focused element (one that
// announces late): then with its window and span. It never replaces an announced gesture: the
// announcing application sets PRIMARY as well.
class ClipboardMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)

public:
    static constexpr int MinimumDragDistance = 5;
    static constexpr std::chrono::milliseconds DebounceDelay { 250 };
    static constexpr int MinimumTextLength = 2;
    static constexpr std::chrono::milliseconds PopupDuration { 5000 };
    // How long a synthetic copy may take to reach the clipboard.
    static constexpr std::chrono::milliseconds CopyWait = SyntheticCopyWait;
    // How long the gesture's application may take, after the debounce, to take PRIMARY when
    // its selection could not be read over accessibility.
    static constexpr std::chrono::milliseconds SelectionWait { 2000 };

    static const QList<AccessibleRole> &windowChromeRoles();
    // Applications (by WM_CLASS or application id) where no synthetic copy is tried unless the
    // focused element reports a selected range.
    static const QSet<QString> &blockedApplications();
    // Window classes of password managers: never a synthetic copy there.
    static const QSet<QString> &passwordManagers();
    static const QList<AccessibleRole> &blockedRoles();

    struct Ports
    {
        InputMonitor *input = nullptr;
        Accessibility *accessibility = nullptr;
        Clipboard *clipboard = nullptr;
        KeySynth *keys = nullptr;
        Workspace *workspace = nullptr;
        Clock *clock = nullptr;
        // Present in a Wayland session: its announcements replace the pointer gestures.
        SelectionEvents *selectionEvents = nullptr;
    };

    // What a press landed on, as far as the accessibility tree and the window manager say.
    struct ElementInfo
    {
        std::optional<AccessibleRole> role;
        bool supportsTextSelection = false;
    };

    // New selections go to `island`; each time it goes off screen the last capture is
    // forgotten, so the same selection may raise it again.
    ClipboardMonitor(
        const Ports &ports, AppState *appState, IslandPresenter &island, QObject *parent = nullptr);
    ~ClipboardMonitor() override;

    bool isEnabled() const { return m_enabled; }
    // Every write starts (true) or stops (false) the monitoring, also when the value is unchanged.
    void setIsEnabled(bool enabled);

    void startMonitoring();
    void stopMonitoring();

    // The last selection handed to the island (untrimmed) and the hash of its trimmed text.
    const std::optional<QString> &capturedText() const { return m_capturedText; }
    size_t lastCapturedTextHash() const { return m_lastCapturedTextHash; }
public slots:
    // The island hid: the same selection may raise it again.
    void clearCapture();

public:
signals:
    void isEnabledChanged();
    // The debounce is over and the selection is being read (for measurements).
    void checkStarted();
    // That check is over, with or without an island.
    void checkFinished();

private:
    struct Probe;
    struct FocusLookup;
    struct EarlyRead;
    struct Wake;
    // One scheduled check: which gesture, its window and PRIMARY's owner count at its start.
    struct Gesture
    {
        quint64 serial = 0;
        std::optional<WindowInfo> window;
        quint64 selectionSerial = 0;
        // The element that announced the change (announced gestures only).
        std::optional<AccessibleRef> element;
        // A change of PRIMARY with no announcement: its text is all there is.
        bool primary = false;
        // Another application's announcement in the same wait, read when this one's element
        // holds no selection: an application that loses PRIMARY to the one selected in may
        // drop its own selection and announce that (GTK 3 does) after the gesture did.
        struct Announced
        {
            WindowInfo window;
            AccessibleRef element;
        };
        std::optional<Announced> earlier;
    };

    void handlePress(Qt::MouseButton button, QPoint pos, int clickCount);
    void handleDrag(QPoint pos);
    void handleRelease(Qt::MouseButton button, QPoint pos, int clickCount);
    void handleSelectAll();
    void handleSelectionEvent(AccessibleRef element, qint64 pid);
    void handlePrimaryChange();
    void scheduleCheck(std::shared_ptr<Probe> pendingProbe, std::optional<WindowInfo> gestureWindow);
    void startFocusLookup(const std::optional<WindowInfo> &window);
    // Reads the selection of the scheduled gesture's window during the debounce.
    void startEarlyRead(std::shared_ptr<Probe> probe, const Gesture &gesture);
    QCoro::Task<> readEarly(std::shared_ptr<EarlyRead> early, std::shared_ptr<Probe> probe, Gesture gesture);
    // The gesture went on (a press or a key): a selection read early may be outdated.
    void discardEarlyRead();
    QCoro::Task<> lookUpFocus(std::shared_ptr<FocusLookup> lookup);
    QCoro::Task<std::optional<AccessibleRef>> focusedIn(WindowInfo window);
    void startCheck();
    // Enabled, not muted, signed in, and no road under way (RoadUnderWay).
    bool gatesOpen() const;

    QCoro::Task<> probeElement(std::shared_ptr<Probe> probe, std::optional<WindowHit> hit, QPoint pos);
    QCoro::Task<> checkForSelection(std::shared_ptr<Probe> probe, Gesture gesture);
    // Returns once the press's probe has its answer (or the monitor is gone).
    QCoro::Task<> probeFinished(std::shared_ptr<Probe> probe);
    // Whether the gesture's window is the active one still, as reading from it requires.
    bool gestureWindowActive(const Gesture &gesture) const;
    // The same, quietly, for a gesture read during the debounce.
    bool isActiveWindow(const WindowInfo &window) const;
    struct AccessibleRead;
    // The selection of `window`'s focused element (or the `announced` one) over accessibility;
    // absent where nothing may be read (a password field, or the monitor gone).
    QCoro::Task<std::optional<AccessibleRead>> readAccessibleSelection(
        WindowInfo window, std::optional<AccessibleRef> announced);
    struct PrimaryRead;
    // A change of PRIMARY's text, with the window and span of the application with the keyboard
    // whose focused selection it is; absent when the monitor went meanwhile.
    QCoro::Task<std::optional<PrimaryRead>> readPrimary();
    // The early read of `gesture`, once it ended, where nothing since made it moot.
    QCoro::Task<std::optional<AccessibleRead>> earlyReadOf(Gesture gesture);
    // The gesture's text from PRIMARY, else by a synthetic copy where one is allowed.
    QCoro::Task<std::optional<QString>> readPrimaryOrCopy(
        Gesture gesture, SelectionRead read, std::optional<AccessibleRole> pressedRole);
    // Hands a new selection of at least MinimumTextLength characters to the island.
    void offerToIsland(
        const QString &text, const WindowInfo &window, const std::optional<SelectedSpan> &span);
    // PRIMARY's text when it changed hands since the gesture to the gesture window's client.
    std::optional<QString> primaryOf(const Gesture &gesture) const;
    // The same, waiting up to SelectionWait for it; absent at once when a newer gesture came.
    QCoro::Task<std::optional<QString>> awaitPrimaryOf(Gesture gesture);
    bool shouldTryClipboardFallback(const WindowInfo &window, const std::optional<TextRange> &range,
        const std::optional<AccessibleRole> &role, const std::optional<AccessibleRole> &pressedRole) const;

    Ports m_ports;
    QPointer<AppState> m_appState;
    IslandPresenter &m_island;

    bool m_enabled = false;
    bool m_monitoring = false;
    std::optional<QString> m_capturedText;
    size_t m_lastCapturedTextHash = 0;

    std::optional<QPoint> m_mouseDownLocation;
    std::shared_ptr<Probe> m_mouseDownProbe;
    // The window under the press that began the gesture.
    std::optional<WindowInfo> m_pressWindow;
    bool m_wasDragging = false;
    // PRIMARY's owner count when the gesture began: a later owner made the selection.
    quint64 m_selectionSerialAtGesture = 0;

    std::unique_ptr<Timer> m_debounce;
    std::shared_ptr<Probe> m_scheduledProbe;
    Gesture m_scheduledGesture;
    // Fires when a newer gesture is scheduled or the monitoring stops: waits of a check end.
    std::unique_ptr<Wake> m_superseded;
    // The focused element of the latest gesture's window, being looked up or found.
    std::shared_ptr<FocusLookup> m_focusLookup;
    // The selection of the latest gesture's window, being read or read during the debounce.
    std::shared_ptr<EarlyRead> m_earlyRead;
    quint64 m_gestureSerial = 0;
    quint64 m_scheduleSerial = 0;
    bool m_checking = false;
    bool m_checkAgain = false;
};
