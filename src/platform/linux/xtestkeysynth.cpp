#include "platform/linux/xtestkeysynth.h"

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/linux/x11support.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

using namespace std::chrono_literals;

XTestKeySynth::XTestKeySynth(Clock &clock, Accessibility *accessibility)
    : m_clock(clock)
    , m_accessibility(accessibility)
{
}

XTestKeySynth::~XTestKeySynth()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Opened at the first chord, not at start: the tray needs none of it.
bool XTestKeySynth::open()
{
    if (!m_opened) {
        m_opened = true;
        m_display = x11::openDisplay();
        int event = 0, error = 0, major = 0, minor = 0;
        m_hasXTest = m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    return m_hasXTest;
}

// Whether any key is down; with `release`, posts a key-up for each. Besides a hot key's
// modifiers this covers its letter: while that is held our own passive grab keeps the whole
// keyboard, and the chord would come back to us instead of reaching the target. Caps Lock
// is a latch and stays as it is.
bool XTestKeySynth::keysHeld(bool release)
{
    char keys[32];
    XQueryKeymap(m_display, keys);
    const KeyCode capsLock = XKeysymToKeycode(m_display, XK_Caps_Lock);
    bool held = false;
    for (int code = 8; code < 256; ++code) {
        if (code == capsLock || !(keys[code / 8] & (1 << (code % 8))))
            continue;
        held = true;
        if (release)
            XTestFakeKeyEvent(m_display, KeyCode(code), False, CurrentTime);
    }
    if (release)
        XFlush(m_display);
    return held;
}

QCoro::Task<ChordOutcome> XTestKeySynth::post(EditChord chord)
{
    if (!open())
        co_return ChordOutcome::Unavailable;

    // Ctrl+C interrupts the program running in a terminal, Ctrl+A is its line-start key, and a
    // paste would type into the program's input rather than replace the selected output.
    if (const auto window = x11::describe(m_display, x11::activeWindow(m_display))) {
        const WindowInfo focusedWindow = *window;
        if (co_await typesIntoTerminal(m_accessibility, focusedWindow))
            co_return ChordOutcome::RefusedTerminal;
    }

    const KeySym letter = chord == EditChord::Copy ? XK_c : chord == EditChord::Paste ? XK_v : XK_a;
    const std::vector<KeySym> syms { XK_Control_L, letter };
    std::vector<KeyCode> codes;
    for (KeySym sym : syms) {
        const KeyCode code = x11::keycodeFor(m_display, sym);
        if (!code)
            co_return ChordOutcome::Unavailable;
        codes.push_back(code);
    }

    // A hot key is usually still down when we are called; give the user a moment to let go,
    // then lift the keys ourselves so the target sees exactly our chord.
    for (int waited = 0; keysHeld(false) && waited < ModifierWaitMs; waited += 20)
        co_await m_clock.sleep(20ms);
    keysHeld(true);

    for (KeyCode code : codes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    XFlush(m_display);
    co_return ChordOutcome::Sent;
}
