// The voice control's logic over the recorder's doubles and a scripted backend: record, stop,
// transcribe, and every road by which a recording ends without being left on disk.
#include "core/apiclient.h"
#include "core/appnotifications.h"
#include "core/appstate.h"
#include "core/audiorecordingmanager.h"
#include "core/promptservice.h"
#include "marker.h"
#include "platform/fake/fakeaudiorecorder.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakepermissions.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/memorysettingsstore.h"
#include "popover/voiceinputcontroller.h"

#include "../core/scriptedserver.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString kTranscribePath = QStringLiteral("/api/v1/audio/transcribe");
} // namespace

// Each slot builds its own Fixture, so servers, files and fakes do not carry over between cases;
// only the AppNotifications instance is shared.
class TestVoiceInput : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members are built in declaration order and later ones take pointers or values from
        // earlier ones (client from server, state from settings and clock, dir from root, manager
        // from dir), so reordering them would hand out members not yet constructed.
        ScriptedServer server;
        APIClient client { server.baseUrl() };
        MemorySettingsStore settings;
        FakeClock clock;
        AppState state { &settings, &clock };
        PromptService prompts { &client, &state };
        QTemporaryDir root;
        // The recordings folder sits inside the QTemporaryDir, which removes it with the fixture;
        // files() lists this folder to prove a recording left nothing behind.
        QString dir = root.filePath(QStringLiteral("recordings"));
        FakeAudioRecorder recorder;
        FakePermissions permissions;
        FakeSettingsPanes panes;
        AudioRecordingManager manager { &recorder, &permissions, &panes, &clock, dir };
        // Held by unique_ptr so remake() can swap in a new controller, and a test can destroy it
        // while the manager and server live on.
        std::unique_ptr<VoiceInputController> controller;
        std::unique_ptr<QSignalSpy> transcripts;

        // The microphone is granted and a token set before the first controller exists, so every
        // case starts able to record and upload.
        Fixture()
        {
            permissions.microphone = true;
            client.setAccessToken(QStringLiteral("token-1"));
            remake();
        }
        // The spy is remade with the controller because it is tied to one controller object; the
        // manager and prompt service are kept.
        void remake()
        {
            controller = std::make_unique<VoiceInputController>(&manager, &prompts);
            transcripts = std::make_unique<QSignalSpy>(controller.get(), &VoiceInputController::transcribed);
        }
        // Scripts a single answer for the transcribe path; a nonzero delayMs holds it back so a
        // test can act while the upload is in flight.
        void answer(int status, const QByteArray &body, int delayMs = 0)
        {
            server.script(kTranscribePath, { ServerStep { status, body, "application/json", delayMs } });
        }
        // Only files are listed, so an empty or absent folder both give an empty list.
        QStringList files() const { return QDir(dir).entryList(QDir::Files); }
        // Counts every request received on the transcribe path, whatever answer it got.
        int uploads() const
        {
            return int(std::count_if(server.received.cbegin(), server.received.cend(),
                [](const ReceivedRequest &r) { return r.decodedPath == kTranscribePath; }));
        }
    };

private slots:
    void recordStopAndTranscribe()
    {
        Fixture f;
        f.answer(200, R"({"text": "Draft a friendly reminder", "duration_seconds": 2.0})");
        QSignalSpy phases(f.controller.get(), &VoiceInputController::phaseChanged);

        // The first click starts recording even though the fixture never asked for permission
        // beforehand.
        f.controller->toggleRecording();
        // Without a known permission the request comes first, answered a turn later.
        QCOMPARE(f.manager.permissionStatus(), AudioRecordingManager::Authorized);
        QCOMPARE(f.controller->phase(), VoiceInputController::Recording);
        QCOMPARE(f.controller->helpText(), QStringLiteral("Click to stop recording"));
        // 65300 ms is 65.3 s; whole seconds give 65, shown as one minute and five seconds, "1:05".
        f.clock.advance(65300ms);
        QCOMPARE(f.controller->durationText(), QStringLiteral("1:05"));

        f.controller->toggleRecording();
        QCOMPARE(f.controller->phase(), VoiceInputController::Transcribing);
        QVERIFY(f.controller->isTranscribing());
        // Clicks while transcribing change nothing.
        f.controller->toggleRecording();
        // One start means the click during transcription neither cancelled nor began a recording.
        QCOMPARE(f.recorder.starts, 1);

        // The answer arrives through the event loop, so the check must wait rather than look at
        // once.
        QTRY_COMPARE(f.transcripts->count(), 1);
        QCOMPARE(f.transcripts->first().first().toString(), QStringLiteral("Draft a friendly reminder"));
        QCOMPARE(f.controller->phase(), VoiceInputController::Idle);
        QCOMPARE(f.controller->helpText(), QStringLiteral("Click to start voice recording"));
        QCOMPARE(f.controller->message(), QString());
        // The recording is deleted once its text has been handed over.
        QCOMPARE(f.files(), QStringList());

        QCOMPARE(f.uploads(), 1);
        const ReceivedRequest &upload = f.server.received.last();
        // The fake recorder's bytes appear in the multipart body, so the file's content itself was
        // uploaded.
        QVERIFY(upload.body.contains(f.recorder.content));
        QVERIFY(upload.body.contains("filename=\"voice_recording_"));
        QVERIFY(upload.header("Content-Type").startsWith("multipart/form-data; boundary="));
        // At least Recording, Transcribing and back to Idle; ">=" leaves room for further phase
        // changes along the way.
        QVERIFY(phases.count() >= 3);
    }

    // Three ways to finish without text: whitespace-only text, an error status whose detail
    // becomes the message, and a body with no text field at all.
    void transcriptionEndsWithoutText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty transcript") << 200 << QByteArray(R"({"text": "  ", "duration_seconds": 1.5})")
                                          << VoiceInputController::nothingRecognised;
        QTest::newRow("server error")
            << 400 << QByteArray(R"({"detail": "Invalid audio file"})") << "Invalid audio file";
        QTest::newRow("unreadable answer") << 200 << QByteArray("{}") << QString();
    }
    void transcriptionEndsWithoutText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Fixture f;
        f.answer(status, body);
        f.controller->toggleRecording();
        f.controller->toggleRecording();
        QTRY_VERIFY(!f.controller->isTranscribing());
        QCOMPARE(f.transcripts->count(), 0);
        // An empty expected message means any non-empty note will do.
        if (message.isEmpty())
            QVERIFY(!f.controller->message().isEmpty());
        else
            QCOMPARE(f.controller->message(), message);
        QCOMPARE(f.files(), QStringList());

        // A new recording clears the note.
        f.controller->toggleRecording();
        QCOMPARE(f.controller->message(), QString());
    }

    void recordingThatCannotCompleteIsNotUploaded()
    {
        Fixture f;
        // finishOk false makes the fake recording fail to complete when stopped.
        f.recorder.finishOk = false;
        f.controller->toggleRecording();
        f.controller->toggleRecording();
        QTRY_VERIFY(!f.controller->isTranscribing());
        QCOMPARE(f.controller->message(), VoiceInputController::recordingFailed);
        // A recording that could not complete is never sent, and its file still goes.
        QCOMPARE(f.uploads(), 0);
        QCOMPARE(f.files(), QStringList());
    }

    void discardDeletesTheRecording()
    {
        Fixture f;
        f.controller->toggleRecording();
        f.clock.advance(2s);
        // Discarding two seconds into a recording returns to Idle without an upload.
        f.controller->discardRecording();
        QCOMPARE(f.controller->phase(), VoiceInputController::Idle);
        QCOMPARE(f.files(), QStringList());
        QCOMPARE(f.uploads(), 0);
    }

    void recorderErrorThenClickStartsAgain()
    {
        Fixture f;
        f.controller->toggleRecording();
        // fail() on the fake's current recording drives the controller into Failed, with the error
        // as its message and no help text.
        f.recorder.current->fail(QStringLiteral("Recording error"));
        QCOMPARE(f.controller->phase(), VoiceInputController::Failed);
        QCOMPARE(f.controller->helpText(), QString());
        QCOMPARE(f.controller->message(), QStringLiteral("Recording error"));
        f.controller->toggleRecording();
        QCOMPARE(f.controller->phase(), VoiceInputController::Recording);
        QCOMPARE(f.recorder.starts, 2);
        // Exactly one file is on disk after the second start.
        QCOMPARE(f.files().size(), 1);
    }

    void startNotification()
    {
        Fixture f;
        f.answer(200, R"({"text": "hello", "duration_seconds": 1.0})", 500);
        // Not on screen: ignored.
        AppNotifications::instance()->postStartVoiceRecording();
        QCOMPARE(f.recorder.starts, 0);

        f.controller->setOnScreen(true);
        AppNotifications::instance()->postStartVoiceRecording();
        QTRY_COMPARE(f.controller->phase(), VoiceInputController::Recording);
        // Ignored while recording...
        AppNotifications::instance()->postStartVoiceRecording();
        QCOMPARE(f.recorder.starts, 1);
        // ...and while transcribing.
        f.controller->toggleRecording();
        QTRY_COMPARE(f.uploads(), 1);
        // Posted after the upload began but while its 500 ms answer is still held back.
        AppNotifications::instance()->postStartVoiceRecording();
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(f.recorder.starts, 1);
        QVERIFY(f.controller->isTranscribing());
        QTRY_COMPARE(f.transcripts->count(), 1);

        // After an error it starts at once, without the click's cancel.
        f.remake();
        f.controller->setOnScreen(true);
        f.recorder.nextFailure = AudioRecorder::Failure::NoInput;
        // Started directly on the manager; nextFailure NoInput makes this start fail.
        f.manager.startRecording();
        QCOMPARE(f.controller->phase(), VoiceInputController::Failed);
        f.recorder.nextFailure = AudioRecorder::Failure::None;
        // From Failed, the notification starts a recording again.
        AppNotifications::instance()->postStartVoiceRecording();
        QTRY_COMPARE(f.controller->phase(), VoiceInputController::Recording);
    }

    void autoStartWhenShown()
    {
        Fixture f;
        f.controller->setAutoStartRecording(true);
        // Turning auto-start on alone starts nothing; only being shown does.
        QCOMPARE(f.recorder.starts, 0);
        f.controller->setOnScreen(true);
        QTRY_COMPARE(f.controller->phase(), VoiceInputController::Recording);
        // Hidden and shown again while recording: still the one recording.
        f.controller->setOnScreen(false);
        f.controller->setOnScreen(true);
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(f.recorder.starts, 1);
    }

    void limitGoesToTranscription()
    {
        Fixture f;
        f.answer(200, R"({"text": "Five minutes of thoughts", "duration_seconds": 300.1})");
        // The popover is closed: the recording is still handed over.
        f.controller->toggleRecording();
        // 300100 ms passes the 300 s mark, and the controller is transcribing straight after
        // without a second click.
        f.clock.advance(300100ms);
        QVERIFY(f.controller->isTranscribing());
        QTRY_COMPARE(f.transcripts->count(), 1);
        QCOMPARE(f.transcripts->first().first().toString(), QStringLiteral("Five minutes of thoughts"));
        QCOMPARE(f.files(), QStringList());
        QCOMPARE(f.uploads(), 1);
    }

    void controllerGoneWhileTranscribing()
    {
        Fixture f;
        f.answer(200, R"({"text": "late", "duration_seconds": 1.0})", 300);
        f.controller->toggleRecording();
        f.controller->toggleRecording();
        QTRY_COMPARE(f.uploads(), 1);
        // While the answer is held back 300 ms the file is still on disk.
        QCOMPARE(f.files().size(), 1);
        // The controller goes first and then its spy; the manager, prompt service and server stay
        // alive for the pending answer.
        f.controller.reset();
        f.transcripts.reset();
        // The answer finds nobody to hand the text to; the recording goes all the same.
        QTRY_COMPARE(f.files(), QStringList());
    }

    void settingsOpener()
    {
        Fixture f;
        f.controller->openMicrophoneSettings();
        // One call opens one settings pane and leaves no message.
        QCOMPARE(f.panes.opened.size(), 1);
        QCOMPARE(f.controller->message(), QString());
        // With no pane available the controller reports noSoundSettings instead.
        f.panes.available = false;
        f.controller->openMicrophoneSettings();
        QCOMPARE(f.controller->message(), VoiceInputController::noSoundSettings);
    }

    // Whole seconds are kept and the fraction dropped: 65.3 gives 1:05 and 299.99 gives 4:59,
    // while exactly 300 reaches 5:00.
    void formatDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0:00";
        QTest::newRow("65.3") << 65.3 << "1:05";
        QTest::newRow("just under 300") << 299.99 << "4:59";
        QTest::newRow("300") << 300.0 << "5:00";
    }
    void formatDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(VoiceInputController::formatDuration(seconds), text);
    }
};

QTEST_GUILESS_MAIN(TestVoiceInput)
#include "tst_voiceinput.moc"
