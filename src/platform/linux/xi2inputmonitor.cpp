/*
 * Watches global pointer and keyboard input through XInput 2 raw events on the root window of its
 * own X connection. A background thread, started in start() and woken through an eventfd by
 * stop(), reads them. Its drain() turns raw events into Gesture values: presses with click counts
 * and the windows under the pointer, left-button drags, Ctrl+A, the end of a Shift+cursor
 * selection and plain key presses. post() queues each gesture to the object's thread, where it is
 * emitted unless the monitor was restarted since. A second connection, opened on demand, serves
 * currentTime() and frameOf() apart from the reader's.
 */
#include "platform/linux/xi2inputmonitor.h"
#include <QGuiApplication>
#include <QLineF>
#include <QStyleHints>

#include "platform/linux/x11support.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Maps core button numbers: 1..3 are left, middle and right, and 8 and 9 are back and forward.
// Everything else gives NoButton, which onButton ignores.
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

// The click counter takes its double-click interval and distance from the style hints, read once
// here.
XI2InputMonitor::XI2InputMonitor(QObject *parent)
    : InputMonitor(parent)
    , m_clicks(QGuiApplication::styleHints()->mouseDoubleClickInterval(),
          QGuiApplication::styleHints()->mouseDoubleClickDistance())
{
}

XI2InputMonitor::~XI2InputMonitor()
{
    // stop() joins the reader before its display closes; the time connection is closed after it.
    stop();
    if (m_timeDisplay)
        XCloseDisplay(m_timeDisplay);
}

bool XI2InputMonitor::openTimeDisplay()
{
    if (m_timeDisplay)
        return true;
    m_timeDisplay = x11::openDisplay();
    if (!m_timeDisplay)
        return false;
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    // A 1x1 input-only window at -1,-1 that selects only property changes; it exists to receive
    // the time stamps.
    m_timeWindow = XCreateWindow(m_timeDisplay, DefaultRootWindow(m_timeDisplay), -1, -1, 1, 1, 0, 0,
        InputOnly, CopyFromParent, CWEventMask, &attributes);
    return true;
}

quint64 XI2InputMonitor::currentTime()
{
    // The server stamps a property change on a window of ours with its time now: every press
    // it handled before carries an earlier or equal time.
    if (!openTimeDisplay())
        return 0;
    const Atom stamp = x11::atom(m_timeDisplay, "_CORVELLE_TIME");
    // Appending zero bytes leaves the value as it was, but the server still sends PropertyNotify
    // with its current time.
    XChangeProperty(m_timeDisplay, m_timeWindow, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    // Blocks until that notify arrives; the request is flushed first.
    XWindowEvent(m_timeDisplay, m_timeWindow, PropertyChangeMask, &ev);
    return ev.xproperty.time;
}

InputMonitor::Frame XI2InputMonitor::frameOf(quint64 window)
{
    if (!openTimeDisplay() || window == 0)
        return {};
    const Window rootWindow = DefaultRootWindow(m_timeDisplay);
    x11::ErrorTrap trap(m_timeDisplay);
    Window top = Window(window);
    // Climbs parents to the child of the root, the top-level frame, or the window itself when
    // nothing reparents it. A failed query or a missing parent gives an empty frame; after 32
    // levels the window reached so far is used.
    for (int depth = 0; depth < 32; ++depth) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        const Status ok = XQueryTree(m_timeDisplay, top, &root, &parent, &children, &count);
        if (children)
            XFree(children);
        if (!ok || parent == None)
            return {};
        if (parent == rootWindow)
            break;
        top = parent;
    }
    XWindowAttributes frame, inner;
    int x = 0, y = 0;
    Window child = None;
    if (!XGetWindowAttributes(m_timeDisplay, top, &frame)
        || !XGetWindowAttributes(m_timeDisplay, Window(window), &inner)
        || !XTranslateCoordinates(m_timeDisplay, Window(window), rootWindow, 0, 0, &x, &y, &child)
        || trap.sync())
        return {};
    const int border = frame.border_width;
    // The outer rectangle includes the border on both sides. Example: a frame at (100,50),
    // 810x630, border 0, around a client at (105,80), 800x595, gives margins of 5, 30, 5 and 5.
    const QRect outer(frame.x, frame.y, frame.width + 2 * border, frame.height + 2 * border);
    const QRect client(x, y, inner.width, inner.height);
    return { quint64(top),
        QMargins(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
            outer.bottom() - client.bottom()) };
}

bool XI2InputMonitor::start()
{
    if (isRunning())
        return true;
    m_display = x11::openDisplay();
    if (!m_display)
        return false;
    // Asks for XInput 2.1, the version that delivers raw events to the root window. If it is
    // missing, start() fails and closes the connection.
    int event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
        || XIQueryVersion(m_display, &major, &minor) != Success) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return false;
    }
    // The reader polls this eventfd as its wake-up; stop() writes to it.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return false;
    }
    m_threshold = dragThreshold();
    // Keycodes of A, both Controls, both Shifts and the cursor keys are looked up here for
    // onKey(); a keysym without a keycode gives 0, which onKey's checks skip.
    m_keyA = x11::keycodeFor(m_display, XK_a);
    m_controlKeys = { XKeysymToKeycode(m_display, XK_Control_L), XKeysymToKeycode(m_display, XK_Control_R) };
    m_shiftKeys = { XKeysymToKeycode(m_display, XK_Shift_L), XKeysymToKeycode(m_display, XK_Shift_R) };
    m_cursorKeys.clear();
    for (const KeySym sym : { XK_Left, XK_Right, XK_Up, XK_Down, XK_Home, XK_End, XK_Prior, XK_Next })
        if (const KeyCode code = XKeysymToKeycode(m_display, sym))
            m_cursorKeys.insert(code);
    m_shiftSelecting = false;
    // Modifiers already down when we start; from here on the raw events keep track, in order,
    // so a quick Ctrl+A is judged by the state it was pressed in, not the state we read later.
    m_heldModifiers.clear();
    char keymap[32];
    // XQueryKeymap fills 256 bits, one per keycode: keycode 37, for example, is bit 5 of byte 4.
    XQueryKeymap(m_display, keymap);
    for (unsigned char code : m_controlKeys + m_shiftKeys) {
        if (code && (keymap[code / 8] & (1 << (code % 8))))
            m_heldModifiers.insert(code);
    }
    m_leftDown = false;
    // Only buttons and keys are selected to begin with; onButton adds motion while the left button
    // is down.
    select(false);
    // From here on only the reader touches the display.
    m_thread = std::thread([this] { read(); });
    return true;
}

void XI2InputMonitor::stop()
{
    if (m_thread.joinable()) {
        const quint64 one = 1;
        // Writing 1 wakes the reader's poll. An interrupted write is retried so that the join
        // below cannot hang.
        while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) { }
        m_thread.join();
        // Gestures the old thread queued but the event loop has not run yet see a different
        // generation and are dropped.
        ++m_generation;
    }
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

void XI2InputMonitor::read()
{
    // Index 0 is the X socket, index 1 the wake eventfd.
    pollfd fds[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_wake, POLLIN, 0 } };
    for (;;) {
        // Draining before every poll handles events Xlib already holds in its queue, which poll on
        // the socket would not report.
        drain();
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Any activity on the eventfd ends the thread.
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return; // the server went away; the application's own connection reports it
    }
}

void XI2InputMonitor::post(const Gesture &gesture)
{
    // The gesture and the current generation are copied into a lambda queued to this object's
    // thread, so the signals are emitted there and not on the reader.
    QMetaObject::invokeMethod(
        this,
        [this, gesture, generation = m_generation] {
            if (generation != m_generation)
                return;
            switch (gesture.kind) {
            case Gesture::Press:
                emit buttonPressed(gesture.button, gesture.pos, gesture.count, gesture.time, gesture.windows);
                break;
            case Gesture::Release:
                emit buttonReleased(gesture.button, gesture.pos, gesture.count);
                break;
            case Gesture::Drag:
                emit leftDragged(gesture.pos);
                break;
            case Gesture::SelectAll:
                emit selectAllPressed();
                break;
            case Gesture::KeyboardSelection:
                emit keyboardSelectionEnded();
                break;
            case Gesture::Key:
                emit keyPressed();
                break;
            }
        },
        Qt::QueuedConnection);
}

void XI2InputMonitor::select(bool motion)
{
    // Replaces the whole selection on the root window, so select(false) drops raw motion and keeps
    // the four button and key events. The flush sends it at once, because the reader may be
    // waiting in poll.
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

QPoint XI2InputMonitor::pointer(QList<quint64> *windows)
{
    Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    const QPoint pos(rx, ry);
    // With `windows`, collects the chain of windows under the pointer from the top level down, at
    // most 16 deep, then the client window of that top level.
    if (windows && child != None) {
        // Down the tree: a press on a tray icon lands in the icon's window inside the panel's.
        const Window top = child;
        x11::ErrorTrap trap(m_display);
        for (int depth = 0; child != None && depth < 16; ++depth) {
            windows->append(child);
            Window below = None;
            if (!XQueryPointer(m_display, child, &root, &below, &rx, &ry, &wx, &wy, &mask))
                break;
            child = below;
        }
        // Errors from windows destroyed during the walk are waited for and dropped.
        trap.sync();
        // A press on a frame's title bar or border belongs to the client window the frame holds.
        const Window client = x11::clientWindow(m_display, top);
        // The client is added only if the walk did not already pass it, so the list holds no
        // duplicates.
        if (!windows->contains(client))
            windows->append(client);
    }
    return pos;
}

void XI2InputMonitor::drain()
{
    // Replies to our own queries can pull events into Xlib's queue, so loop until it is dry.
    while (XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        XGenericEventCookie *cookie = &ev.xcookie;
        // Only XInput generic events whose data can be fetched are handled. The fields needed are
        // copied out before XFreeEventData releases that data.
        if (cookie->type != GenericEvent || cookie->extension != m_opcode
            || !XGetEventData(m_display, cookie))
            continue;
        const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
        const int type = cookie->evtype;
        const int detail = raw->detail;
        const quint64 time = raw->time;
        XFreeEventData(m_display, cookie);

        // Anything that is neither a key nor motion is a raw button press or release, the only
        // other events selected.
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
            onKey(type, static_cast<unsigned char>(detail));
        else if (type == XI_RawMotion)
            onMotion();
        else
            onButton(type, detail, time);
    }
}

void XI2InputMonitor::onKey(int type, unsigned char code)
{
    // Only the facts we need leave here; keys are neither kept nor logged.
    const auto shiftHeld = [this] {
        for (unsigned char held : std::as_const(m_heldModifiers))
            if (m_shiftKeys.contains(held))
                return true;
        return false;
    };
    // Control and Shift only update m_heldModifiers; they are never posted as Key.
    if (m_controlKeys.contains(code) || m_shiftKeys.contains(code)) {
        if (type == XI_RawKeyPress) {
            m_heldModifiers.insert(code);
        } else {
            m_heldModifiers.remove(code);
            // The selection is read once Shift is up, as a drag's on the button's release.
            if (m_shiftSelecting && !shiftHeld()) {
                m_shiftSelecting = false;
                post({ Gesture::KeyboardSelection });
            }
        }
        return;
    }
    if (type != XI_RawKeyPress)
        return;
    // Every other key press is posted as Key, before any SelectAll it also triggers.
    post({ Gesture::Key });
    if (m_cursorKeys.contains(code)) {
        // A cursor key with a Shift held opens a keyboard selection that stays open until the last
        // Shift goes up. Example: Shift+Right, Shift+Right, then releasing Shift posts
        // KeyboardSelection once.
        m_shiftSelecting = m_shiftSelecting || shiftHeld();
    } else if (m_keyA && code == m_keyA) {
        bool control = false, shift = false;
        for (unsigned char held : std::as_const(m_heldModifiers)) {
            control = control || m_controlKeys.contains(held);
            shift = shift || m_shiftKeys.contains(held);
        }
        // Modifiers are judged by the raw events in order; Ctrl+Shift+A posts only Key.
        if (control && !shift)
            post({ Gesture::SelectAll });
    }
}

void XI2InputMonitor::onMotion()
{
    // Every motion between the left press and the threshold is posted as Drag. Once the pointer is
    // m_threshold from the press point, motion is deselected and m_dragDone ignores any motion
    // still queued until the next press.
    if (!m_leftDown || m_dragDone)
        return;
    const QPoint pos = pointer();
    if (QLineF(m_pressPos, pos).length() >= m_threshold) {
        m_dragDone = true;
        select(false);
    }
    post({ Gesture::Drag, Qt::LeftButton, pos });
}

void XI2InputMonitor::onButton(int type, int detail, quint64 time)
{
    const Qt::MouseButton button = qtButton(detail);
    if (button == Qt::NoButton)
        return;
    QList<quint64> windows;
    // Windows under the pointer are gathered only for presses; a release needs just the position.
    const QPoint pos = pointer(type == XI_RawButtonPress ? &windows : nullptr);
    if (type == XI_RawButtonPress) {
        // m_clicks gives the press its click count from button, position and the server's time;
        // the release reports m_clicks.current().
        const int count = m_clicks.press(button, pos, time);
        if (button == Qt::LeftButton) {
            m_leftDown = true;
            m_dragDone = false;
            m_pressPos = pos;
            select(true);
        }
        post({ Gesture::Press, button, pos, count, time, windows });
    } else if (type == XI_RawButtonRelease) {
        if (button == Qt::LeftButton && m_leftDown) {
            m_leftDown = false;
            // Motion may already be off if the threshold was crossed during the drag.
            if (m_motionSelected)
                select(false);
            // A warped pointer moves without motion events: judge the whole gesture too.
            if (!m_dragDone && QLineF(m_pressPos, pos).length() >= m_threshold)
                post({ Gesture::Drag, Qt::LeftButton, pos });
        }
        // Every release of a known button is posted, left or not, with the count of the current
        // click sequence.
        post({ Gesture::Release, button, pos, m_clicks.current() });
    }
}
