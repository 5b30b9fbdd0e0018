#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

class InputMonitor;
class QQmlEngine;

// The popover: a frameless window of PopoverWindow::Size that holds the popover's main screen,
// created once and kept while closed. It opens at an anchor rectangle (the tray icon, or a
// point) clamped to the screen's free area, and closes when it loses focus, on a press
// outside it and on Escape. A press is outside when it came after the popover opened and landed
// on none of its own windows (the popover, its menus and dialogs, their frames), judged by the
// press's window and input time, never by when the monitor's copy of it arrives. Main thread
// only.
class PopoverWindow : public QQuickWindow
{
    Q_OBJECT
public:
    static constexpr QSize Size { 500, 520 };
    static constexpr int Gap = 4;

    // `clicks` (may be null) reports presses anywhere on the screen.
    PopoverWindow(QQmlEngine *engine, InputMonitor *clicks);
    ~PopoverWindow() override;

    // Shows the window at `anchor` (global coordinates) and asks for focus. Showing it while it
    // is shown leaves it where it is.
    void showAt(const QRect &anchor);
    // Where a popover for `anchor` goes inside `available`: below the anchor when it sits in the
    // upper half, else above, centred on it, never outside `available`.
    static QRect placement(const QRect &anchor, const QRect &available);

    QQuickItem *content() const { return m_content; }
    // Closed within the last moment: a click on the tray icon that closed it (by focus or a
    // press outside) must not open it again at once.
    bool closedJustNow() const { return m_hiddenAt.isValid() && m_hiddenAt.elapsed() < 400; }

signals:
    // About to show (the content's on-appear step runs on it).
    void aboutToShow();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void globalPress(
        Qt::MouseButton button, QPoint pos, int clickCount, quint64 inputTime, const QList<quint64> &windows);
    bool hasVisiblePopup() const;
    bool isOwnWindow(const QWindow *window) const;

    QPointer<QQuickItem> m_content;
    QPointer<InputMonitor> m_clicks;
    bool m_wasActive = false;
    QElapsedTimer m_hiddenAt;
    // The input time when this showing began: earlier presses (the click on the tray icon that
    // opened it, however late the monitor's copy of it comes) are not presses outside it.
    quint64 m_shownAt = 0;
    // The native windows of this showing's child windows (menus, the skill editor) and of their
    // frames, kept after they close: the monitor's copy of the press that closed one may come
    // after the window is gone.
    QSet<quint64> m_family;
    // How far the frame of each child window reaches beyond it, as the server said while the
    // frame held it.
    QHash<quint64, QMargins> m_frames;
    // Where each child window that closed during this showing was, and the input time it went:
    // the monitor names the windows under the pointer when it reads a press, and by then the
    // press's own release may have closed the window (its Cancel, its frame's close button), so
    // that nothing of ours is under the pointer any more.
    struct Gone
    {
        QRect frame;
        quint64 at = 0;
    };
    QList<Gone> m_gone;
};
