#include "platform/wayland/waylandkeysynth.h"

#include "platform/wayland/waylandvirtualkeyboard.h"
#include "platform/wayland/waylandworkspace.h"

#include <linux/input-event-codes.h>

WaylandKeySynth::WaylandKeySynth(
    KeySynth &xwayland, Workspace &workspace, Accessibility *accessibility, WaylandVirtualKeyboard *keyboard)
    : m_xwayland(xwayland)
    , m_workspace(workspace)
    , m_accessibility(accessibility)
    , m_keyboard(keyboard)
{
}

QCoro::Task<ChordOutcome> WaylandKeySynth::post(EditChord chord)
{
    const std::optional<WindowInfo> active = m_workspace.activeWindow();
    if (!active)
        co_return ChordOutcome::Unavailable;
    if (!WaylandWorkspace::isNative(active->id))
        co_return co_await m_xwayland.post(chord);
    if (!m_keyboard || !m_keyboard->isAvailable())
        co_return ChordOutcome::Unavailable;
    // Ctrl+C interrupts a terminal's program, and a paste would go to its input.
    if (m_accessibility) {
        const WindowInfo window = *active;
        if (co_await focusedRoleIsTerminal(*m_accessibility, window))
            co_return ChordOutcome::RefusedTerminal;
    }
    const uint32_t key = chord == EditChord::Copy ? KEY_C : chord == EditChord::Paste ? KEY_V : KEY_A;
    co_return m_keyboard->sendControlChord(key) ? ChordOutcome::Sent : ChordOutcome::Unavailable;
}
