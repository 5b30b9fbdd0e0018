/*
 * Matches a global press to our windows and counts clicks. pressedOn walks each window's
 * transient-parent chain up to `window`. ClickCounter continues a series only while button, time
 * and position stay close to the previous press.
 */
#include "platform/inputmonitor.h"

#include <QGuiApplication>
#include <QWindow>

bool InputMonitor::pressedOn(const QList<quint64> &windows, const QWindow *window)
{
    if (!window || windows.isEmpty())
        return false;
    const QWindowList all = QGuiApplication::allWindows();
    for (const QWindow *w : all) {
        const QWindow *up = w;
        while (up && up != window)
            up = up->transientParent();
        // Only windows that have a native window already: winId() would make one.
        if (up && w->handle() && windows.contains(quint64(w->winId())))
            return true;
    }
    return false;
}

int ClickCounter::press(Qt::MouseButton button, QPoint pos, quint64 timeMs)
{
    // A press timed earlier than the last one starts a new series, because the unsigned difference
    // would wrap. With interval 400, presses at 1000 and 1300 near each other give 2.
    const bool continues = m_count > 0 && button == m_button && timeMs >= m_time
        && timeMs - m_time <= quint64(m_interval) && (pos - m_pos).manhattanLength() <= m_distance;
    m_count = continues ? m_count + 1 : 1;
    m_button = button;
    m_pos = pos;
    m_time = timeMs;
    return m_count;
}
