#pragma once

#include "platform/keysynth.h"

class Accessibility;
class Workspace;
class WaylandVirtualKeyboard;

// Chords in a Wayland session: XWayland windows get the X11 chords; a native window gets them
// from our virtual keyboard where the compositor offers one, else none (XTest reaches X
// clients only), and the road says it could not paste there. A native terminal is known by its
// focused element's role.
class WaylandKeySynth : public KeySynth
{
public:
    WaylandKeySynth(KeySynth &xwayland, Workspace &workspace, Accessibility *accessibility = nullptr,
        WaylandVirtualKeyboard *keyboard = nullptr);
    QCoro::Task<ChordOutcome> post(EditChord chord) override;

private:
    KeySynth &m_xwayland;
    Workspace &m_workspace;
    Accessibility *m_accessibility;
    WaylandVirtualKeyboard *m_keyboard;
};
