#include "platform/linux/xtestkeysynth.h"

#include "platform/clock.h"
#include "platform/linux/x11support.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

using namespace std::chrono_literals;

XTestKeySynth::XTestKeySynth(Clock &clock) : m_clock(clock), m_display(x11::openDisplay())
{
    int event = 0, error = 0, major = 0, minor = 0;
    m_hasXTest = m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
}

XTestKeySynth::~XTestKeySynth()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Whether any key bound to Shift, Control or Mod1..Mod5 is down; with `release`, posts a
// key-up for each. Lock (Caps Lock) is a latch, not a held key, and is left alone.
bool XTestKeySynth::modifiersHeld(bool release)
{
    char keys[32];
    XQueryKeymap(m_display, keys);
    XModifierKeymap *map = XGetModifierMapping(m_display);
    if (!map)
        return false;
    bool held = false;
    for (int mod = 0; mod < 8; ++mod) {
        if (mod == LockMapIndex)
            continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (code && (keys[code / 8] & (1 << (code % 8)))) {
                held = true;
                if (release)
                    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
            }
        }
    }
    XFreeModifiermap(map);
    if (release)
        XFlush(m_display);
    return held;
}

QCoro::Task<ChordOutcome> XTestKeySynth::post(EditChord chord)
{
    if (!m_hasXTest)
        co_return ChordOutcome::Unavailable;

    bool terminal = false;
    if (const auto window = x11::describe(m_display, x11::activeWindow(m_display)))
        terminal = isTerminalClass(window->appId) || isTerminalClass(window->instance);
    // Ctrl+C interrupts the program running in a terminal, Ctrl+A is its line-start key.
    if (terminal && chord != EditChord::Paste)
        co_return ChordOutcome::RefusedTerminal;

    std::vector<KeySym> syms{XK_Control_L};
    if (terminal)
        syms.push_back(XK_Shift_L);
    syms.push_back(chord == EditChord::Copy ? XK_c : chord == EditChord::Paste ? XK_v : XK_a);
    std::vector<KeyCode> codes;
    for (KeySym sym : syms) {
        const KeyCode code = x11::keycodeFor(m_display, sym);
        if (!code)
            co_return ChordOutcome::Unavailable;
        codes.push_back(code);
    }

    // A hot key's modifiers are usually still down when we are called; give the user a moment
    // to let go, then lift them ourselves so the target sees exactly our chord.
    for (int waited = 0; modifiersHeld(false) && waited < ModifierWaitMs; waited += 20)
        co_await m_clock.sleep(20ms);
    modifiersHeld(true);

    for (KeyCode code : codes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    XFlush(m_display);
    co_return ChordOutcome::Sent;
}
