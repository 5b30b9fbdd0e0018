/*
 * Helpers over Xlib for the rest of the platform code: trapping protocol errors, reading window
 * properties, finding the client window above or below a given window, telling whether two windows
 * belong to one client or process, and mapping keysyms and Num Lock to the keyboard. One
 * process-wide error handler, `recordError`, is installed by `openDisplay` and again by each
 * `ErrorTrap`, and keeps per-display counters under one mutex. Traps nest: the outermost one
 * clears the display's first error, `sync` flushes and reports it, and the destructor flushes
 * again before leaving. Most readers below run their requests inside such a trap, so a window that
 * vanished yields an empty or None result instead of a failure.
 */
#include "platform/linux/x11support.h"
#include <QHash>
#include <QMutex>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>

namespace x11 {

namespace {
// The handler is process-wide and the clipboard owner runs on a thread of its own.
Q_CONSTINIT QBasicMutex g_errorsLock;
// The first error code seen on each display since its outermost open trap began; 0 means none so
// far.
QHash<Display *, int> g_firstError;
// How many traps are open on each display; errors count only while this is above 0.
QHash<Display *, int> g_trapDepth;

int recordError(Display *display, XErrorEvent *event)
{
    const QMutexLocker lock(&g_errorsLock);
    // Only the first error is kept, and an inner trap does not clear it: if an outer trap saw
    // BadWindow and an inner one then opens, the inner trap's `sync` also returns BadWindow.
    if (g_trapDepth.value(display) > 0 && g_firstError.value(display) == 0)
        g_firstError.insert(display, event->error_code);
    // Outside a trap an error means a window vanished under us; nothing to do about it.
    return 0;
}

QByteArray property(Display *d, Window w, Atom prop, Atom type, int *format, unsigned long *count)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    ErrorTrap trap(d);
    const int status
        = XGetWindowProperty(d, w, prop, 0, 1024, False, type, &actualType, &actualFormat, &n, &after, &data);
    trap.sync();
    QByteArray out;
    // An absent property comes back with type None and gives an empty array, leaving `format` and
    // `count` unwritten, so callers start their count at 0.
    if (status == Success && data && actualType != None) {
        // Xlib hands format-32 data back as longs, so three atoms take 24 bytes on a 64-bit
        // system; formats 8 and 16 take 1 and 2 bytes per item.
        const int unit = actualFormat == 32 ? int(sizeof(long)) : actualFormat / 8;
        out = QByteArray(reinterpret_cast<const char *>(data), int(n) * unit);
        if (format)
            *format = actualFormat;
        if (count)
            *count = n;
    }
    if (data)
        XFree(data);
    return out;
}

bool hasWmState(Display *d, Window w)
{
    return !property(d, w, atom(d, "WM_STATE"), AnyPropertyType, nullptr, nullptr).isEmpty();
}

Window searchClient(Display *d, Window w, int depth)
{
    // The descent stops below eight levels, so a deep or odd tree ends the search with None.
    if (depth > 8)
        return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned int n = 0;
    ErrorTrap trap(d);
    if (!XQueryTree(d, w, &root, &parent, &children, &n) || trap.sync()) {
        if (children)
            XFree(children);
        return None;
    }
    Window found = None;
    // XQueryTree lists children from the bottom of the stack up, so this goes from the top down,
    // and it checks a whole level before descending into any child.
    for (unsigned int i = n; i-- > 0 && !found;) {
        if (hasWmState(d, children[i]))
            found = children[i];
    }
    for (unsigned int i = n; i-- > 0 && !found;)
        found = searchClient(d, children[i], depth + 1);
    if (children)
        XFree(children);
    return found;
}
} // namespace

Display *openDisplay()
{
    Display *d = XOpenDisplay(nullptr);
    if (d)
        XSetErrorHandler(recordError);
    return d;
}

ErrorTrap::ErrorTrap(Display *display)
    : m_display(display)
{
    // Another library in the process may have replaced the handler since we opened.
    XSetErrorHandler(recordError);
    const QMutexLocker lock(&g_errorsLock);
    // Only the outermost trap clears the recorded error, which lets nested traps share it.
    if (g_trapDepth[display]++ == 0)
        g_firstError.insert(display, 0);
}

ErrorTrap::~ErrorTrap()
{
    // The flush makes errors from requests made in the trap's scope arrive while the depth still
    // counts them.
    XSync(m_display, False);
    const QMutexLocker lock(&g_errorsLock);
    --g_trapDepth[m_display];
}

int ErrorTrap::sync()
{
    XSync(m_display, False);
    const QMutexLocker lock(&g_errorsLock);
    return g_firstError.value(m_display);
}

Atom atom(Display *display, const char *name)
{
    return XInternAtom(display, name, False);
}

Window activeWindow(Display *d, bool propertyOnly)
{
    unsigned long n = 0;
    const QByteArray data
        = property(d, DefaultRootWindow(d), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, nullptr, &n);
    if (n >= 1) {
        // The first item of _NET_ACTIVE_WINDOW, read as a long as Xlib stores format-32 data.
        const Window w = Window(*reinterpret_cast<const long *>(data.constData()));
        if (w != None)
            return w;
    }
    if (propertyOnly)
        return None;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // A focus of PointerRoot names no window, so it gives None like no focus at all.
    if (focus == None || focus == PointerRoot)
        return None;
    return clientAncestor(d, focus);
}

bool sameClient(Display *d, Window a, Window b)
{
    // Every client's range has the same size; ours tells which bits number the ids within one
    // (Xlib keeps the mask in a field it does not name in its public header).
    const XID mask = reinterpret_cast<_XPrivDisplay>(d)->private4;
    // For example, with a mask of 0x1fffff the ids 0x3a00005 and 0x3a00123 share the base
    // 0x3a00000 and count as one client.
    return a != None && b != None && (a & ~mask) == (b & ~mask);
}

qint64 clientPid(Display *d, Window w)
{
    if (w == None)
        return 0;
    int event = 0, error = 0;
    if (!XResQueryExtension(d, &event, &error))
        return 0;
    XResClientIdSpec spec { w, XRES_CLIENT_ID_PID_MASK };
    long count = 0;
    XResClientIdValue *values = nullptr;
    qint64 pid = 0;
    ErrorTrap trap(d);
    if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success && !trap.sync()) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
                pid = XResGetClientPid(&values[i]);
        }
    }
    if (values)
        XResClientIdsDestroy(count, values);
    // Any pid that is not positive is reported as 0, the same as no answer.
    return pid > 0 ? pid : 0;
}

bool sameApplication(Display *d, Window owner, Window window)
{
    if (sameClient(d, owner, window))
        return true;
    const qint64 ownerPid = clientPid(d, owner);
    // Without a pid for the owner from XRes there is nothing to compare, so the answer is no.
    if (ownerPid <= 0)
        return false;
    qint64 windowPid = clientPid(d, window);
    if (windowPid <= 0) {
        // The window's own client may give no pid through XRes; its _NET_WM_PID property is used
        // instead.
        if (const std::optional<WindowInfo> info = describe(d, window))
            windowPid = info->pid;
    }
    return windowPid == ownerPid;
}

bool hasState(Display *d, Window w, const char *state)
{
    unsigned long n = 0;
    const QByteArray data = property(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM, nullptr, &n);
    const Atom wanted = atom(d, state);
    const auto *atoms = reinterpret_cast<const long *>(data.constData());
    for (unsigned long i = 0; i < n; ++i) {
        if (Atom(atoms[i]) == wanted)
            return true;
    }
    return false;
}

Window clientWindow(Display *d, Window w)
{
    if (hasWmState(d, w))
        return w;
    const Window found = searchClient(d, w, 0);
    // With no WM_STATE window below, the window itself is returned.
    return found ? found : w;
}

Window clientAncestor(Display *d, Window w)
{
    const Window rootWindow = DefaultRootWindow(d);
    Window last = w;
    // The climb is bounded at 32 steps and stops at the root; a failed query returns None.
    for (int i = 0; i < 32 && w != None && w != rootWindow; ++i) {
        if (hasWmState(d, w))
            return w;
        Window root = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        ErrorTrap trap(d);
        const bool ok = XQueryTree(d, w, &root, &parent, &children, &n) && !trap.sync();
        if (children)
            XFree(children);
        if (!ok)
            return None;
        last = w;
        w = parent;
    }
    // No window manager: the top-level child of the root is the client.
    return last;
}

std::optional<WindowInfo> describe(Display *d, Window w)
{
    if (w == None)
        return std::nullopt;
    XWindowAttributes attributes;
    {
        ErrorTrap trap(d);
        const Status ok = XGetWindowAttributes(d, w, &attributes);
        if (trap.sync() || !ok)
            return std::nullopt;
    }
    WindowInfo info;
    info.id = w;
    unsigned long n = 0;
    const QByteArray pid = property(d, w, atom(d, "_NET_WM_PID"), XA_CARDINAL, nullptr, &n);
    // The pid stays at its default when the window has no _NET_WM_PID.
    if (n >= 1)
        info.pid = qint64(*reinterpret_cast<const long *>(pid.constData()));
    XClassHint hint { nullptr, nullptr };
    ErrorTrap trap(d);
    if (XGetClassHint(d, w, &hint) && !trap.sync()) {
        info.instance = QString::fromLocal8Bit(hint.res_name);
        info.appId = QString::fromLocal8Bit(hint.res_class);
    }
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return info;
}

KeyCode keycodeFor(Display *d, KeySym keysym)
{
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    // The unshifted level is tried on every keycode before any shifted one, so a keysym on level 0
    // of one key wins over level 1 of another.
    for (int code = minCode; code <= maxCode; ++code) {
        if (XkbKeycodeToKeysym(d, KeyCode(code), 0, 0) == keysym)
            return KeyCode(code);
    }
    // Upper-case letters and shifted symbols sit on level 1.
    for (int code = minCode; code <= maxCode; ++code) {
        if (XkbKeycodeToKeysym(d, KeyCode(code), 0, 1) == keysym)
            return KeyCode(code);
    }
    // Returns 0 when no key produces the keysym; X keycodes start at 8, so 0 names no key.
    return 0;
}

unsigned int numLockMask(Display *d)
{
    const KeyCode numLock = XKeysymToKeycode(d, XK_Num_Lock);
    unsigned int mask = 0;
    XModifierKeymap *map = XGetModifierMapping(d);
    if (!map)
        return Mod2Mask;
    for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            // If Num Lock sits under several modifiers, the last of them wins; a missing map or an
            // unmapped Num Lock falls back to Mod2Mask.
            if (numLock && map->modifiermap[mod * map->max_keypermod + k] == numLock)
                mask = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

} // namespace x11
