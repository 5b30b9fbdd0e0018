#include "platform/wayland/waylandkeysynth.h"

#include "platform/clock.h"
#include "platform/wayland/portalremotedesktop.h"
#include "platform/wayland/waylandvirtualkeyboard.h"
#include "platform/wayland/waylandworkspace.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <linux/input-event-codes.h>

WaylandKeySynth::WaylandKeySynth(KeySynth &xwayland, Workspace &workspace, Accessibility *accessibility,
    WaylandVirtualKeyboard *keyboard, PortalRemoteDesktop *remoteDesktop, Clock *clock)
    : m_xwayland(xwayland)
    , m_workspace(workspace)
    , m_accessibility(accessibility)
    , m_keyboard(keyboard)
    , m_remoteDesktop(remoteDesktop)
    , m_clock(clock)
{
}

QCoro::Task<ChordOutcome> WaylandKeySynth::post(EditChord chord)
{
    const std::optional<WindowInfo> active = m_workspace.activeWindow();
    if (!active)
        co_return ChordOutcome::Unavailable;
    if (!WaylandWorkspace::isNative(active->id))
        co_return co_await m_xwayland.post(chord);
    const bool virtualKeyboard = m_keyboard && m_keyboard->isAvailable();
    const bool portal = !virtualKeyboard && m_remoteDesktop
        && m_remoteDesktop->state() != PortalRemoteDesktop::State::Refused
        && m_remoteDesktop->state() != PortalRemoteDesktop::State::Unavailable;
    if (!virtualKeyboard && !portal)
        co_return ChordOutcome::Unavailable;
    const WindowInfo window = *active;
    // Ctrl+C interrupts a terminal's program, and a paste would go to its input.
    if (co_await typesIntoTerminal(m_accessibility, window))
        co_return ChordOutcome::RefusedTerminal;
    if (virtualKeyboard) {
        // The keys go to whichever window has the keyboard: the window named active earlier
        // must still have it.
        if (!co_await m_workspace.activate(window))
            co_return ChordOutcome::Unavailable;
        const uint32_t key = chord == EditChord::Copy ? KEY_C : chord == EditChord::Paste ? KEY_V : KEY_A;
        co_return m_keyboard->sendControlChord(key) ? ChordOutcome::Sent : ChordOutcome::Unavailable;
    }
    const PortalRemoteDesktop::Opening opening = co_await m_remoteDesktop->open();
    if (opening == PortalRemoteDesktop::Opening::Failed)
        co_return ChordOutcome::Unavailable;
    // The desktop's question had the keyboard focus: the keys must not go to whatever has it
    // once the question is gone.
    if (!co_await focusReturned(window, opening == PortalRemoteDesktop::Opening::Opened))
        co_return ChordOutcome::Unavailable;
    const quint32 keysym = chord == EditChord::Copy ? XKB_KEY_c
        : chord == EditChord::Paste                 ? XKB_KEY_v
                                                    : XKB_KEY_a;
    co_return co_await m_remoteDesktop->sendControlChord(keysym) ? ChordOutcome::Sent
                                                                 : ChordOutcome::Unavailable;
}

QCoro::Task<bool> WaylandKeySynth::focusReturned(WindowInfo window, bool mayWait)
{
    for (std::chrono::milliseconds waited { 0 };; waited += FocusPoll) {
        if (co_await m_workspace.activate(window))
            co_return true;
        if (!mayWait || !m_clock || waited >= FocusReturnWait)
            co_return false;
        co_await m_clock->sleep(FocusPoll);
    }
}
