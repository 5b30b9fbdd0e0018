/*
 * Implements the audio module's interface: the exported C entry point returns one function-local
 * MediaAudioModule, which makes GStreamer recorders and probes Qt Multimedia for input devices.
 */
#include "platform/linux/audiomodule.h"

#include "platform/linux/gstaudiorecorder.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace {

class MediaAudioModule : public AudioModule
{
public:
    std::unique_ptr<AudioRecorder> makeRecorder(Clock *clock) override
    {
        return std::make_unique<GstAudioRecorder>(clock);
    }
    bool hasAudioInput() override { return audioInputExists(); }
    void warmUp() override
    {
        // The encoder lookup runs only after GStreamer has warmed up successfully.
        if (warmUpGStreamer())
            GstAudioRecorder::canEncode(); // the encoder's lookups load its plugins
    }
};

} // namespace

bool audioInputExists()
{
    return !QMediaDevices::audioInputs().isEmpty();
}

extern "C" Q_DECL_EXPORT AudioModule *corvelle_audio_module()
{
    static MediaAudioModule module;
    return &module;
}
