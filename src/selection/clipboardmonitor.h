#pragma once

#include "platform/accessibility.h"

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
class Timer;
class Workspace;
struct WindowInfo;
struct AccessibleRef;
struct TextRange;

// Watches mouse and keyboard gestures in every application and, when one may have selected
// text, reads the selection and hands it to the island. Main thread only.
//
// A gesture is a left drag of at least MinimumDragDistance pixels, a multi-click or Ctrl+A; a
// press on window chrome that holds no text (the window manager's frame, a scroll bar, a menu)
// is never one. DebounceDelay after the last gesture the selection is read: the focused
// element's selection over accessibility, else the PRIMARY selection when its owner changed
// since the gesture, else a synthetic copy where one is allowed, with the clipboard put back.
// The focused element is looked up from the gesture's mouse-up on, while the debounce runs;
// the selection itself is read only after it, so the island never shows an older selection.
// The window the text was read from travels with it to the island.
class ClipboardMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)

public:
    static constexpr int MinimumDragDistance = 5;
    static constexpr std::chrono::milliseconds DebounceDelay{250};
    static constexpr int MinimumTextLength = 2;
    static constexpr std::chrono::milliseconds PopupDuration{5000};
    // How long a synthetic copy may take to reach the clipboard.
    static constexpr std::chrono::milliseconds CopyWait{150};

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
    };

    // What a press landed on, as far as the accessibility tree and the window manager say.
    struct ElementInfo
    {
        std::optional<AccessibleRole> role;
        bool supportsTextSelection = false;
    };

    ClipboardMonitor(const Ports &ports, AppState *appState, IslandPresenter *island, QObject *parent = nullptr);
    ~ClipboardMonitor() override;


    void setIsland(IslandPresenter *island) { m_island = island; }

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

private:
    struct Probe;
    struct FocusLookup;

    void handlePress(Qt::MouseButton button, QPoint pos, int clickCount);
    void handleDrag(QPoint pos);
    void handleRelease(Qt::MouseButton button, QPoint pos, int clickCount);
    void handleSelectAll();
    void scheduleCheck(std::shared_ptr<Probe> pendingProbe);
    void startFocusLookup();
    QCoro::Task<> lookUpFocus(std::shared_ptr<FocusLookup> lookup);
    QCoro::Task<std::optional<AccessibleRef>> focusedIn(WindowInfo window);
    void startCheck();
    bool gatesOpen() const;

    QCoro::Task<> probeElement(std::shared_ptr<Probe> probe, QPoint pos);
    QCoro::Task<> checkForSelection(std::shared_ptr<Probe> pendingProbe, quint64 serial);
    bool shouldTryClipboardFallback(const std::optional<WindowInfo> &window,
        const std::optional<TextRange> &range, const std::optional<AccessibleRole> &role) const;

    Ports m_ports;
    QPointer<AppState> m_appState;
    IslandPresenter *m_island;

    bool m_enabled = false;
    bool m_monitoring = false;
    std::optional<QString> m_capturedText;
    size_t m_lastCapturedTextHash = 0;

    std::optional<QPoint> m_mouseDownLocation;
    std::shared_ptr<Probe> m_mouseDownProbe;
    bool m_wasDragging = false;
    // PRIMARY's owner count when the gesture began: a later owner made the selection.
    quint64 m_selectionSerialAtGesture = 0;

    std::unique_ptr<Timer> m_debounce;
    std::shared_ptr<Probe> m_scheduledProbe;
    // The focused element of the latest gesture's window, being looked up or found.
    std::shared_ptr<FocusLookup> m_focusLookup;
    quint64 m_gestureSerial = 0;
    quint64 m_scheduleSerial = 0;
    bool m_checking = false;
    bool m_checkAgain = false;
};
