#pragma once

#include "platform/keysynth.h"

#include <QList>

#include <functional>

// Records chords; `onPost` lets a test play the target application (e.g. put the copied
// text on a FakeClipboard). `terminal` makes it refuse what a terminal would be refused.
class FakeKeySynth : public KeySynth
{
public:
    QCoro::Task<ChordOutcome> post(EditChord chord) override
    {
        posted << chord;
        if (!available)
            co_return ChordOutcome::Unavailable;
        if (terminal)
            co_return ChordOutcome::RefusedTerminal;
        if (onPost)
            onPost(chord);
        co_return ChordOutcome::Sent;
    }

    QList<EditChord> posted;
    bool available = true;
    bool terminal = false;
    std::function<void(EditChord)> onPost;
};
