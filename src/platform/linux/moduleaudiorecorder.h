#pragma once

#include "platform/audiorecorder.h"

#include <QLibrary>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <thread>

class AudioModule;
class Clock;
class PendingRecording;

// The AudioRecorder port of the program: loads voice input's module (see audiomodule.h) and
// hands recordings, the input watch and the microphone probe to the module's recorder. The
// module is loaded and GStreamer started (its plugin registry built: seconds on a fresh profile)
// on a thread of its own, by prepare() or the first need; until that is done a start answers at
// once with a recording that begins once it is, and the probe answers "no input" without
// waiting. A module that cannot be loaded makes every start fail with the loader's reason and
// the probe answer "no input". Main thread only.
class ModuleAudioRecorder : public AudioRecorder
{
public:
    // `clock` must outlive every recording. `modulePath` names the module's file.
    ModuleAudioRecorder(Clock *clock, QString modulePath);
    ~ModuleAudioRecorder() override;

    // Where the program looks for the module: at a fixed place relative to its own file, so
    // nothing outside the installation (no variable, no working folder) chooses code to load.
    static QString installedModulePath();

    Started start(const QString &filePath) override;
    void watchInputs(std::function<void()> changed) override;
    void prepare() override;
    // The microphone probe of the permissions port: whether an audio input exists.
    bool hasAudioInput();
    // The module is loaded (or failed to load) and GStreamer started.
    bool isPrepared() const { return m_warmth == Warmth::Warm; }

private:
    friend class PendingRecording;
    enum class Warmth { Cold, Warming, Warm };

    // The module's recorder, loading the module on first call; null when it cannot be loaded.
    AudioRecorder *recorder();
    Started startNow(const QString &filePath);
    void warmed();

    Clock *m_clock;
    QLibrary m_library;
    bool m_tried = false;
    AudioModule *m_module = nullptr;
    std::unique_ptr<AudioRecorder> m_recorder;

    Warmth m_warmth = Warmth::Cold;
    std::function<void()> m_inputsChanged; // asked for before the module was ready
    QList<QPointer<PendingRecording>> m_pending;
    QObject m_context; // receives the warming thread's end
    std::thread m_warmer;
};
