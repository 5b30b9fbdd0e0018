/*
 * Answers the Workspace questions through EWMH properties and plain Xlib calls on a connection
 * that display() opens on first use and the destructor closes. Every query checks that connection
 * first and gives an empty answer without X, except hasCompositor(), which then says true.
 * activate() checks that the window still belongs to the same application, asks the window manager
 * (or, without one, the server) to focus it, then polls activeWindow() through the Clock until the
 * window is active or ActivationWaitMs runs out. URLs go to xdg-open, and the geometry comes from
 * Qt's primary screen.
 */
#include "platform/linux/x11workspace.h"
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include "platform/clock.h"
#include "platform/linux/x11panelwindow.h"
#include "platform/linux/x11support.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;

X11Workspace::X11Workspace(Clock &clock)
    : m_clock(clock)
{
}

X11Workspace::~X11Workspace()
{
    // m_display stays null if the display was never asked for or could not be opened, so there is
    // nothing to close then.
    if (m_display)
        XCloseDisplay(m_display);
}

// Opened at the first question, not at start: the tray needs none of it.
Display *X11Workspace::display()
{
    // m_opened records the attempt, not its success, so a failed open is not retried on every
    // call; display() then keeps returning null.
    if (!m_opened) {
        m_opened = true;
        m_display = x11::openDisplay();
    }
    return m_display;
}

std::optional<WindowInfo> X11Workspace::activeWindow()
{
    if (!display())
        return std::nullopt;
    return x11::describe(display(), x11::activeWindow(display(), m_windowManagerOnly));
}

std::optional<quint64> X11Workspace::fullScreenActiveWindow()
{
    if (!display())
        return std::nullopt;
    // None covers both no active window and a failed lookup; only a window whose _NET_WM_STATE
    // lists fullscreen yields its id.
    const Window active = x11::activeWindow(display(), m_windowManagerOnly);
    if (active == None || !x11::hasState(display(), active, "_NET_WM_STATE_FULLSCREEN"))
        return std::nullopt;
    return quint64(active);
}

bool X11Workspace::hasCompositor()
{
    if (!display())
        return true;
    // The compositing manager of a screen owns the selection _NET_WM_CM_S<screen>.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display()));
    // Example: on screen 0 the selection asked about is _NET_WM_CM_S0; any owner at all counts as
    // a compositor.
    return XGetSelectionOwner(display(), x11::atom(display(), name.constData())) != None;
}

Qt::WindowFlags X11Workspace::panelFlags(Qt::WindowFlags flags)
{
    return x11::panelFlags(flags);
}

void X11Workspace::keepOutOfTaskbar(QWindow *window)
{
    x11::keepOutOfTaskbar(window);
}

std::optional<WindowHit> X11Workspace::windowAt(QPoint pos)
{
    if (!display())
        return std::nullopt;
    const Window root = DefaultRootWindow(display());
    Window child = None;
    int x = 0, y = 0;
    {
        x11::ErrorTrap trap(display());
        // Translating from the root to itself leaves in `child` the top-level window under the
        // point, which is a frame when a window manager reparents; None means the bare root.
        XTranslateCoordinates(display(), root, root, pos.x(), pos.y(), &x, &y, &child);
        // This trap covers only the translation; an error or an empty point gives no hit.
        if (trap.sync() || child == None)
            return std::nullopt;
    }
    // A frame is replaced by the client window it holds; a window without one stays as it is, and
    // then no decoration test is made.
    const Window client = x11::clientWindow(display(), child);
    auto info = x11::describe(display(), client);
    if (!info)
        return std::nullopt;
    WindowHit hit { *info, false };
    // Coordinates relative to the client that fall outside 0..width-1 or 0..height-1 lie on the
    // frame. Example: a click that translates to x = -3 on a client 800 wide is on the left
    // border. If any call fails, onDecoration stays false.
    if (client != child) {
        XWindowAttributes a;
        Window dummy = None;
        x11::ErrorTrap trap(display());
        if (XGetWindowAttributes(display(), client, &a)
            && XTranslateCoordinates(display(), root, client, pos.x(), pos.y(), &x, &y, &dummy)
            && !trap.sync())
            hit.onDecoration = x < 0 || y < 0 || x >= a.width || y >= a.height;
    }
    return hit;
}

bool X11Workspace::windowExists(quint64 id)
{
    // Id 0 is never a window.
    if (!display() || !id)
        return false;
    XWindowAttributes a;
    x11::ErrorTrap trap(display());
    // A destroyed window makes the call fail with BadWindow, which the trap collects; the window
    // counts as existing only when both the status and the trap are clean.
    const Status ok = XGetWindowAttributes(display(), Window(id), &a);
    // An iconified window still exists: the window manager maps it again on activation.
    return !trap.sync() && ok;
}

bool X11Workspace::hasWindowManager()
{
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    x11::ErrorTrap trap(display());
    // An EWMH window manager puts one window id in the root's _NET_SUPPORTING_WM_CHECK, so reading
    // one item is enough.
    XGetWindowProperty(display(), DefaultRootWindow(display()),
        x11::atom(display(), "_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
        &data);
    // Exactly one item must come back; the buffer is freed whether or not it counts.
    const bool present = !trap.sync() && data && n == 1;
    if (data)
        XFree(data);
    return present;
}

QCoro::Task<bool> X11Workspace::activate(WindowInfo window)
{
    // windowExists() is false without a display, so past this check display() is non-null.
    if (!windowExists(window.id))
        co_return false;
    const Window w = Window(window.id);
    // Window ids are reused once their client is gone: make sure it is still the same
    // application's window before handing it the keyboard.
    const auto now = x11::describe(display(), w);
    // A pid of 0 or an empty appId in `window` is not compared; only the fields that were known
    // when the window was captured must still match.
    if (!now || (window.pid && now->pid != window.pid)
        || (!window.appId.isEmpty() && now->appId != window.appId))
        co_return false;
    // With a window manager, the request goes as a _NET_ACTIVE_WINDOW client message to the root,
    // where the manager receives it through the substructure masks. Without one, the window is
    // raised and focused directly, and the trap collects the errors if the window is gone.
    if (hasWindowManager()) {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = x11::atom(display(), "_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // source: a pager, which window managers obey without focus-stealing checks
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display(), DefaultRootWindow(display()), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        x11::ErrorTrap trap(display());
        XRaiseWindow(display(), w);
        XSetInputFocus(display(), w, RevertToParent, CurrentTime);
    }
    // Neither path waits for a reply, so this flush puts the request on the wire before polling
    // starts.
    XFlush(display());
    // Polls every 20 ms. With ActivationWaitMs at 2000 that is up to 101 checks, the last at
    // waited == 2000, before giving up.
    for (int waited = 0;; waited += 20) {
        const auto active = activeWindow();
        if (active && active->id == window.id)
            co_return true;
        if (waited >= ActivationWaitMs)
            co_return false;
        co_await m_clock.sleep(20ms);
    }
}

bool X11Workspace::openUrl(const QUrl &url)
{
    if (!isOpenableUrl(url))
        return false;
    // findExecutable looks xdg-open up on PATH; without it the URL is refused instead of being
    // started.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty())
        return false;
    // Fixed argument list, no shell: the URL is one argument and can never become an option.
    return QProcess::startDetached(program, { url.toString(QUrl::FullyEncoded) });
}

QRect X11Workspace::availableGeometry()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the result is an empty rectangle.
    return screen ? screen->availableGeometry() : QRect();
}
