// A microphone plugged in while Corvelle runs: voice input says that there is none, the message
// goes once one comes, and the next press records from it, with no restart. The microphone is
// tests/run-audio.sh's virtual one, unplugged before anything here asks for inputs and plugged
// in again later; the recorder is the built libcorvelle-audio.so, loaded as the program loads it.
#include "buildpath.h"
#include "core/audiorecordingmanager.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/linux/moduleaudiorecorder.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11permissions.h"
#include "popover/voiceinputcontroller.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

const QString kMicrophone = QStringLiteral("module-remap-source");

// Runs pactl against the test's sound server; empty when it succeeded, else what it said.
QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(30000))
        return QStringLiteral("pactl did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAll()).trimmed() + QStringLiteral(" (pactl failed)");
    return {};
}

QCoro::Task<> collectStop(AudioRecordingManager *manager, std::optional<QString> *out)
{
    *out = co_await manager->stopRecording();
}

} // namespace

class TestMicrophoneHotplug : public QObject
{
    Q_OBJECT

    QTemporaryDir m_recordings;
    SystemClock m_clock;
    FakeSettingsPanes m_panes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_recordings.isValid());
        const QString unplugged = pactl({ QStringLiteral("unload-module"), kMicrophone });
        QVERIFY2(unplugged.isEmpty(), qPrintable(unplugged));
    }

    void aMicrophonePluggedInLaterIsFound()
    {
        ModuleAudioRecorder recorder(&m_clock, buildPath(CORVELLE_AUDIO_MODULE_PATH));
        X11Permissions permissions([&recorder] { return recorder.hasAudioInput(); });
        AudioRecordingManager manager(&recorder, &permissions, &m_panes, &m_clock, m_recordings.path());
        VoiceInputController controller(&manager, nullptr);

        controller.toggleRecording();
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoiceInputController::Failed, 60000);
        QCOMPARE(controller.message(), QStringLiteral("No microphone found. Connect one and try again."));

        const QString plugged = pactl(
            { QStringLiteral("load-module"), kMicrophone, QStringLiteral("master=corvelle_tone.monitor"),
                QStringLiteral("source_name=corvelle_mic"), QStringLiteral("channels=1") });
        QVERIFY2(plugged.isEmpty(), qPrintable(plugged));
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoiceInputController::Idle, 20000);
        QCOMPARE(controller.message(), QString());

        // A user presses once the message went; Qt's list of inputs follows the sound server on a
        // connection of its own, a moment apart.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.hasAudioInput(), 20000);
        controller.toggleRecording();
        QTRY_COMPARE_WITH_TIMEOUT(controller.phase(), VoiceInputController::Recording, 20000);
        // The tone of the microphone reaches the meter, and stopping completes a file.
        QTRY_VERIFY_WITH_TIMEOUT(manager.audioLevel() > 0.1f, 30000);
        std::optional<QString> file;
        collectStop(&manager, &file);
        QTRY_VERIFY_WITH_TIMEOUT(file.has_value(), 30000);
        QVERIFY(!file->isEmpty());
        QVERIFY(QFile(*file).size() > 0);
        AudioRecordingManager::deleteRecording(*file);
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneHotplug)
#include "tst_microphonehotplug.moc"
