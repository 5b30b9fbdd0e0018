#include "platform/linux/x11panelwindow.h"

#include "log/console.h"

#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>

#include <poll.h>

// Xlib's macros (Bool, None, ...) after every Qt header.
#include "platform/linux/x11support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

constexpr LogTag x11PanelWindowLog { "X11PanelWindow", lcPlatform };

namespace x11 {

namespace {

bool g_unmanagedPanels = false;

// Our own connection, flushed before Qt maps the window on its connection.
Display *display()
{
    static Display *const d = openDisplay();
    return d;
}

// Which of `wanted` the window's _NET_WM_STATE lacks.
QList<Atom> missingStates(Display *d, Window window, QList<Atom> wanted)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(
            d, window, atom(d, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        const auto *present = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < count; ++i)
            wanted.removeAll(present[i]);
    }
    if (data)
        XFree(data);
    return wanted;
}

void addSkipStates(Window window)
{
    Display *d = display();
    if (!d)
        return;
    ErrorTrap trap(d);
    const QList<Atom> wanted = missingStates(
        d, window, { atom(d, "_NET_WM_STATE_SKIP_TASKBAR"), atom(d, "_NET_WM_STATE_SKIP_PAGER") });
    if (!wanted.isEmpty())
        XChangeProperty(d, window, atom(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeAppend,
            reinterpret_cast<const unsigned char *>(wanted.constData()), int(wanted.size()));
    trap.sync();
}

// The longest a showing waits for the window manager to let go of the last one. It waits only
// where the manager has a withdrawal still to do, which it does before it takes the new showing
// anyway; the ceiling is for a manager that never does it.
constexpr int kWithdrawalCeilingMs = 500;

// What our connection saw the window manager do last to WM_STATE since each window's last showing.
enum class Seen { nothing, taken, released };
QHash<Window, Seen> g_seen;

// A window of ours the manager never sees mapped, one for each question: its answer on it tells
// that it has handled everything it was sent before. A new one each time, so that a late answer
// to an earlier question is not taken for the answer to this one.
Window g_probe = None;
bool g_probeAnswered = false;
// Probes whose wait ran out: dropped once the manager answers them.
QList<Window> g_lateProbes;

bool letGo(Display *d, Window window);

// The states each shown window must hold while the manager has it, and how often this showing
// asked for them again.
struct Showing
{
    QList<Atom> states;
    int asked = 0;
};
QHash<Window, Showing> g_showing;
// A manager that ignores the question is asked no more than this, not once per change.
constexpr int kMaxAsks = 4;

// A manager that takes a showing while it still has a withdrawal of the last one to finish (a
// busy machine can put any time between the two) may take it with the states the withdrawal
// dropped, however long a showing waits. So once it has the window, any state missing is asked
// for again as a client asks a manager for a state of a mapped window (EWMH _NET_WM_STATE).
void askForMissingStates(Display *d, Window window)
{
    const auto showing = g_showing.find(window);
    if (showing == g_showing.end() || g_seen.value(window) != Seen::taken || letGo(d, window))
        return;
    const QList<Atom> missing = missingStates(d, window, showing->states);
    if (missing.isEmpty() || showing->asked >= kMaxAsks)
        return;
    ++showing->asked;
    x11PanelWindowLog.debug(
        QStringLiteral("Window 0x%1 taken by the window manager without %2 of its states: "
                       "asking for them again")
            .arg(window, 0, 16)
            .arg(missing.size()));
    for (qsizetype i = 0; i < missing.size(); i += 2) {
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = atom(d, "_NET_WM_STATE");
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
        message.xclient.data.l[1] = long(missing.at(i));
        message.xclient.data.l[2] = i + 1 < missing.size() ? long(missing.at(i + 1)) : 0;
        message.xclient.data.l[3] = 1; // from an application
        XSendEvent(
            d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    }
    XFlush(d);
}

void readEvents(Display *d)
{
    const Atom wmState = atom(d, "WM_STATE");
    const Atom netWmState = atom(d, "_NET_WM_STATE");
    const Atom frameExtents = atom(d, "_NET_FRAME_EXTENTS");
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != PropertyNotify)
            continue;
        const XPropertyEvent &property = event.xproperty;
        if (property.atom == frameExtents && property.state == PropertyNewValue) {
            if (property.window == g_probe) {
                g_probeAnswered = true;
                continue;
            }
            if (g_lateProbes.removeOne(property.window)) {
                XDestroyWindow(d, property.window);
                continue;
            }
        }
        const auto found = g_seen.find(property.window);
        if (property.atom == wmState && found != g_seen.end())
            *found = property.state == PropertyNewValue ? Seen::taken : Seen::released;
        // Each time the manager takes the window, and each time its states change while it
        // has it: what the manager holds then is what a taskbar shows.
        if ((property.atom == wmState && property.state == PropertyNewValue) || property.atom == netWmState) {
            ErrorTrap trap(d);
            askForMissingStates(d, property.window);
            trap.sync();
        }
    }
}

// Reads our connection's events as they come, not only when a showing looks: the manager may
// take a showing long after it was mapped.
void watchEvents(Display *d)
{
    static QSocketNotifier *const notifier = [d] {
        auto *n = new QSocketNotifier(ConnectionNumber(d), QSocketNotifier::Read, qGuiApp);
        QObject::connect(n, &QSocketNotifier::activated, n, [d] { readEvents(d); });
        return n;
    }();
    Q_UNUSED(notifier);
}

// Whether WM_STATE, read now, says the manager let go: absent, or Withdrawn.
bool letGo(Display *d, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const Atom wmState = atom(d, "WM_STATE");
    bool held = false;
    if (XGetWindowProperty(d, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32 && count > 0)
        held = reinterpret_cast<const long *>(data)[0] != WithdrawnState;
    if (data)
        XFree(data);
    return !held;
}

// Asks the manager for an answer it gives in its turn, after everything sent to it before:
// _NET_REQUEST_FRAME_EXTENTS, which it answers on the probe. False where it gives none, or
// none runs.
bool askManagerToAnswer(Display *d)
{
    const Window root = DefaultRootWindow(d);
    const QByteArray selection = "WM_S" + QByteArray::number(DefaultScreen(d));
    if (XGetSelectionOwner(d, atom(d, selection.constData())) == None)
        return false;
    const Atom request = atom(d, "_NET_REQUEST_FRAME_EXTENTS");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool supported = false;
    if (XGetWindowProperty(d, root, atom(d, "_NET_SUPPORTED"), 0, 4096, False, XA_ATOM, &type, &format,
            &count, &after, &data)
            == Success
        && data && format == 32) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        supported = std::find(atoms, atoms + count, request) != atoms + count;
    }
    if (data)
        XFree(data);
    if (!supported)
        return false;
    if (g_probe != None && !g_probeAnswered)
        g_lateProbes.append(g_probe);
    else if (g_probe != None)
        XDestroyWindow(d, g_probe);
    g_probe = XCreateSimpleWindow(d, root, -100, -100, 1, 1, 0, 0, 0);
    XSelectInput(d, g_probe, PropertyChangeMask);
    // Qt's own requests (the last unmap, its notice to the manager) go first.
    if (auto *x11App = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        free(xcb_get_input_focus_reply(
            x11App->connection(), xcb_get_input_focus(x11App->connection()), nullptr));
    g_probeAnswered = false;
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = g_probe;
    message.xclient.message_type = request;
    message.xclient.format = 32;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(d);
    return true;
}

// Hiding a window withdraws it, and the window manager completes the withdrawal in its own time:
// it drops the window's _NET_WM_STATE then, and WM_STATE last. A window mapped again before that
// loses the states set for its new showing, the skip states and Qt's own (ICCCM 4.1.4: wait for
// WM_STATE to change before re-using a withdrawn window). So a showing that follows a hide waits,
// on our connection, until the manager has let go of the last showing.
class Withdrawal
{
public:
    ~Withdrawal() { g_seen.remove(m_window); }

    // At each showing, before the window's states are set and it is mapped.
    void beforeShowing(Display *d, Window window)
    {
        if (window != m_window) {
            // A new native window: watched from its first map on.
            g_seen.remove(m_window);
            m_window = window;
            m_hidden = false;
            XSelectInput(d, window, PropertyChangeMask);
        } else if (m_hidden) {
            waitUntilReleased(d);
        }
        m_hidden = false;
        g_seen.insert(window, Seen::nothing);
    }
    void hidden() { m_hidden = true; }

private:
    enum class Asked { no, yes, cannot };

    bool released(Display *d)
    {
        readEvents(d);
        switch (g_seen.value(m_window)) {
        case Seen::released:
            return true;
        case Seen::taken:
            // Taken since the showing, and hidden since: WM_STATE only goes on to the
            // withdrawal now, so a read after the event tells where it is. Some managers mark
            // the withdrawal with WithdrawnState instead of deleting the property.
            if (!letGo(d, m_window))
                return false;
            // The withdrawal's own events came in before the read's reply: read them now, or
            // they would count for the next showing.
            readEvents(d);
            return true;
        case Seen::nothing:
            break;
        }
        // Not taken since the last showing, as far as our connection has heard: hidden the
        // moment it was shown. A manager takes that showing and withdraws it, or drops it, as
        // it finds; once it has answered a question asked after the hide, our connection has
        // every WM_STATE change it made before, and none means it dropped it.
        if (m_asked == Asked::no)
            m_asked = askManagerToAnswer(d) ? Asked::yes : Asked::cannot;
        return m_asked == Asked::cannot || g_probeAnswered;
    }

    void waitUntilReleased(Display *d)
    {
        const QDeadlineTimer deadline(kWithdrawalCeilingMs);
        m_asked = Asked::no;
        bool done = released(d);
        while (!done && !deadline.hasExpired()) {
            // A round trip may have read events in with its reply: those need no waiting.
            if (XEventsQueued(d, QueuedAlready) == 0) {
                pollfd fd { ConnectionNumber(d), POLLIN, 0 };
                poll(&fd, 1, int(qMax<qint64>(1, deadline.remainingTime())));
            }
            done = released(d);
        }
        if (done)
            return;
        x11PanelWindowLog.debug(QStringLiteral("Window 0x%1 shown before the window manager let go of its "
                                               "last showing: it did not within %2 ms")
                                    .arg(m_window, 0, 16)
                                    .arg(kWithdrawalCeilingMs));
    }

    Window m_window = None;
    bool m_hidden = false;
    Asked m_asked = Asked::no;
};

class SkipTaskbarFilter : public QObject
{
public:
    using QObject::QObject;
    ~SkipTaskbarFilter() override { g_showing.remove(m_shown); }
    // Show comes after the native window is made and before it is mapped; Hide once it is
    // unmapped.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = static_cast<QWindow *>(watched);
        if (event->type() == QEvent::Show) {
            const auto id = Window(window->winId());
            Display *d = display();
            if (d && !(window->flags() & Qt::X11BypassWindowManagerHint)) {
                m_withdrawal.beforeShowing(d, id);
                g_showing.remove(m_shown);
                m_shown = id;
                Showing showing { { atom(d, "_NET_WM_STATE_SKIP_TASKBAR"),
                    atom(d, "_NET_WM_STATE_SKIP_PAGER") } };
                // The state Qt sets for the flag.
                if (window->flags() & Qt::WindowStaysOnTopHint)
                    showing.states.append(atom(d, "_NET_WM_STATE_ABOVE"));
                g_showing.insert(id, showing);
                watchEvents(d);
            }
            addSkipStates(id);
            // Events the round trips above read in wait for no new data on the connection.
            if (d)
                readEvents(d);
        } else if (event->type() == QEvent::Hide) {
            m_withdrawal.hidden();
            g_showing.remove(m_shown);
        }
        return false;
    }

private:
    Withdrawal m_withdrawal;
    Window m_shown = None;
};

} // namespace

void keepOutOfTaskbar(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->installEventFilter(new SkipTaskbarFilter(window));
}

} // namespace x11

namespace x11 {

void setUnmanagedPanels(bool unmanaged)
{
    g_unmanagedPanels = unmanaged;
}

Qt::WindowFlags panelFlags(Qt::WindowFlags flags)
{
    return g_unmanagedPanels ? flags | Qt::X11BypassWindowManagerHint : flags;
}

} // namespace x11
