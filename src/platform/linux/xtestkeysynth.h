#pragma once

#include "platform/keysynth.h"

typedef struct _XDisplay Display;
class Clock;

// Editing chords through the XTest extension, on a display connection of their own.
class XTestKeySynth : public KeySynth
{
public:
    explicit XTestKeySynth(Clock &clock);
    ~XTestKeySynth() override;
    QCoro::Task<ChordOutcome> post(EditChord chord) override;

    // How long a chord waits for held keys to come up before releasing them itself.
    static constexpr int ModifierWaitMs = 300;

private:
    bool keysHeld(bool release);

    Clock &m_clock;
    Display *m_display = nullptr;
    bool m_hasXTest = false;
};
