#include "platform/inputmonitor.h"

int ClickCounter::press(Qt::MouseButton button, QPoint pos, quint64 timeMs)
{
    const bool continues = m_count > 0 && button == m_button && timeMs >= m_time
        && timeMs - m_time <= quint64(m_interval) && (pos - m_pos).manhattanLength() <= m_distance;
    m_count = continues ? m_count + 1 : 1;
    m_button = button;
    m_pos = pos;
    m_time = timeMs;
    return m_count;
}
