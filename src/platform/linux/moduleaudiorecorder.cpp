#include "platform/linux/moduleaudiorecorder.h"

#include "platform/linux/audiomodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

// A recording asked for while the module was still being readied: it begins when that is done,
// unless stopped or dropped first, and passes on what the module's recording reports.
class PendingRecording : public AudioRecording
{
public:
    PendingRecording(ModuleAudioRecorder *owner, QString filePath)
        : m_owner(owner)
        , m_filePath(std::move(filePath))
    {
    }

    void begin()
    {
        if (m_stopped)
            return;
        AudioRecorder::Started started = m_owner->startNow(m_filePath);
        if (!started.recording) {
            if (started.failure == AudioRecorder::Failure::NoInput) {
                emit noInput();
                return;
            }
            QString detail = started.detail;
            if (detail.isEmpty() && started.failure == AudioRecorder::Failure::NoEncoder)
                detail = QStringLiteral("GStreamer's AAC encoder (voaacenc) is not installed");
            emit notStarted(detail);
            return;
        }
        m_real = std::move(started.recording);
        connect(m_real.get(), &AudioRecording::notStarted, this, &AudioRecording::notStarted);
        connect(m_real.get(), &AudioRecording::failed, this, &AudioRecording::failed);
        connect(m_real.get(), &AudioRecording::finished, this, &AudioRecording::finished);
    }

    void stop() override
    {
        if (m_real) {
            m_real->stop();
            return;
        }
        if (m_stopped)
            return;
        // Nothing was recorded yet: no file to complete.
        m_stopped = true;
        QTimer::singleShot(0, this, [this] { emit finished(false); });
    }

    double averagePower() override { return m_real ? m_real->averagePower() : -160.0; }

private:
    ModuleAudioRecorder *m_owner;
    QString m_filePath;
    std::unique_ptr<AudioRecording> m_real;
    bool m_stopped = false;
};

ModuleAudioRecorder::ModuleAudioRecorder(Clock *clock, QString modulePath)
    : m_clock(clock)
    , m_library(modulePath)
{
    // Every symbol resolved at load, so a module that does not fit fails here with a reason
    // rather than later mid-call; and never unloaded, as its threads may outlive a recording.
    m_library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
}

ModuleAudioRecorder::~ModuleAudioRecorder()
{
    if (m_warmer.joinable())
        m_warmer.join();
}

QString ModuleAudioRecorder::installedModulePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath()
        + QStringLiteral("/" CORVELLE_AUDIO_MODULE_DIR "/libcorvelle-audio.so"));
}

void ModuleAudioRecorder::prepare()
{
    if (m_warmth != Warmth::Cold)
        return;
    m_warmth = Warmth::Warming;
    // Loading the module on this thread too: the dynamic loader counts the loads, and the module's
    // one AudioModule is made once whichever thread asks first.
    m_warmer = std::thread([path = m_library.fileName(), hints = m_library.loadHints(), this] {
        QLibrary library(path);
        library.setLoadHints(hints);
        if (library.load()) {
            if (const auto entry
                = reinterpret_cast<AudioModuleEntry>(library.resolve("corvelle_audio_module")))
                if (AudioModule *module = entry())
                    module->warmUp();
        }
        QMetaObject::invokeMethod(
            &m_context, [this] { warmed(); }, Qt::QueuedConnection);
    });
}

void ModuleAudioRecorder::warmed()
{
    m_warmth = Warmth::Warm;
    if (m_inputsChanged)
        watchInputs(std::exchange(m_inputsChanged, {}));
    const QList<QPointer<PendingRecording>> pending = std::exchange(m_pending, {});
    for (const QPointer<PendingRecording> &recording : pending)
        if (recording)
            recording->begin();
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
    if (m_warmth != Warmth::Warm) {
        prepare();
        auto pending = std::make_unique<PendingRecording>(this, filePath);
        m_pending << QPointer<PendingRecording>(pending.get());
        Started started;
        started.recording = std::move(pending);
        return started;
    }
    return startNow(filePath);
}

AudioRecorder::Started ModuleAudioRecorder::startNow(const QString &filePath)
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
    if (m_warmth != Warmth::Warm) {
        m_inputsChanged = std::move(changed);
        if (m_inputsChanged)
            prepare();
        return;
    }
    if (AudioRecorder *r = recorder())
        r->watchInputs(std::move(changed));
}

bool ModuleAudioRecorder::hasAudioInput()
{
    if (m_warmth != Warmth::Warm) {
        // Not known before the module is ready; asking would wait for it here.
        prepare();
        return false;
    }
    return recorder() && m_module->hasAudioInput();
}
