// The recorder over its doubles and the test clock: files, timers, failures and the time limit.
#include "core/audiorecordingmanager.h"
#include "log/console.h"
#include "platform/fake/fakeaudiorecorder.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakepermissions.h"
#include "platform/fake/fakesettingspanes.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using Failure = AudioRecorder::Failure;

namespace {

// Runs stopRecording() to its end and keeps what it handed over.
QCoro::Task<> collectStop(AudioRecordingManager *manager, std::optional<QString> *out)
{
    *out = co_await manager->stopRecording();
}

// Exactly `owner` for the owner, nothing for group and others.
bool isPrivate(const QString &path, QFileDevice::Permissions owner)
{
    // Masks of the owner bits and of all group and other bits. Example: a recording expected as
    // 0600 must show owner read and write, no owner execute, and none of the six other bits.
    constexpr QFileDevice::Permissions ownerBits
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    constexpr QFileDevice::Permissions othersBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions p = QFileInfo(path).permissions();
    // The owner part must equal `owner` exactly, so an extra owner execute bit on a file also
    // fails.
    return (p & ownerBits) == owner && !(p & othersBits);
}

} // namespace

class TestAudioRecordingManager : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Removed with its contents when the fixture goes; the fixture itself never creates the
        // recordings directory below it.
        QTemporaryDir root;
        QString dir = root.filePath(QStringLiteral("recordings"));
        FakeClock clock;
        FakeAudioRecorder recorder;
        FakePermissions permissions;
        FakeSettingsPanes panes;
        // Declared after the clock and the doubles that make() passes by address, so the manager
        // is built after them and destroyed before them.
        std::unique_ptr<AudioRecordingManager> manager = make();

        std::unique_ptr<AudioRecordingManager> make()
        {
            return std::make_unique<AudioRecordingManager>(&recorder, &permissions, &panes, &clock, dir);
        }
        // Hidden files count too, so a dot-file left in the directory would show in the
        // comparisons.
        QStringList files() const { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }
        // Waits for the stop to hand its file over; nullopt when it did not within the time-out.
        std::optional<QString> stop()
        {
            std::optional<QString> out;
            // The coroutine runs until it first suspends and then returns here; qWaitFor turns the
            // event loop for up to 5 s until it has stored a result.
            collectStop(manager.get(), &out);
            if (!QTest::qWaitFor([&] { return out.has_value(); }, 5000))
                qWarning("the stop did not end");
            return out;
        }
    };

private slots:
    void recordingGoesToAPrivateFileAndMeters()
    {
        Fixture f;
        QSignalSpy states(f.manager.get(), &AudioRecordingManager::stateChanged);
        // -25 dB maps to a level of 0.5, as the levelFromPower table below shows.
        f.recorder.power = -25;
        f.manager->startRecording();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Recording);
        // One stateChanged for the move from Idle to Recording.
        QCOMPARE(states.count(), 1);

        const QStringList files = f.files();
        QCOMPARE(files.size(), 1);
        // The name is voice_recording_ followed by an upper-case UUID and the .m4a suffix, which
        // is what makes each recording's name new.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(
                    "^voice_recording_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"))
                .match(files.first())
                .hasMatch(),
            qPrintable(files.first()));
        // The recorder receives the full path inside the recordings directory, not the bare name.
        QCOMPARE(f.recorder.paths, QStringList { QDir(f.dir).filePath(files.first()) });
        QVERIFY(isPrivate(f.recorder.paths.first(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(isPrivate(f.dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        // Level before the duration: the meter ticks twice as often.
        QCOMPARE(f.manager->audioLevel(), 0.0f);
        // 50 ms is one meter tick but not yet a duration tick, so the level changes while the
        // duration is still 0.
        f.clock.advance(50ms);
        QCOMPARE(f.manager->audioLevel(), 0.5f);
        QCOMPARE(f.manager->recordingDuration(), 0.0);
        f.clock.advance(950ms);
        // Ten 0.1 s duration ticks give 1.0 only up to rounding, hence the tolerance rather than
        // an exact compare.
        QVERIFY(qAbs(f.manager->recordingDuration() - 1.0) < 1e-9);

        // Each recording gets a new name.
        f.manager->cancelRecording();
        f.manager->startRecording();
        QCOMPARE(f.recorder.paths.size(), 2);
        QVERIFY(f.recorder.paths[0] != f.recorder.paths[1]);
    }

    // The rows pin -50 dB and below to 0, -25 dB to 0.5, and 0 dB and above to 1.
    void levelFromPower_data()
    {
        QTest::addColumn<double>("decibels");
        QTest::addColumn<float>("level");
        QTest::newRow("-60 dB") << -60.0 << 0.0f;
        QTest::newRow("-50 dB") << -50.0 << 0.0f;
        QTest::newRow("-25 dB") << -25.0 << 0.5f;
        QTest::newRow("0 dB") << 0.0 << 1.0f;
        QTest::newRow("above full scale") << 3.0 << 1.0f;
    }
    void levelFromPower()
    {
        QFETCH(double, decibels);
        QFETCH(float, level);
        QCOMPARE(AudioRecordingManager::levelForPower(decibels), level);
    }

    // Rows with Failure::None start successfully and are refused by the device afterwards. With no
    // detail the generic permissions message shows, and with one it becomes "Failed to start
    // recording: " followed by the detail.
    void startFailures_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        QTest::newRow("no input") << Failure::NoInput << QString()
                                  << "No microphone found. Connect one and try again.";
        QTest::newRow("no encoder") << Failure::NoEncoder << QString()
                                    << "Voice input needs an AAC audio encoder (GStreamer's voaacenc), "
                                       "which is not installed.";
        QTest::newRow("refused") << Failure::NotStarted << QString()
                                 << "Could not start recording. Please check microphone permissions.";
        QTest::newRow("refused with a reason") << Failure::NotStarted << "Device busy"
                                               << "Failed to start recording: Device busy";
        // The device refuses once start() has returned: the same messages.
        QTest::newRow("refused while starting")
            << Failure::None << QString()
            << "Could not start recording. Please check microphone permissions.";
        QTest::newRow("refused while starting, with a reason") << Failure::None << "Device busy"
                                                               << "Failed to start recording: Device busy";
    }
    void startFailures()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        Fixture f;
        f.recorder.nextFailure = failure;
        f.recorder.nextDetail = detail;
        f.manager->startRecording();
        // For these rows the refusal has to be triggered by hand on the recording the fake
        // created.
        if (failure == Failure::None) {
            QCOMPARE(f.manager->state(), AudioRecordingManager::Recording);
            f.recorder.current->refuse(detail);
        }
        QCOMPARE(f.manager->state(), AudioRecordingManager::Error);
        QCOMPARE(f.manager->errorMessage(), message);
        // A failed start leaves no file behind and no timer running on the clock.
        QCOMPARE(f.files(), QStringList());
        QCOMPARE(f.clock.activeTimerCount(), 0);

        // The next start clears the error.
        f.recorder.nextFailure = Failure::None;
        f.manager->startRecording();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Recording);
        QCOMPARE(f.manager->errorMessage(), QString());
    }

    // "No microphone found" goes once inputs change (a microphone plugged in); other failures
    // stay until the next start.
    void noMicrophoneMessageGoesWhenOneComes()
    {
        Fixture f;
        f.recorder.nextFailure = Failure::NoInput;
        f.manager->startRecording();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Error);
        QSignalSpy changed(f.manager.get(), &AudioRecordingManager::stateChanged);
        // Stands for a microphone being plugged in or removed.
        f.recorder.changeInputs();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Idle);
        QCOMPARE(f.manager->errorMessage(), QString());
        // Clearing the message is one state change, back to Idle.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!f.recorder.inputWatcher); // watched only while the message stands

        // An encoder failure is not cleared by a change of inputs, only by the next start.
        f.recorder.nextFailure = Failure::NoEncoder;
        f.manager->startRecording();
        f.recorder.changeInputs();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Error);
    }

    void noRecorderIsAnError()
    {
        Fixture f;
        // No recorder and no settings panes: starting reports an error and opening the microphone
        // settings answers false.
        AudioRecordingManager manager(nullptr, &f.permissions, nullptr, &f.clock, f.dir);
        manager.startRecording();
        QCOMPARE(manager.state(), AudioRecordingManager::Error);
        QVERIFY(!manager.openMicrophoneSettings());
    }

    void secondStartKeepsTheRunningRecording()
    {
        Fixture f;
        f.manager->startRecording();
        f.clock.advance(1s);
        f.manager->startRecording();
        // The second start is ignored: one start on the device, one file and the same two timers
        // for the meter and the duration.
        QCOMPARE(f.recorder.starts, 1);
        QCOMPARE(f.files().size(), 1);
        QCOMPARE(f.clock.activeTimerCount(), 2);
        f.clock.advance(1s);
        // The duration kept running across the ignored start: 1 s before it plus 1 s after.
        QVERIFY(qAbs(f.manager->recordingDuration() - 2.0) < 1e-9);
    }

    void stopHandsTheFileOverOnce()
    {
        Fixture f;
        // 0 dB is full scale, so the meter reads 1.0 after its first tick.
        f.recorder.power = 0;
        f.manager->startRecording();
        f.clock.advance(2s);
        QCOMPARE(f.manager->audioLevel(), 1.0f);

        std::optional<QString> handed;
        // The stop finishes in two parts: the state, timers and readings reset at once, and the
        // file is handed over later on the event loop.
        collectStop(f.manager.get(), &handed);
        // Idle at once, while the file is still being completed.
        QCOMPARE(f.manager->state(), AudioRecordingManager::Idle);
        QCOMPARE(f.manager->recordingDuration(), 0.0);
        QCOMPARE(f.manager->audioLevel(), 0.0f);
        QCOMPARE(f.clock.activeTimerCount(), 0);
        QVERIFY(!handed);
        QTRY_VERIFY(handed.has_value());
        QCOMPARE(*handed, f.recorder.paths.first());
        QFile file(*handed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), f.recorder.content);

        // A second stop has nothing to hand over: the file is the caller's now.
        QCOMPARE(f.stop(), std::optional<QString>(QString()));
        QVERIFY(QFile::exists(*handed));
        AudioRecordingManager::deleteRecording(*handed);
        QCOMPARE(f.files(), QStringList());
        // Deleting what is gone is silent.
        AudioRecordingManager::deleteRecording(*handed);
    }

    void stopThatCannotCompleteDeletesTheFile()
    {
        Fixture f;
        // The fake cannot finalise the file, so the stop hands over an empty path and the manager
        // removes the file.
        f.recorder.finishOk = false;
        f.manager->startRecording();
        // Collects log lines from here on, so only what the stop logs is checked.
        ConsoleCapture console;
        QCOMPARE(f.stop(), std::optional<QString>(QString()));
        QCOMPARE(f.files(), QStringList());
        QVERIFY(console.contains("[AudioRecordingManager] The recording could not be completed"));
    }

    void cancelDeletesTheFile()
    {
        Fixture f;
        f.manager->startRecording();
        f.clock.advance(3s);
        // The guarded pointer turns null once the fake's recording object is deleted.
        QPointer<FakeAudioRecorder::Recording> recording = f.recorder.current;
        f.manager->cancelRecording();
        // Cancelling deletes the recording object at once, not on a later turn.
        QVERIFY(!recording);
        QCOMPARE(f.manager->state(), AudioRecordingManager::Idle);
        QCOMPARE(f.manager->recordingDuration(), 0.0);
        QCOMPARE(f.files(), QStringList());
        QCOMPARE(f.clock.activeTimerCount(), 0);
        // Nothing left to stop.
        QCOMPARE(f.stop(), std::optional<QString>(QString()));
    }

    void failureMidRecordingReleasesEverything()
    {
        Fixture f;
        f.recorder.power = -10;
        f.manager->startRecording();
        f.clock.advance(2s);
        QPointer<FakeAudioRecorder::Recording> recording = f.recorder.current;
        ConsoleCapture console;
        // Simulates the device failing while recording; the manager's handlers run inside this
        // call.
        recording->fail(QStringLiteral("Recording error"));

        QCOMPARE(f.manager->state(), AudioRecordingManager::Error);
        QCOMPARE(f.manager->errorMessage(), QStringLiteral("Recording error"));
        QCOMPARE(f.manager->recordingDuration(), 0.0);
        QCOMPARE(f.manager->audioLevel(), 0.0f);
        QCOMPARE(f.files(), QStringList());
        QCOMPARE(f.clock.activeTimerCount(), 0);
        QVERIFY(console.contains("[AudioRecordingManager] Recording failed: Recording error"));
        // The broken recording goes once its signal has returned.
        QTRY_VERIFY(!recording);
        // With no timer left, advancing the clock cannot move the duration.
        f.clock.advance(2s);
        QCOMPARE(f.manager->recordingDuration(), 0.0);
        // A failed recording has no file to hand over; cancelling clears the error.
        QCOMPARE(f.stop(), std::optional<QString>(QString()));
        f.manager->startRecording();
        f.recorder.current->fail(QStringLiteral("Recording failed"));
        // Cancelling in the Error state returns to Idle and clears the message.
        f.manager->cancelRecording();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Idle);
        QCOMPARE(f.manager->errorMessage(), QString());

        // A new recording starts from scratch.
        f.manager->startRecording();
        QCOMPARE(f.manager->state(), AudioRecordingManager::Recording);
        QCOMPARE(f.files().size(), 1);
        // The new recording has its meter and duration timers again and a fresh file.
        QCOMPARE(f.clock.activeTimerCount(), 2);
    }

    void limitHandsTheRecordingOver()
    {
        Fixture f;
        std::optional<QString> handed;
        // The manager is the context, so the connection ends with it; the slot starts the stop
        // that hands the file over.
        connect(f.manager.get(), &AudioRecordingManager::recordingLimitReached, f.manager.get(),
            [&] { collectStop(f.manager.get(), &handed); });
        f.manager->startRecording();
        // 3000 ticks of 0.1 add up to just under 300: the limit falls on the next one.
        f.clock.advance(300s);
        QCOMPARE(f.manager->state(), AudioRecordingManager::Recording);
        QVERIFY(f.manager->recordingDuration() < 300.0);
        // 3000 ticks of 0.1 sum to 299.99... in floating point, which truncates to 299.
        QCOMPARE(int(f.manager->recordingDuration()), 299);
        // The 3001st tick takes the duration past 300 s and triggers the limit.
        f.clock.advance(100ms);
        QCOMPARE(f.manager->state(), AudioRecordingManager::Idle);
        QCOMPARE(f.clock.activeTimerCount(), 0);
        QTRY_VERIFY(handed.has_value());
        QCOMPARE(*handed, f.recorder.paths.first());
        QVERIFY(QFile::exists(*handed));
    }

    void limitWithoutATakerLeavesNothing()
    {
        Fixture f;
        f.manager->startRecording();
        // 300 s plus one more 100 ms tick reaches the limit. With nobody connected to
        // recordingLimitReached, the manager removes the file itself.
        f.clock.advance(300100ms);
        QCOMPARE(f.manager->state(), AudioRecordingManager::Idle);
        QCOMPARE(f.files(), QStringList());
        QCOMPARE(f.clock.activeTimerCount(), 0);
    }

    void staleRecordingsAreSweptAtStart()
    {
        Fixture f;
        // The first manager is dropped so that the new one built below is the one that sweeps the
        // directory when constructed.
        f.manager.reset();
        QVERIFY(QDir().mkpath(f.dir));
        // Left by a run that ended while recording; a file of another naming stays.
        for (const QString &name :
            { QStringLiteral("voice_recording_0A1B.m4a"), QStringLiteral("notes.txt") }) {
            QFile file(QDir(f.dir).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        f.manager = f.make();
        QCOMPARE(f.files(), QStringList { QStringLiteral("notes.txt") });
    }

    void endingTheManagerDeletesARunningRecording()
    {
        Fixture f;
        f.manager->startRecording();
        // Destroying the manager mid-recording removes the recording file.
        f.manager.reset();
        QCOMPARE(f.files(), QStringList());
    }

    void permissionMeansAnInput()
    {
        Fixture f;
        // Without microphone permission the status stays Unknown rather than becoming a refusal.
        QCOMPARE(f.manager->permissionStatus(), AudioRecordingManager::Unknown);
        f.permissions.microphone = true;
        f.manager->checkPermissionStatus();
        QCOMPARE(f.manager->permissionStatus(), AudioRecordingManager::Authorized);
        f.permissions.microphone = false;
        f.manager->checkPermissionStatus();
        QCOMPARE(f.manager->permissionStatus(), AudioRecordingManager::Unknown);

        // A request is always granted, on a later turn, status first; never to a dead caller.
        int answers = 0;
        bool granted = false;
        auto context = std::make_unique<QObject>();
        auto gone = std::make_unique<QObject>();
        // The context object scopes the callback; inside it the status is already Authorized when
        // it runs.
        f.manager->requestPermission(context.get(), [&](bool g) {
            ++answers;
            granted = g;
            QCOMPARE(f.manager->permissionStatus(), AudioRecordingManager::Authorized);
        });
        f.manager->requestPermission(gone.get(), [&](bool) { ++answers; });
        gone.reset();
        // Nothing has been answered yet: the answers come on a later turn of the event loop.
        QCOMPARE(answers, 0);
        // Only one answer arrives, because the callback bound to the destroyed context is dropped.
        QTRY_COMPARE(answers, 1);
        QVERIFY(granted);

        QSignalSpy finished(f.manager.get(), &AudioRecordingManager::permissionRequestFinished);
        // Without a callback the answer comes only through permissionRequestFinished, carrying the
        // granted flag.
        f.manager->requestPermission();
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
    }

    void microphoneSettings()
    {
        Fixture f;
        QVERIFY(f.manager->openMicrophoneSettings());
        f.panes.available = false;
        QVERIFY(!f.manager->openMicrophoneSettings());
        // Both attempts are recorded by the panes double, including the one made while no pane was
        // available.
        QCOMPARE(
            f.panes.opened, (QList<SettingsPane> { SettingsPane::Microphone, SettingsPane::Microphone }));
    }
};

// Runs under a QCoreApplication, so nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestAudioRecordingManager)
#include "tst_audiorecordingmanager.moc"
