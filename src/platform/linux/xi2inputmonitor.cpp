#include "platform/linux/xi2inputmonitor.h"
#include <QGuiApplication>
#include <QLineF>
#include <QSocketNotifier>
#include <QStyleHints>

#include "platform/linux/x11support.h"

#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {
Qt::MouseButton qtButton(int detail)
{
    switch (detail) {
    case 1:
        return Qt::LeftButton;
    case 2:
        return Qt::MiddleButton;
    case 3:
        return Qt::RightButton;
    case 8:
        return Qt::BackButton;
    case 9:
        return Qt::ForwardButton;
    default:
        return Qt::NoButton; // 4..7 are wheel steps
    }
}
} // namespace

XI2InputMonitor::XI2InputMonitor(QObject *parent)
    : InputMonitor(parent)
    , m_clicks(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
          QGuiApplication::styleHints()->mouseDoubleClickDistance())
{
}

XI2InputMonitor::~XI2InputMonitor()
{
    stop();
}

bool XI2InputMonitor::start()
{
    if (m_notifier)
        return true;
    m_display = x11::openDisplay();
    if (!m_display)
        return false;
    int event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
        || XIQueryVersion(m_display, &major, &minor) != Success) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return false;
    }
    m_keyA = x11::keycodeFor(m_display, XK_a);
    m_controlKeys = { XKeysymToKeycode(m_display, XK_Control_L), XKeysymToKeycode(m_display, XK_Control_R) };
    m_shiftKeys = { XKeysymToKeycode(m_display, XK_Shift_L), XKeysymToKeycode(m_display, XK_Shift_R) };
    // Modifiers already down when we start; from here on the raw events keep track, in order,
    // so a quick Ctrl+A is judged by the state it was pressed in, not the state we read later.
    m_heldModifiers.clear();
    char keymap[32];
    XQueryKeymap(m_display, keymap);
    for (unsigned char code : m_controlKeys + m_shiftKeys) {
        if (code && (keymap[code / 8] & (1 << (code % 8))))
            m_heldModifiers.insert(code);
    }
    m_leftDown = false;
    select(false);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XI2InputMonitor::drain);
    drain();
    return true;
}

void XI2InputMonitor::stop()
{
    if (m_notifier) {
        // stop() may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

void XI2InputMonitor::select(bool motion)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    if (motion)
        XISetMask(bits, XI_RawMotion);
    XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    XFlush(m_display);
    m_motionSelected = motion;
}

QPoint XI2InputMonitor::pointer()
{
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return { rx, ry };
}

void XI2InputMonitor::drain()
{
    // Replies to our own queries can pull events into Xlib's queue, so loop until it is dry.
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        XGenericEventCookie *cookie = &ev.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode
            || !XGetEventData(m_display, cookie))
            continue;
        const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
        const int type = cookie->evtype;
        const int detail = raw->detail;
        const quint64 time = raw->time;
        XFreeEventData(m_display, cookie);

        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
            // Only the facts we need leave here; keys are neither kept nor logged.
            const auto code = static_cast<unsigned char>(detail);
            if (m_controlKeys.contains(code) || m_shiftKeys.contains(code)) {
                if (type == XI_RawKeyPress)
                    m_heldModifiers.insert(code);
                else
                    m_heldModifiers.remove(code);
            } else if (type == XI_RawKeyPress && m_keyA && code == m_keyA) {
                bool control = false, shift = false;
                for (unsigned char held : std::as_const(m_heldModifiers)) {
                    control = control || m_controlKeys.contains(held);
                    shift = shift || m_shiftKeys.contains(held);
                }
                if (control && !shift)
                    emit selectAllPressed();
            }
            continue;
        }
        if (type == XI_RawMotion) {
            if (!m_leftDown || m_dragDone)
                continue;
            const QPoint pos = pointer();
            if (QLineF(m_pressPos, pos).length() >= dragThreshold()) {
                m_dragDone = true;
                select(false);
            }
            emit leftDragged(pos);
            continue;
        }
        const Qt::MouseButton button = qtButton(detail);
        if (button == Qt::NoButton)
            continue;
        const QPoint pos = pointer();
        if (type == XI_RawButtonPress) {
            const int count = m_clicks.press(button, pos, time);
            if (button == Qt::LeftButton) {
                m_leftDown = true;
                m_dragDone = false;
                m_pressPos = pos;
                select(true);
            }
            emit buttonPressed(button, pos, count, time);
        } else if (type == XI_RawButtonRelease) {
            if (button == Qt::LeftButton && m_leftDown) {
                m_leftDown = false;
                if (m_motionSelected)
                    select(false);
                // A warped pointer moves without motion events: judge the whole gesture too.
                if (!m_dragDone && QLineF(m_pressPos, pos).length() >= dragThreshold())
                    emit leftDragged(pos);
            }
            emit buttonReleased(button, pos, m_clicks.current());
        }
    }
}
