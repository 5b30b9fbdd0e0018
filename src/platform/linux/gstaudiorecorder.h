#pragma once

#include "platform/audiorecorder.h"

#include <memory>

class Clock;
class InputWatch;

// Initialises GStreamer, building its plugin registry when there is none yet; any thread.
// Whether GStreamer is usable.
bool warmUpGStreamer();

// A GStreamer pipeline of our own per recording, linked whole before it starts: the default
// input's PulseAudio source, converted to 16-bit mono at 44.1 kHz, AAC, MPEG-4, the file.
// (Qt 6.4's QMediaRecorder links its encoder to a source already started; PulseAudio's source,
// asked to renegotiate before its first negotiation, never negotiates and never delivers, and
// the more so the busier the machine.) The level is read from the samples on their way to the
// encoder, so it shows what is recorded, from the one capture stream. The pipeline changes state
// on threads of GStreamer's (reaching the sound server can take seconds on a busy machine): no
// start, stop or end of a recording waits for it. Main thread only.
class GstAudioRecorder : public AudioRecorder
{
public:
    // `clock` bounds how long the first audio and completing a file may take; it must outlive
    // every recording.
    explicit GstAudioRecorder(Clock *clock);
    ~GstAudioRecorder() override;
    Started start(const QString &filePath) override;
    void watchInputs(std::function<void()> changed) override;

    // Whether GStreamer has the AAC encoder and the MPEG-4 writer.
    static bool canEncode();

private:
    Clock *m_clock;
    std::shared_ptr<InputWatch> m_watch; // only while someone watches
};
