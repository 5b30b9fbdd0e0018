#pragma once

#include "platform/keysynth.h"

#include <chrono>

class Accessibility;
class Clock;
class PortalRemoteDesktop;
class Workspace;
class WaylandVirtualKeyboard;

// Chords in a Wayland session: XWayland windows get the X11 chords; a native window gets them
// from our virtual keyboard where the compositor offers one, else through the desktop's
// remote-desktop portal where it has one (GNOME, KDE Plasma: the user allows it once), else
// none (XTest reaches X clients only), and the road says it could not paste there. A native
// terminal is known by its application id or its focused element's role, and gets no chord (nor
// the portal's question). Keys go only while the window they are for still has the keyboard
// (the workspace's word, asked again just before they go).
class WaylandKeySynth : public KeySynth
{
public:
    // After the portal's question the chord waits this long for the window to have the
    // keyboard again, checking every FocusPoll.
    static constexpr std::chrono::milliseconds FocusReturnWait { 2000 };
    static constexpr std::chrono::milliseconds FocusPoll { 50 };

    WaylandKeySynth(KeySynth &xwayland, Workspace &workspace, Accessibility *accessibility = nullptr,
        WaylandVirtualKeyboard *keyboard = nullptr, PortalRemoteDesktop *remoteDesktop = nullptr,
        Clock *clock = nullptr);
    QCoro::Task<ChordOutcome> post(EditChord chord) override;

private:
    // Whether `window` has the keyboard; after the desktop's question (`mayWait`) once it has
    // it back.
    QCoro::Task<bool> focusReturned(WindowInfo window, bool mayWait);

    KeySynth &m_xwayland;
    Workspace &m_workspace;
    Accessibility *m_accessibility;
    WaylandVirtualKeyboard *m_keyboard;
    PortalRemoteDesktop *m_remoteDesktop;
    Clock *m_clock;
};
