/*
 * Sends Ctrl+key chords through a virtual keyboard created on the compositor's seat. The keyboard
 * is made lazily by ensureKeyboard(). That call compiles a "us" xkb keymap and hands it over as a
 * memfd. It then waits one roundtrip so the keymap is in place before any key. The keyboard is
 * kept and reused, and the destructor releases it. sendControlChord() presses and releases Ctrl
 * and the key, setting and clearing the Control modifier mask explicitly around the key.
 */
#include "platform/wayland/waylandvirtualkeyboard.h"

#include "log/console.h"
#include "platform/wayland/waylandconnection.h"

#include <QElapsedTimer>

#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

constexpr LogTag waylandVirtualKeyboardLog { "WaylandVirtualKeyboard", lcSelection };

namespace {
struct ContextDeleter
{
    void operator()(xkb_context *c) const { xkb_context_unref(c); }
};
struct KeymapDeleter
{
    void operator()(xkb_keymap *k) const { xkb_keymap_unref(k); }
};

// Key timestamps in milliseconds from the first call, on a monotonic clock. The value is truncated
// to 32 bits, as the protocol's time field is.
uint32_t now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return uint32_t(clock.elapsed());
}
} // namespace

WaylandVirtualKeyboard::WaylandVirtualKeyboard(WaylandConnection &connection)
    : m_connection(connection)
{
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard()
{
    if (m_keyboard) {
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
        m_connection.flush();
    }
}

bool WaylandVirtualKeyboard::isAvailable() const
{
    return m_connection.isConnected() && m_connection.virtualKeyboards() && m_connection.seat();
}

bool WaylandVirtualKeyboard::ensureKeyboard()
{
    if (m_keyboard)
        return true;
    if (!isAvailable())
        return false;
    // Both the context and the keymap are freed on every return path. The compositor keeps its own
    // copy of the keymap text sent through the fd.
    const std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context)
        return false;
    xkb_rule_names names {};
    names.layout = "us";
    const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return false;
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
    // The text is malloc'd by libxkbcommon, hence free() rather than delete.
    char *text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text || control == XKB_MOD_INVALID) {
        free(text);
        return false;
    }
    // The size includes the terminating NUL, and the same size is passed with the fd.
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("corvelle-keymap", MFD_CLOEXEC);
    // A short write counts as failure: the compositor would get a truncated keymap.
    const bool written = fd >= 0 && ::write(fd, text, size) == ssize_t(size);
    free(text);
    if (!written) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // This turns the modifier index into its bit. For example, index 2 gives mask 4.
    m_controlMask = 1u << control;
    m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        m_connection.virtualKeyboards(), m_connection.seat());
    zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    ::close(fd);
    // The keymap must be in place before the first key, or that key is lost.
    if (!m_connection.roundtrip()) {
        waylandVirtualKeyboardLog.warning(u"The compositor refused a keyboard");
        return false;
    }
    return true;
}

bool WaylandVirtualKeyboard::sendControlChord(uint32_t key)
{
    if (!ensureKeyboard())
        return false;
    // The compositor takes a virtual keyboard's modifiers as sent, not from its keys.
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), KEY_LEFTCTRL, WL_KEYBOARD_KEY_STATE_PRESSED);
    // The mask is set before the key press, so the key arrives with Ctrl already in effect. It is
    // cleared after both releases, so Ctrl is not left latched.
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, m_controlMask, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), key, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), key, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_key(m_keyboard, now(), KEY_LEFTCTRL, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
    // Flushes without waiting for a reply. A dropped connection shows up only in isConnected().
    m_connection.flush();
    return m_connection.isConnected();
}
