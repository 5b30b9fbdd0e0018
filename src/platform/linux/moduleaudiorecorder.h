#pragma once

#include "platform/audiorecorder.h"

#include <QLibrary>
#include <QString>

#include <memory>

class AudioModule;
class Clock;

// The AudioRecorder port of the program: loads voice input's module (see audiomodule.h) the
// first time a recording starts, inputs are watched or the microphone is probed, and hands
// those to the module's recorder. A module that cannot be loaded makes every start fail with
// the loader's reason and the probe answer "no input". Main thread only.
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
    // The microphone probe of the permissions port: whether an audio input exists.
    bool hasAudioInput();

private:
    // The module's recorder, loading the module on first call; null when it cannot be loaded.
    AudioRecorder *recorder();

    Clock *m_clock;
    QLibrary m_library;
    bool m_tried = false;
    AudioModule *m_module = nullptr;
    std::unique_ptr<AudioRecorder> m_recorder;
};
