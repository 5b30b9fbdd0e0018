#pragma once

#include "platform/audiorecorder.h"

#include <QMediaDevices>

#include <memory>

class Clock;

// Qt Multimedia: a capture session writing AAC in MPEG-4 through the media backend (GStreamer
// on Debian: pulsesrc, voaacenc, mp4mux), with a second capture stream on the same device for
// the level meter (the recorder has none).
class QtAudioRecorder : public AudioRecorder
{
public:
    // `clock` bounds how long completing a file may take; it must outlive every recording.
    explicit QtAudioRecorder(Clock *clock);
    Started start(const QString &filePath) override;
    void watchInputs(std::function<void()> changed) override;

    // Whether the media backend can write AAC into an MPEG-4 audio file.
    static bool canEncode();

private:
    Clock *m_clock;
    std::unique_ptr<QMediaDevices> m_devices; // only while someone watches
};
