#pragma once

#include "platform/audiorecorder.h"

#include <memory>

class Clock;

// Voice input's recorder (GStreamer) and microphone probe (Qt Multimedia), in a module of its own
// (libcorvelle-audio.so) that the program loads the first time voice input or the microphone
// probe needs it: linked into the program, GStreamer, Qt Multimedia and PulseAudio would load at
// every start. The module and the program are built together by the same compiler against the
// same Qt, so a C++ interface crosses between them; the module takes the port's base classes
// (AudioRecording, Timer) from the program, which exports them.
class AudioModule
{
public:
    virtual ~AudioModule() = default;
    virtual std::unique_ptr<AudioRecorder> makeRecorder(Clock *clock) = 0;
    // Whether the system has an audio input.
    virtual bool hasAudioInput() = 0;
    // Builds GStreamer's plugin registry (initialises GStreamer); any thread, blocks until done.
    virtual void warmUp() = 0;
};

// The module's entry: its one AudioModule, alive until the process ends.
extern "C" AudioModule *corvelle_audio_module();
using AudioModuleEntry = AudioModule *(*)();

// The microphone probe in the module, for tests that link the module's code directly.
bool audioInputExists();
