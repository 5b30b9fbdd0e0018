#include "platform/linux/xgrabshortcuts.h"
#include <QSocketNotifier>

#include "platform/linux/x11support.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>


XGrabShortcuts::XGrabShortcuts(QObject *parent) : GlobalShortcuts(parent), m_display(x11::openDisplay())
{
    if (!m_display)
        return;
    // Held keys then repeat as presses without releases, which we can tell from a new press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    m_detectableRepeat = supported;
    const unsigned int numLock = x11::numLockMask(m_display);
    m_lockMasks[0] = 0;
    m_lockMasks[1] = LockMask;
    m_lockMasks[2] = numLock;
    m_lockMasks[3] = LockMask | numLock;
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XGrabShortcuts::drain);
}

XGrabShortcuts::~XGrabShortcuts()
{
    m_notifier.reset();
    if (m_display) {
        for (const Grab &g : std::as_const(m_grabs))
            grab(g, false);
        XCloseDisplay(m_display);
    }
}

unsigned long XGrabShortcuts::keysymFor(Qt::Key key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space: return XK_space;
    case Qt::Key_Return: return XK_Return;
    case Qt::Key_Enter: return XK_KP_Enter;
    case Qt::Key_Tab: return XK_Tab;
    case Qt::Key_Escape: return XK_Escape;
    case Qt::Key_Backspace: return XK_BackSpace;
    case Qt::Key_Insert: return XK_Insert;
    case Qt::Key_Delete: return XK_Delete;
    case Qt::Key_Home: return XK_Home;
    case Qt::Key_End: return XK_End;
    case Qt::Key_PageUp: return XK_Prior;
    case Qt::Key_PageDown: return XK_Next;
    case Qt::Key_Left: return XK_Left;
    case Qt::Key_Right: return XK_Right;
    case Qt::Key_Up: return XK_Up;
    case Qt::Key_Down: return XK_Down;
    case Qt::Key_Minus: return XK_minus;
    case Qt::Key_Equal: return XK_equal;
    case Qt::Key_Comma: return XK_comma;
    case Qt::Key_Period: return XK_period;
    case Qt::Key_Slash: return XK_slash;
    case Qt::Key_Backslash: return XK_backslash;
    case Qt::Key_Semicolon: return XK_semicolon;
    case Qt::Key_Apostrophe: return XK_apostrophe;
    case Qt::Key_BracketLeft: return XK_bracketleft;
    case Qt::Key_BracketRight: return XK_bracketright;
    case Qt::Key_QuoteLeft: return XK_grave;
    default: return 0;
    }
}

void XGrabShortcuts::grab(const Grab &g, bool on)
{
    const Window root = DefaultRootWindow(m_display);
    for (unsigned int lock : m_lockMasks) {
        if (on)
            XGrabKey(m_display, g.keycode, g.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        else
            XUngrabKey(m_display, g.keycode, g.modifiers | lock, root);
    }
}

ShortcutStatus XGrabShortcuts::bind(const QString &name, QKeyCombination keys)
{
    unbind(name);
    if (!m_display)
        return ShortcutStatus::Unsupported;
    const unsigned long sym = keysymFor(keys.key());
    Grab g;
    g.keycode = sym ? x11::keycodeFor(m_display, sym) : 0;
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    if (mods & Qt::ShiftModifier)
        g.modifiers |= ShiftMask;
    if (mods & Qt::ControlModifier)
        g.modifiers |= ControlMask;
    if (mods & Qt::AltModifier)
        g.modifiers |= Mod1Mask;
    if (mods & Qt::MetaModifier)
        g.modifiers |= Mod4Mask;
    if (!g.keycode)
        return ShortcutStatus::Unsupported;
    for (const Grab &other : std::as_const(m_grabs)) {
        if (other.keycode == g.keycode && other.modifiers == g.modifiers)
            return ShortcutStatus::Taken;
    }
    x11::ErrorTrap trap(m_display);
    grab(g, true);
    if (trap.sync()) {
        // BadAccess: another client holds (some variant of) the combination. Drop whatever
        // variants we did get, so the name is cleanly unbound.
        grab(g, false);
        trap.sync();
        return ShortcutStatus::Taken;
    }
    m_grabs.insert(name, g);
    return ShortcutStatus::Registered;
}

void XGrabShortcuts::unbind(const QString &name)
{
    const auto it = m_grabs.find(name);
    if (it == m_grabs.end())
        return;
    if (m_display) {
        x11::ErrorTrap trap(m_display);
        grab(*it, false);
    }
    m_down.remove(it->keycode);
    m_grabs.erase(it);
}

void XGrabShortcuts::drain()
{
    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.type == KeyRelease) {
            // Without detectable repeat a held key sends release+press pairs with one timestamp.
            if (!m_detectableRepeat && XEventsQueued(m_display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(m_display, &next);
                if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
                    XNextEvent(m_display, &next);
                    continue;
                }
            }
            m_down.remove(ev.xkey.keycode);
            continue;
        }
        if (ev.type != KeyPress)
            continue;
        const unsigned char code = ev.xkey.keycode;
        if (m_down.contains(code))
            continue; // auto-repeat of a key that is still held
        for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
            if (it->keycode == code && (ev.xkey.state & relevant) == it->modifiers) {
                m_down.insert(code);
                emit activated(it.key());
                break;
            }
        }
    }
}
