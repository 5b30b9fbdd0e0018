// One real recording: the virtual microphone of tests/run-audio.sh (a 440 Hz tone) recorded
// through GStreamer into an AAC file, uploaded to the development backend's transcription
// endpoint and handed over as the transcript, the file gone afterwards.
#include "devbackendprocess.h"
#include "marker.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/audiorecordingmanager.h"
#include "core/promptservice.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/linux/audiomodule.h"
#include "platform/linux/gstaudiorecorder.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11permissions.h"
#include "popover/voiceinputcontroller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

QCoro::Task<> collectStop(AudioRecordingManager *manager, std::optional<QString> *out)
{
    *out = co_await manager->stopRecording();
}

// The audio sample entry of an MPEG-4 file: channel count and sample rate, or nothing.
std::optional<std::pair<int, int>> aacTrack(const QByteArray &file)
{
    const qsizetype tag = file.indexOf("mp4a");
    if (tag < 4 || file.size() < tag + 4 + 28 || !file.contains("esds"))
        return std::nullopt;
    const char *entry = file.constData() + tag + 4;
    // reserved (6), data reference index (2), reserved (8), then channel count.
    const int channels = qFromBigEndian<quint16>(entry + 16);
    const int rate = qFromBigEndian<quint32>(entry + 24) >> 16;
    return std::make_pair(channels, rate);
}

// The top-level boxes of an MPEG-4 file, when their sizes tile it exactly (the muxer went back to
// fill in the media's size): ftyp, mdat, moov and the like.
QList<QByteArray> topLevelBoxes(const QByteArray &file)
{
    QList<QByteArray> boxes;
    qsizetype at = 0;
    while (at + 8 <= file.size()) {
        quint64 size = qFromBigEndian<quint32>(file.constData() + at);
        if (size == 1 && at + 16 <= file.size())
            size = qFromBigEndian<quint64>(file.constData() + at + 8);
        if (size < 8 || size > quint64(file.size() - at))
            return {};
        boxes << file.mid(at + 4, 4);
        at += qsizetype(size);
    }
    return at == file.size() ? boxes : QList<QByteArray>();
}

// Whether this process holds `path` open (removed or not).
bool isOpenHere(const QString &path)
{
    const QByteArray target = QFile::encodeName(path);
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        char link[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
        if (n > 0 && QByteArray(link, n).startsWith(target))
            return true;
    }
    return false;
}

// The test's sound server stopped while this lives, as one that answers very late: whatever waits
// for it waits until the end, or at most `limit`, which frees a wait on the test's own thread.
class StalledServer
{
public:
    StalledServer(pid_t pid, std::chrono::milliseconds limit)
        : m_pid(pid)
    {
        ::kill(m_pid, SIGSTOP);
        m_resumer = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, limit, [this] { return m_released; });
            ::kill(m_pid, SIGCONT);
        });
    }
    ~StalledServer() { release(); }
    void release()
    {
        if (!m_resumer.joinable())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
        m_resumer.join();
    }

private:
    pid_t m_pid;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_resumer;
};

} // namespace

class TestVoiceRecording : public QObject
{
    Q_OBJECT

    DevBackendProcess m_backend;
    QTemporaryDir m_root;
    QString m_dir = m_root.filePath(QStringLiteral("recordings"));
    SystemClock m_clock;
    GstAudioRecorder m_recorder { &m_clock };
    X11Permissions m_permissions { &audioInputExists };
    FakeSettingsPanes m_panes;
    MemorySettingsStore m_settings;
    std::unique_ptr<APIClient> m_client;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<PromptService> m_prompts;
    std::unique_ptr<AudioRecordingManager> m_manager;

    QStringList files() const { return QDir(m_dir).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_backend.isReady(), qPrintable(m_backend.errorString()));
        QVERIFY2(GstAudioRecorder::canEncode(), "no AAC encoder for MPEG-4 audio (gstreamer1.0-plugins-bad)");
        m_client = std::make_unique<APIClient>(m_backend.baseUrl());
        m_client->setAccessToken(m_backend.accessTokenFor(QStringLiteral("voice@example.com")));
        m_state = std::make_unique<AppState>(&m_settings, &m_clock);
        m_prompts = std::make_unique<PromptService>(m_client.get(), m_state.get());
        m_manager
            = std::make_unique<AudioRecordingManager>(&m_recorder, &m_permissions, &m_panes, &m_clock, m_dir);
        m_manager->checkPermissionStatus();
        QCOMPARE(m_manager->permissionStatus(), AudioRecordingManager::Authorized);
    }
    void cleanupTestCase()
    {
        m_manager.reset();
        QCOMPARE(files(), QStringList());
    }

    void theFileIsAacMonoAt44k()
    {
        m_manager->startRecording();
        QCOMPARE(m_manager->state(), AudioRecordingManager::Recording);
        QCOMPARE(files().size(), 1);
        const QString recording = QDir(m_dir).filePath(files().first());
        // Only the owner may read or write it.
        QCOMPARE(QFileInfo(recording).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The tone plays at about -9 dBFS: a level near 0.8.
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->audioLevel() > 0.6f, 5000);
        QVERIFY(m_manager->audioLevel() < 0.95f);
        QTest::qWait(1000);

        std::optional<QString> handed;
        collectStop(m_manager.get(), &handed);
        QTRY_VERIFY_WITH_TIMEOUT(handed.has_value(), 15000);
        QCOMPARE(*handed, recording);
        QCOMPARE(files(), QStringList { QFileInfo(recording).fileName() });

        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QList<QByteArray> boxes = topLevelBoxes(bytes);
        QVERIFY2(
            boxes.size() >= 3 && boxes.first() == "ftyp" && boxes.contains("mdat") && boxes.contains("moov"),
            qPrintable(QString::fromLatin1(boxes.join(' '))));
        const auto track = aacTrack(bytes);
        QVERIFY(track);
        QCOMPARE(track->first, 1); // mono
        QCOMPARE(track->second, 44100);
        AudioRecordingManager::deleteRecording(recording);
    }

    // Starting and ending a recording never wait for the device: with the sound server not
    // answering, the start returns at once and a stop, a cancel or the recorder's owner going
    // end it; the pipeline lets go of the file once the server is back, and nothing remains.
    void startAndEndNeverWaitForTheDevice_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("stop") << "stop";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("destroy") << "destroy";
    }
    void startAndEndNeverWaitForTheDevice()
    {
        QFETCH(QString, end);
        constexpr qint64 kBound = 1000; // ms: far below the stall, far above a start's own work
        const pid_t server = qEnvironmentVariableIntValue("CORVELLE_TEST_PULSE_PID");
        QVERIFY2(server > 0, "CORVELLE_TEST_PULSE_PID is not set (tests/run-audio.sh sets it)");
        auto manager
            = std::make_unique<AudioRecordingManager>(&m_recorder, &m_permissions, &m_panes, &m_clock, m_dir);

        StalledServer stalled(server, 5s);
        QElapsedTimer timer;
        timer.start();
        manager->startRecording();
        const qint64 starting = timer.elapsed();
        QCOMPARE(manager->state(), AudioRecordingManager::Recording);
        QVERIFY2(starting < kBound, qPrintable(QStringLiteral("the start took %1 ms").arg(starting)));
        QCOMPARE(files().size(), 1);
        const QString path = QDir(m_dir).filePath(files().first());

        timer.restart();
        if (end == QLatin1String("stop")) {
            std::optional<QString> handed;
            collectStop(manager.get(), &handed);
            QTRY_VERIFY_WITH_TIMEOUT(handed.has_value(), kBound);
            QCOMPARE(*handed, QString()); // nothing was recorded
        } else if (end == QLatin1String("cancel")) {
            manager->cancelRecording();
        } else {
            manager.reset();
        }
        const qint64 ending = timer.elapsed();
        QVERIFY2(ending < kBound, qPrintable(QStringLiteral("the %1 took %2 ms").arg(end).arg(ending)));
        if (manager) {
            QCOMPARE(manager->state(), AudioRecordingManager::Idle);
            QCOMPARE(manager->errorMessage(), QString());
        }
        QCOMPARE(files(), QStringList());
        // Still held: the start is still waiting for the server.
        QVERIFY(isOpenHere(path));

        stalled.release();
        QTRY_VERIFY_WITH_TIMEOUT(!isOpenHere(path), 15000);
        QCOMPARE(files(), QStringList());
    }

    // Every recording captures at its first start, on a busy machine too, and starting never
    // holds up the event loop for long.
    void fiftyShortRecordingsInARow()
    {
        QElapsedTimer longestStart;
        qint64 longest = 0;
        for (int i = 0; i < 50; ++i) {
            longestStart.start();
            m_manager->startRecording();
            longest = std::max(longest, longestStart.elapsed());
            QCOMPARE(m_manager->state(), AudioRecordingManager::Recording);
            QTRY_VERIFY_WITH_TIMEOUT(m_manager->audioLevel() > 0.6f, 5000);
            QTest::qWait(300); // the user speaks

            std::optional<QString> handed;
            collectStop(m_manager.get(), &handed);
            QTRY_VERIFY_WITH_TIMEOUT(handed.has_value(), 15000);
            QVERIFY2(
                !handed->isEmpty(), qPrintable(QStringLiteral("recording %1 captured nothing").arg(i + 1)));
            QFile file(*handed);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(aacTrack(file.readAll()));
            AudioRecordingManager::deleteRecording(*handed);
        }
        qInfo("longest start: %lld ms", longest);
        QCOMPARE(files(), QStringList());
    }

    void dictationReachesTheTranscript()
    {
        VoiceInputController controller(m_manager.get(), m_prompts.get());
        QSignalSpy transcripts(&controller, &VoiceInputController::transcribed);
        controller.toggleRecording();
        QTRY_COMPARE(controller.phase(), VoiceInputController::Recording);
        QTest::qWait(3000);
        QVERIFY(controller.durationText().startsWith(QLatin1String("0:0")));
        controller.toggleRecording();
        QVERIFY(controller.isTranscribing());
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isTranscribing(), 20000);
        QCOMPARE(files(), QStringList());
        QCOMPARE(transcripts.count(), 1);
        // The stand-in's transcript for a recording of a few seconds.
        QVERIFY2(transcripts.first().first().toString().startsWith(
                     QLatin1String("Write a short, friendly e-mail")),
            qPrintable(transcripts.first().first().toString()));
        QCOMPARE(controller.message(), QString());
        QCOMPARE(
            m_backend.requestCount(QStringLiteral("POST"), QStringLiteral("/api/v1/audio/transcribe")), 1);
    }

    void cancelLeavesNothing()
    {
        m_manager->startRecording();
        QCOMPARE(m_manager->state(), AudioRecordingManager::Recording);
        QCOMPARE(files().size(), 1);
        const QString path = QDir(m_dir).filePath(files().first());
        QTest::qWait(800);
        m_manager->cancelRecording();
        QCOMPARE(files(), QStringList());
        // Nothing recreates it afterwards: the recorder lets go of the file as its pipeline stops.
        QVERIFY(reachMarker([&] { return !isOpenHere(path); }));
        QCOMPARE(files(), QStringList());
    }
};

QTEST_MAIN(TestVoiceRecording)
#include "tst_voicerecording.moc"
