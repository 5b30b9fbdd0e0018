/*
 * Implements global shortcuts as passive key grabs on the root window of a separate X connection,
 * whose socket a QSocketNotifier watches. bind() turns a Qt key combination into a keycode and an
 * X modifier mask through resolve() and keysymFor(), and refuses combinations that are already
 * grabbed here or by another client. Each combination is grabbed four times, once per Caps
 * Lock/Num Lock combination, so lock state never hides it. drain() reads the key events, filters
 * auto-repeat with the m_down set and emits activated() with the bound name; unbind() and the
 * destructor release the same four variants.
 */
#include "platform/linux/xgrabshortcuts.h"
#include <QSocketNotifier>

#include "platform/linux/x11support.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

XGrabShortcuts::XGrabShortcuts(QObject *parent)
    : GlobalShortcuts(parent)
    , m_display(x11::openDisplay())
{
    // Without X, m_display stays null: no notifier is made and bind() reports Unsupported.
    if (!m_display)
        return;
    // Held keys then repeat as presses without releases, which we can tell from a new press.
    Bool supported = False;
    // `supported` reports whether the server honoured the request; drain() uses m_detectableRepeat
    // to choose how it filters repeats.
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    m_detectableRepeat = supported;
    const unsigned int numLock = x11::numLockMask(m_display);
    // The four masks are every on/off combination of Caps Lock and Num Lock; grab() ORs each one
    // onto the shortcut's modifiers.
    m_lockMasks[0] = 0;
    m_lockMasks[1] = LockMask;
    m_lockMasks[2] = numLock;
    m_lockMasks[3] = LockMask | numLock;
    // The notifier fires when the X socket is readable and so drives drain() from Qt's event loop.
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XGrabShortcuts::drain);
}

XGrabShortcuts::~XGrabShortcuts()
{
    // The notifier watches the connection's socket, so it is removed before that socket closes.
    m_notifier.reset();
    if (m_display) {
        // Every grab still held is released before the connection closes.
        for (const Grab &g : std::as_const(m_grabs))
            grab(g, false);
        XCloseDisplay(m_display);
    }
}

namespace {

struct NamedKey
{
    Qt::Key key;
    KeySym sym;
};

// Keys outside Latin-1 and F1..F35, matched both ways by keyFor and keysymFor; Key_Enter maps to
// the keypad's Enter.
constexpr NamedKey kNamedKeys[] = {
    { Qt::Key_Return, XK_Return },
    { Qt::Key_Enter, XK_KP_Enter },
    { Qt::Key_Tab, XK_Tab },
    { Qt::Key_Escape, XK_Escape },
    { Qt::Key_Backspace, XK_BackSpace },
    { Qt::Key_Insert, XK_Insert },
    { Qt::Key_Delete, XK_Delete },
    { Qt::Key_Home, XK_Home },
    { Qt::Key_End, XK_End },
    { Qt::Key_PageUp, XK_Prior },
    { Qt::Key_PageDown, XK_Next },
    { Qt::Key_Left, XK_Left },
    { Qt::Key_Right, XK_Right },
    { Qt::Key_Up, XK_Up },
    { Qt::Key_Down, XK_Down },
    { Qt::Key_Print, XK_Print },
    { Qt::Key_Pause, XK_Pause },
    { Qt::Key_ScrollLock, XK_Scroll_Lock },
    { Qt::Key_Menu, XK_Menu },
};

// What the keypad's keys report: with Num Lock on digits and operators, without it the
// navigation keys (Qt marks both with the keypad modifier).
constexpr NamedKey kKeypadKeys[] = {
    { Qt::Key_Asterisk, XK_KP_Multiply },
    { Qt::Key_Plus, XK_KP_Add },
    { Qt::Key_Minus, XK_KP_Subtract },
    { Qt::Key_Slash, XK_KP_Divide },
    { Qt::Key_Period, XK_KP_Decimal },
    { Qt::Key_Comma, XK_KP_Separator },
    { Qt::Key_Equal, XK_KP_Equal },
    { Qt::Key_Enter, XK_KP_Enter },
    { Qt::Key_Home, XK_KP_Home },
    { Qt::Key_End, XK_KP_End },
    { Qt::Key_PageUp, XK_KP_Prior },
    { Qt::Key_PageDown, XK_KP_Next },
    { Qt::Key_Left, XK_KP_Left },
    { Qt::Key_Right, XK_KP_Right },
    { Qt::Key_Up, XK_KP_Up },
    { Qt::Key_Down, XK_KP_Down },
    { Qt::Key_Insert, XK_KP_Insert },
    { Qt::Key_Delete, XK_KP_Delete },
    { Qt::Key_Clear, XK_KP_Begin },
};

// Printable ASCII 0x20..0x7e and the upper range 0xa0..0xff, where keysym, code point and Qt::Key
// share values.
bool isLatin1(unsigned long code)
{
    return (code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff);
}

// Latin-1 keysyms are their code points; Qt names letters by their capitals.
Qt::Key keyFor(KeySym sym, bool keypad)
{
    // In keypad mode only keypad keysyms get names: KP_0..KP_9 become Key_0..Key_9, the rest come
    // from kKeypadKeys, and anything else is Key(0).
    if (keypad) {
        if (sym >= XK_KP_0 && sym <= XK_KP_9)
            return Qt::Key(Qt::Key_0 + (sym - XK_KP_0));
        for (const NamedKey &k : kKeypadKeys) {
            if (k.sym == sym)
                return k.key;
        }
        return Qt::Key(0);
    }
    if (isLatin1(sym)) {
        KeySym lower = 0, upper = 0;
        // Example: XK_a (0x61) converts to the upper-case XK_A (0x41), the value of Qt::Key_A.
        XConvertCase(sym, &lower, &upper);
        return Qt::Key(upper);
    }
    // F-keys are contiguous in both namings, so they map by offset: XK_F1+4 becomes Key_F1+4, that
    // is F5.
    if (sym >= XK_F1 && sym <= XK_F35)
        return Qt::Key(Qt::Key_F1 + (sym - XK_F1));
    for (const NamedKey &k : kNamedKeys) {
        if (k.sym == sym)
            return k.key;
    }
    return Qt::Key(0);
}

// The keypad keysyms of the digit keys and the decimal point.
bool isKeypadDigit(KeySym sym)
{
    return (sym >= XK_KP_0 && sym <= XK_KP_9) || sym == XK_KP_Decimal;
}

} // namespace

// Inverse of keyFor. Keypad keys and named keys use the same tables, while Latin-1 keys go to
// their lower-case keysym: Key_A (0x41) gives XK_a (0x61).
unsigned long XGrabShortcuts::keysymFor(Qt::Key key, bool keypad)
{
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return XK_KP_0 + (key - Qt::Key_0);
        for (const NamedKey &k : kKeypadKeys) {
            if (k.key == key)
                return k.sym;
        }
        return 0;
    }
    if (isLatin1(key)) {
        KeySym lower = 0, upper = 0;
        XConvertCase(key, &lower, &upper);
        return lower;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XK_F1 + (key - Qt::Key_F1);
    for (const NamedKey &k : kNamedKeys) {
        if (k.key == key)
            return k.sym;
    }
    return 0;
}

std::optional<QKeyCombination> XGrabShortcuts::resolve(QKeyCombination typed) const
{
    if (!m_display)
        return std::nullopt;
    const Qt::KeyboardModifiers mods = typed.keyboardModifiers();
    const bool keypad = mods & Qt::KeypadModifier;
    const KeySym sym = keysymFor(typed.key(), keypad);
    // A keysym that the current keymap cannot reach has no keycode and cannot be grabbed.
    const KeyCode code = sym ? x11::keycodeFor(m_display, sym) : 0;
    if (!code)
        return std::nullopt;
    // base and shifted are the key's group-0 symbols at level 0 and at level 1, the Shift level.
    const KeySym base = XkbKeycodeToKeysym(m_display, code, 0, 0);
    const KeySym shifted = XkbKeycodeToKeysym(m_display, code, 0, 1);
    if (keypad) {
        // One name for the key whatever Num Lock says: its digit where it has one.
        const KeySym digit = isKeypadDigit(shifted) ? shifted : isKeypadDigit(base) ? base : sym;
        return QKeyCombination(mods, keyFor(digit, true));
    }
    // The symbol is the key's unshifted one, so the combination stands as typed.
    if (sym == base)
        return typed;
    // A shifted symbol is the key under it, pressed with Shift; without Shift (or on a level
    // reached with AltGr) no grab of ours sees it.
    if (sym == shifted && (mods & Qt::ShiftModifier)) {
        // Example: Shift+'!' on a key whose base is '1' becomes Shift+1, which is what the grab
        // will see.
        const Qt::Key key = keyFor(base, false);
        if (key != Qt::Key(0))
            return QKeyCombination(mods, key);
    }
    return std::nullopt;
}

// Grabs or releases the combination once per entry of m_lockMasks on the root window. Async modes
// for pointer and keyboard keep both from freezing while the grab is active.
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
    // Rebinding first drops the name's old grab, so a bind that then fails leaves the name
    // unbound.
    unbind(name);
    if (!m_display)
        return ShortcutStatus::Unsupported;
    const std::optional<QKeyCombination> resolved = resolve(keys);
    if (!resolved)
        return ShortcutStatus::Unsupported;
    const Qt::KeyboardModifiers mods = resolved->keyboardModifiers();
    // The keysym is worked out again from the resolved combination, because resolve() may have
    // swapped the key, for example a shifted symbol for its base key.
    const unsigned long sym = keysymFor(resolved->key(), mods & Qt::KeypadModifier);
    Grab g;
    g.keycode = sym ? x11::keycodeFor(m_display, sym) : 0;
    // Alt and Meta map to Mod1 and Mod4. drain() compares the event state against exactly these
    // four bits.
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
    // X reports BadAccess only for other clients' grabs, so duplicates among this object's own
    // names are caught here, without asking the server.
    for (const Grab &other : std::as_const(m_grabs)) {
        if (other.keycode == g.keycode && other.modifiers == g.modifiers)
            return ShortcutStatus::Taken;
    }
    // sync() waits until the server has handled all four grab requests, so any BadAccess is known
    // before this returns.
    x11::ErrorTrap trap(m_display);
    grab(g, true);
    if (trap.sync()) {
        // BadAccess: another client holds (some variant of) the combination. Drop whatever
        // variants we did get, so the name is cleanly unbound.
        grab(g, false);
        // Waits for the releases; their own errors are not looked at.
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
    // The keycode leaves m_down too, so a later press of it is not taken for a repeat.
    m_down.remove(it->keycode);
    m_grabs.erase(it);
}

void XGrabShortcuts::drain()
{
    // Only these four bits count when matching, so Caps Lock, Num Lock and other state bits never
    // block a match; on these four bits the state must equal the grab's mask exactly.
    const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
    // XPending also reads whatever the socket holds, so each notifier wake-up empties both the
    // socket and Xlib's queue.
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.type == KeyRelease) {
            // Without detectable repeat a held key sends release+press pairs with one timestamp.
            if (!m_detectableRepeat && XEventsQueued(m_display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(m_display, &next);
                if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode
                    && next.xkey.time == ev.xkey.time) {
                    XNextEvent(m_display, &next);
                    continue;
                }
            }
            // A real release re-arms the key for its next press.
            m_down.remove(ev.xkey.keycode);
            continue;
        }
        if (ev.type != KeyPress)
            continue;
        const unsigned char code = ev.xkey.keycode;
        // With detectable repeat a held key sends presses only; m_down lets just the first one
        // through.
        if (m_down.contains(code))
            continue; // auto-repeat of a key that is still held
        for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
            // Example: a grab of ControlMask|ShiftMask fires with Caps Lock also on, since
            // LockMask is masked out, but not with Alt also held. m_down is set only on a match,
            // so presses of unbound keys are never recorded.
            if (it->keycode == code && (ev.xkey.state & relevant) == it->modifiers) {
                m_down.insert(code);
                emit activated(it.key());
                break;
            }
        }
    }
}
