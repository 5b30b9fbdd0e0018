#pragma once

#include "platform/keysynth.h"

typedef struct _XDisplay Display;
class Accessibility;
class Clock;

// Editing chords through the XTest extension, on a display connection of their own. With an
// accessibility port, a terminal is known also by its focused element's role, whatever its
// window's class.
class XTestKeySynth : public KeySynth
{
public:
    explicit XTestKeySynth(Clock &clock, Accessibility *accessibility = nullptr);
    ~XTestKeySynth() override;
    QCoro::Task<ChordOutcome> post(EditChord chord) override;

    // How long a chord waits for held keys to come up before releasing them itself.
    static constexpr int ModifierWaitMs = 300;

private:
    bool open();
    bool keysHeld(bool release);

    Clock &m_clock;
    Accessibility *m_accessibility;
    Display *m_display = nullptr;
    bool m_opened = false;
    bool m_hasXTest = false;
};
