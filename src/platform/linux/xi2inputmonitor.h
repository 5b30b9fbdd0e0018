#pragma once

#include "platform/inputmonitor.h"

#include <QList>
#include <QSet>

#include <memory>

typedef struct _XDisplay Display;
class QSocketNotifier;

// Global gestures from XInput2 raw events on the root window, read on a display connection of
// its own whenever the socket has data (no polling). Raw events carry no position, so the
// pointer is queried at presses, releases and, while the left button is down, on motion until
// the drag threshold is met; after that motion is no longer even selected.
class XI2InputMonitor : public InputMonitor
{
    Q_OBJECT
public:
    explicit XI2InputMonitor(QObject *parent = nullptr);
    ~XI2InputMonitor() override;

    bool start() override;
    void stop() override;
    bool isRunning() const override { return m_notifier != nullptr; }

private:
    void drain();
    void select(bool motion);
    QPoint pointer();

    Display *m_display = nullptr;
    int m_opcode = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    ClickCounter m_clicks;
    bool m_leftDown = false;
    bool m_dragDone = false;
    bool m_motionSelected = false;
    QPoint m_pressPos;
    unsigned char m_keyA = 0;
    QList<unsigned char> m_controlKeys;
    QList<unsigned char> m_shiftKeys;
    QSet<unsigned char> m_heldModifiers;
};
