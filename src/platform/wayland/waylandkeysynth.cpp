#include "platform/wayland/waylandkeysynth.h"

#include "platform/wayland/waylandworkspace.h"

WaylandKeySynth::WaylandKeySynth(KeySynth &xwayland, Workspace &workspace)
    : m_xwayland(xwayland)
    , m_workspace(workspace)
{
}

QCoro::Task<ChordOutcome> WaylandKeySynth::post(EditChord chord)
{
    const std::optional<WindowInfo> active = m_workspace.activeWindow();
    if (!active || WaylandWorkspace::isNative(active->id))
        co_return ChordOutcome::Unavailable;
    co_return co_await m_xwayland.post(chord);
}
