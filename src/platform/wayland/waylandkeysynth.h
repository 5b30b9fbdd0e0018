#pragma once

#include "platform/keysynth.h"

class Workspace;

// Chords in a Wayland session: XWayland windows get the X11 chords; a native window gets
// none (XTest reaches X clients only), so the road says it could not paste there.
class WaylandKeySynth : public KeySynth
{
public:
    WaylandKeySynth(KeySynth &xwayland, Workspace &workspace);
    QCoro::Task<ChordOutcome> post(EditChord chord) override;

private:
    KeySynth &m_xwayland;
    Workspace &m_workspace;
};
