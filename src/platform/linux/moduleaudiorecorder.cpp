#include "platform/linux/moduleaudiorecorder.h"

#include "platform/linux/audiomodule.h"

#include <QCoreApplication>
#include <QDir>

ModuleAudioRecorder::ModuleAudioRecorder(Clock *clock, QString modulePath)
    : m_clock(clock)
    , m_library(modulePath)
{
    // Every symbol resolved at load, so a module that does not fit fails here with a reason
    // rather than later mid-call; and never unloaded, as its threads may outlive a recording.
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
}

ModuleAudioRecorder::~ModuleAudioRecorder() = default;

QString ModuleAudioRecorder::installedModulePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
        + QStringLiteral("/" CORVELLE_AUDIO_MODULE_DIR "/libcorvelle-audio.so"));
}

AudioRecorder *ModuleAudioRecorder::recorder()
{
    if (!m_tried) {
        m_tried = true;
        if (m_library.load()) {
            const auto entry = reinterpret_cast<AudioModuleEntry>(m_library.resolve("corvelle_audio_module"));
            m_module = entry ? entry() : nullptr;
        }
        if (m_module)
            m_recorder = m_module->makeRecorder(m_clock);
    }
    return m_recorder.get();
}

AudioRecorder::Started ModuleAudioRecorder::start(const QString &filePath)
{
    if (AudioRecorder *r = recorder())
        return r->start(filePath);
    Started failed;
    failed.failure = Failure::NotStarted;
    failed.detail
        = QStringLiteral("voice input's module could not be loaded (%1)").arg(m_library.errorString());
    return failed;
}

void ModuleAudioRecorder::watchInputs(std::function<void()> changed)
{
    if (AudioRecorder *r = recorder())
        r->watchInputs(std::move(changed));
}

bool ModuleAudioRecorder::hasAudioInput()
{
    return recorder() && m_module->hasAudioInput();
}
