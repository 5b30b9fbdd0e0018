#pragma once

#include <cstdint>

class WaylandConnection;
struct zwp_virtual_keyboard_v1;

// A keyboard of our own on the compositor's seat (the virtual-keyboard protocol: sway and other
// wlroots desktops): the one way to send a native Wayland window a key chord. It has a "us"
// keymap of its own, which the focused window is given while our keys are the last it got; the
// user's next key brings back theirs. Modifiers the user still holds on their keyboard are not
// combined with ours: each keyboard's modifier state is its own. Made on first use and kept.
class WaylandVirtualKeyboard
{
public:
    explicit WaylandVirtualKeyboard(WaylandConnection &connection);
    ~WaylandVirtualKeyboard();
    WaylandVirtualKeyboard(const WaylandVirtualKeyboard &) = delete;
    WaylandVirtualKeyboard &operator=(const WaylandVirtualKeyboard &) = delete;

    bool isAvailable() const;
    // Presses and releases Ctrl with the key of evdev code `key` (as on a "us" keyboard) in the
    // window that has the keyboard focus. False when no keyboard could be made.
    bool sendControlChord(uint32_t key);

private:
    bool ensureKeyboard();

    WaylandConnection &m_connection;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    uint32_t m_controlMask = 0;
};
