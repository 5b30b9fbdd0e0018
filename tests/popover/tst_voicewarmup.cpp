// The first press of the microphone on a fresh profile, with GStreamer's plugin registry in a new
// folder (so it has to be built, seconds of work): the press answers at once, whether the
// registry was readied in the background beforehand (the popover's first showing) or is still
// being built, and the recording then records. The module is the built libcorvelle-audio.so,
// loaded as the program loads it.
#include "buildpath.h"
#include "core/audiorecordingmanager.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/linux/moduleaudiorecorder.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11permissions.h"
#include "popover/voiceinputcontroller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// A press must show the recording state within this (the bound the user notices).
constexpr qint64 kAnswerMs = 300;
// The recording's first sound, or its file: behind a registry build (every plugin loaded once),
// which takes a minute on a machine loaded to four times its cores.
constexpr int kRecordingMs = 120000;

QCoro::Task<> collectStop(AudioRecordingManager *manager, std::optional<QString> *out)
{
    *out = co_await manager->stopRecording();
}
} // namespace

class TestVoiceWarmUp : public QObject
{
    Q_OBJECT

    QTemporaryDir m_recordings;
    QString m_registry;
    SystemClock m_clock;
    FakeSettingsPanes m_panes;

    // A press in a fresh process state: a recorder of its own (the module's one GStreamer is
    // started once per process, so only the first case here meets a cold registry).
    struct Press
    {
        std::unique_ptr<ModuleAudioRecorder> recorder;
        std::unique_ptr<X11Permissions> permissions;
        std::unique_ptr<AudioRecordingManager> manager;
        std::unique_ptr<VoiceInputController> controller;
    };
    Press makePress()
    {
        Press p;
        p.recorder = std::make_unique<ModuleAudioRecorder>(&m_clock, buildPath(CORVELLE_AUDIO_MODULE_PATH));
        ModuleAudioRecorder *recorder = p.recorder.get();
        p.permissions = std::make_unique<X11Permissions>([recorder] { return recorder->hasAudioInput(); });
        p.manager = std::make_unique<AudioRecordingManager>(
            p.recorder.get(), p.permissions.get(), &m_panes, &m_clock, m_recordings.path());
        p.controller = std::make_unique<VoiceInputController>(p.manager.get(), nullptr);
        return p;
    }
    // Presses the microphone and says how long until the recording state showed.
    qint64 pressAndTime(Press &p)
    {
        QElapsedTimer answered;
        answered.start();
        p.controller->toggleRecording();
        // The state is set on this turn or the next (the permission answer comes a turn later).
        if (!QTest::qWaitFor([&] { return p.controller->phase() == VoiceInputController::Recording; }, 20000))
            return -1;
        return answered.elapsed();
    }
    // The recording records: the tone of the test's microphone reaches the meter, and stopping
    // completes a file.
    void recordsForReal(Press &p)
    {
        QTRY_VERIFY_WITH_TIMEOUT(p.manager->audioLevel() > 0.1f, kRecordingMs);
        std::optional<QString> file;
        collectStop(p.manager.get(), &file);
        QTRY_VERIFY_WITH_TIMEOUT(file.has_value(), kRecordingMs);
        QVERIFY(!file->isEmpty());
        QVERIFY(QFile(*file).size() > 0);
        AudioRecordingManager::deleteRecording(*file);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_recordings.isValid());
        m_registry = qEnvironmentVariable("GST_REGISTRY");
        QVERIFY2(!m_registry.isEmpty() && !QFile::exists(m_registry), "the registry must be a fresh one");
    }

    // Pressed while the registry is still being built: the recording state shows at once, and
    // the recording begins once GStreamer is ready.
    void pressDuringTheBuildAnswersAtOnce()
    {
        QVERIFY(!QFile::exists(m_registry));
        Press p = makePress();
        const qint64 ms = pressAndTime(p);
        QVERIFY2(
            ms >= 0 && ms < kAnswerMs, qPrintable(QStringLiteral("the press answered after %1 ms").arg(ms)));
        recordsForReal(p);
        QVERIFY(QFile::exists(m_registry));
    }

    // Readied when the popover first shows: a press afterwards starts the pipeline at once.
    void pressAfterThePopoverShowedAnswersAtOnce()
    {
        Press p = makePress();
        p.recorder->prepare();
        QTRY_VERIFY_WITH_TIMEOUT(p.recorder->isPrepared(), kRecordingMs);
        const qint64 ms = pressAndTime(p);
        QVERIFY2(
            ms >= 0 && ms < kAnswerMs, qPrintable(QStringLiteral("the press answered after %1 ms").arg(ms)));
        recordsForReal(p);
    }
};

int main(int argc, char **argv)
{
    // Before anything starts GStreamer: a registry folder of our own, empty.
    QTemporaryDir registry;
    qputenv("GST_REGISTRY", QFile::encodeName(registry.path() + QStringLiteral("/registry.bin")));
    QCoreApplication app(argc, argv);
    TestVoiceWarmUp test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_voicewarmup.moc"
