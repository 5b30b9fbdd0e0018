/*
 * Runs one microphone recording at a time for the process. It creates a private file, hands that
 * file to the platform recorder, and drives two repeating timers that publish elapsed time and
 * input level while the recording lives. The live recording and its path sit in m_recording and
 * m_recordingPath, and release() is the only code that takes them out of those fields; it also
 * stops both timers and disconnects the recording. Every exit calls release() before it deletes
 * the file or hands it over: stop, cancel, failure, the time limit and destruction. Each state
 * change goes through setState(), which also ends the input watch that a "no microphone" error
 * starts.
 */
#include "core/audiorecordingmanager.h"

#include "core/sharedlookup.h"
#include "log/console.h"
#include "platform/audiorecorder.h"
#include "platform/clock.h"
#include "platform/permissions.h"
#include "platform/settingspanes.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

constexpr LogTag audioRecordingManagerLog { "AudioRecordingManager", lcVoice };

namespace {
// The constructor's cleanup pattern and newRecordingPath() both build file names from this prefix
// and suffix. If either one changes, files made under the old name no longer match the cleanup.
const QString kFilePrefix = QStringLiteral("voice_recording_");
const QString kFileSuffix = QStringLiteral(".m4a");
// Owner-only bits: the folder gets read, write and search (0700) and each file gets read and write
// (0600). Group and others get nothing.
constexpr auto kPrivateDir = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString notStartedMessage(const QString &detail)
{
    // An empty detail gives the permissions hint; any other detail is appended after "Failed to
    // start recording: ".
    return detail.isEmpty()
        ? QStringLiteral("Could not start recording. Please check microphone permissions.")
        : QStringLiteral("Failed to start recording: ") + detail;
}
} // namespace

AudioRecordingManager::AudioRecordingManager(AudioRecorder *recorder, Permissions *permissions,
    SettingsPanes *panes, Clock *clock, QString directory, QObject *parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_permissions(permissions)
    , m_panes(panes)
    , m_clock(clock)
    , m_directory(std::move(directory))
    , m_durationTimer(clock->createTimer())
    , m_levelTimer(clock->createTimer())
{
    // Both timers repeat. The duration tick adds 0.1 each time and the level tick polls the
    // recording, so neither stops until release() stops it.
    m_durationTimer->setSingleShot(false);
    m_levelTimer->setSingleShot(false);
    connect(m_durationTimer.get(), &Timer::timeout, this, &AudioRecordingManager::onDurationTick);
    connect(m_levelTimer.get(), &Timer::timeout, this, &AudioRecordingManager::onLevelTick);

    // Whatever an earlier run left behind (it ended while recording or transcribing).
    const QDir dir(m_directory);
    // The pattern "voice_recording_*.m4a" matches files only, hidden ones included. A missing
    // directory yields an empty list, so nothing is removed.
    const QStringList stale
        = dir.entryList({ kFilePrefix + QLatin1Char('*') + kFileSuffix }, QDir::Files | QDir::Hidden);
    for (const QString &name : stale)
        QFile::remove(dir.filePath(name));
    // No permission check here: the microphone probe can be slow (on Linux it loads the media
    // stack), so a start makes none; every reader of the status checks it first.
}

AudioRecordingManager::~AudioRecordingManager()
{
    // The watch is cleared directly rather than through setState(), so no stateChanged is emitted
    // while the object is being destroyed.
    if (m_watchingInputs)
        m_recorder->watchInputs({});
    QString path;
    // The recording is destroyed before its file is removed. With nothing recording, the path is
    // empty and deleteRecording() does nothing.
    release(&path).reset();
    deleteRecording(path);
}

AudioRecordingManager *AudioRecordingManager::shared()
{
    return &SharedLookup<AudioRecordingManager>::get();
}

AudioRecordingManager *AudioRecordingManager::create(QQmlEngine *, QJSEngine *)
{
    AudioRecordingManager *instance = shared();
    // C++ ownership stops the QML engine from ever deleting the shared instance it was handed.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

QString AudioRecordingManager::defaultDirectory()
{
    // The runtime folder is private to the user and emptied at logout.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // RuntimeLocation is empty where the platform has no runtime folder; the cache folder is used
    // then.
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/corvelle-recordings");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/recordings");
}

void AudioRecordingManager::checkPermissionStatus()
{
    // Only a Permissions object reporting a granted microphone gives Authorized. Every other case
    // gives Unknown, so this method never sets Denied or NotDetermined.
    const bool hasInput = m_permissions && m_permissions->microphoneGranted();
    setPermissionStatus(hasInput ? Authorized : Unknown);
}

void AudioRecordingManager::requestPermission(QObject *context, std::function<void(bool)> completion)
{
    // The guard lets the queued call see whether `context` was destroyed before it runs. The
    // status is set to Authorized either way.
    QPointer<QObject> target(context);
    // Queued on this object, so the answer comes on a later event-loop turn and never inside the
    // caller. If the manager is destroyed first, the call is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, target, completion = std::move(completion)] {
            setPermissionStatus(Authorized);
            if (target && completion)
                completion(true);
        },
        Qt::QueuedConnection);
}

void AudioRecordingManager::requestPermission()
{
    // The manager itself is the context, so the signal goes out for as long as the manager lives.
    requestPermission(this, [this](bool granted) { emit permissionRequestFinished(granted); });
}

QString AudioRecordingManager::newRecordingPath(QString *error)
{
    QDir dir(m_directory);
    // mkpath(".") creates the folder and any missing parents, and it succeeds when the folder
    // already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create %1").arg(m_directory);
        return {};
    }
    const QFileInfo info(m_directory);
    // Even after mkpath succeeds, a symlink, a non-directory or an unwritable path is refused, so
    // files are only made in a real folder.
    if (info.isSymLink() || !info.isDir() || !info.isWritable()) {
        *error = QStringLiteral("%1 is not a private folder").arg(m_directory);
        return {};
    }
    // The folder is tightened to 0700 on every new recording; the call's result is not checked.
    QFile::setPermissions(m_directory, kPrivateDir);

    // A random UUID, upper-case and without braces, sits between the prefix and suffix, so the
    // name matches the constructor's cleanup pattern.
    const QString name
        = kFilePrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + kFileSuffix;
    const QString path = dir.filePath(name);
    // Made here, private from the start, so the writer only ever replaces our own empty file.
    QFile file(path);
    // NewOnly fails if the name already exists, so no existing file is ever opened. On success an
    // empty 0600 file is left behind when `file` closes at scope exit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivateFile)) {
        *error = file.errorString();
        return {};
    }
    return path;
}

void AudioRecordingManager::startRecording()
{
    // Only a running recording blocks a start. Idle and Error both start afresh, and
    // setState(Recording) clears any error message.
    if (m_state == Recording)
        return;
    // Anything an earlier recording left (a failure is released already, this is belt and braces).
    QString leftover;
    release(&leftover).reset();
    deleteRecording(leftover);

    if (!m_recorder) {
        // Without a recorder, no file is made; the state goes straight to Error.
        setState(Error, QStringLiteral("Failed to start recording: voice input is not available"));
        return;
    }
    QString error;
    const QString path = newRecordingPath(&error);
    if (path.isEmpty()) {
        setState(Error, QStringLiteral("Failed to start recording: ") + error);
        return;
    }

    // `started` carries either a recording or a failure kind with optional detail text.
    AudioRecorder::Started started = m_recorder->start(path);
    if (!started.recording) {
        // The empty file is removed first, whatever the failure kind.
        deleteRecording(path);
        switch (started.failure) {
        case AudioRecorder::Failure::NoInput:
            reportNoInput();
            break;
        case AudioRecorder::Failure::NoEncoder:
            setState(Error,
                QStringLiteral("Voice input needs an AAC audio encoder (GStreamer's voaacenc), "
                               "which is not installed."));
            break;
        case AudioRecorder::Failure::NotStarted:
        // A result with neither a recording nor a failure kind is reported like NotStarted.
        case AudioRecorder::Failure::None:
            setState(Error, notStartedMessage(started.detail));
            break;
        }
        audioRecordingManagerLog.warning(m_errorMessage);
        return;
    }

    m_recording = std::move(started.recording);
    m_recordingPath = path;
    // Failures after the start go to onRecordingFailed(), which drops the recording and enters
    // Error. release() disconnects all three of these connections.
    connect(m_recording.get(), &AudioRecording::failed, this, &AudioRecordingManager::onRecordingFailed);
    connect(m_recording.get(), &AudioRecording::notStarted, this,
        [this](const QString &detail) { onRecordingFailed(notStartedMessage(detail)); });
    // A start that completes later (voice input still getting ready) and finds no microphone
    // says so as one found at once does.
    connect(m_recording.get(), &AudioRecording::noInput, this, [this] {
        dropRecording();
        reportNoInput();
        audioRecordingManagerLog.warning(m_errorMessage);
    });
    // The duration is zeroed and announced before the state turns to Recording, so watchers never
    // see the last recording's time.
    m_recordingDuration = 0;
    emit recordingDurationChanged();
    setState(Recording);
    // The timers start last, once the fields and the state describe the new recording.
    m_durationTimer->start(durationTick);
    m_levelTimer->start(levelTick);
}

QCoro::Task<QString> AudioRecordingManager::stopRecording()
{
    QString path;
    // The fields are cleared and the state set to Idle before any await. A startRecording() during
    // the wait therefore begins a new recording while this one finishes on its own.
    std::unique_ptr<AudioRecording> recording = release(&path);
    resetMeters();
    setState(Idle);
    if (!recording)
        co_return QString();

    recording->stop();
    // Named, not built in the co_await's argument list (GCC 12 destroys such temporaries twice).
    AudioRecording *finishing = recording.get();
    auto finished = &AudioRecording::finished;
    // Suspends until the recording emits finished(bool); `ok` is that flag.
    const bool ok = co_await qCoro(finishing, finished);
    // The recording object goes before its file is handed over or deleted.
    recording.reset();
    if (!ok) {
        audioRecordingManagerLog.warning(u"The recording could not be completed");
        deleteRecording(path);
        co_return QString();
    }
    // From here the caller owns the file and must delete it.
    co_return path;
}

void AudioRecordingManager::cancelRecording()
{
    QString path;
    // With nothing recording, this only resets the meters and turns an Error into Idle.
    release(&path).reset();
    deleteRecording(path);
    resetMeters();
    setState(Idle);
}

void AudioRecordingManager::deleteRecording(const QString &filePath)
{
    // An empty path is ignored, and so is the result of remove().
    if (!filePath.isEmpty())
        QFile::remove(filePath);
}

bool AudioRecordingManager::openMicrophoneSettings()
{
    // With no settings opener, this returns false without trying.
    return m_panes && m_panes->open(SettingsPane::Microphone);
}

float AudioRecordingManager::levelForPower(double decibels)
{
    // For example, -20 dB gives (30)/50 = 0.6, -60 dB gives -0.2 which clamps to 0, and +5 dB
    // gives 1.1 which clamps to 1.
    return float(qBound(0.0, (decibels + 50.0) / 50.0, 1.0));
}

void AudioRecordingManager::onDurationTick()
{
    // A running sum of ticks, so the limit falls on the tick after 300 s of ticks.
    m_recordingDuration += 0.1;
    emit recordingDurationChanged();
    // The check runs on every tick. The duration keeps its value until cancelRecording()'s
    // resetMeters() zeroes it.
    if (m_recordingDuration < maxDuration)
        return;
    audioRecordingManagerLog.info(u"Recording reached its time limit");
    // Emitted before the cancel. If a handler stopped the recording, the state is no longer
    // Recording and the cancel below is skipped.
    emit recordingLimitReached();
    if (m_state == Recording)
        cancelRecording();
}

void AudioRecordingManager::onLevelTick()
{
    if (!m_recording)
        return;
    const float level = levelForPower(m_recording->averagePower());
    // An unchanged level emits nothing, so a silent input does not signal every 50 ms.
    if (level == m_audioLevel)
        return;
    m_audioLevel = level;
    emit audioLevelChanged();
}

void AudioRecordingManager::reportNoInput()
{
    // setState() runs first and ends any earlier watch. The new watch and its flag come after, so
    // this call cannot cancel them.
    setState(Error, QStringLiteral("No microphone found. Connect one and try again."));
    // The message goes once a microphone comes (or any input changes): try again then.
    QPointer<AudioRecordingManager> self(this);
    // Any input change fires this. The guard and the two checks keep it from touching a destroyed
    // manager or overwriting a state that has since moved on.
    m_recorder->watchInputs([self] {
        if (self && self->m_state == Error && self->m_watchingInputs)
            self->setState(Idle);
    });
    m_watchingInputs = true;
}

void AudioRecordingManager::dropRecording()
{
    QString path;
    std::unique_ptr<AudioRecording> recording = release(&path);
    // It is emitting the signal that led here: let it return before it goes.
    if (recording)
        recording.release()->deleteLater();
    deleteRecording(path);
    resetMeters();
}

void AudioRecordingManager::onRecordingFailed(const QString &message)
{
    // The recording is dropped first, so the timers are stopped and the meters are zero by the
    // time Error is shown.
    dropRecording();
    setState(Error, message);
    audioRecordingManagerLog.warning(QStringLiteral("Recording failed: ") + message);
}

std::unique_ptr<AudioRecording> AudioRecordingManager::release(QString *path)
{
    m_durationTimer->stop();
    m_levelTimer->stop();
    if (m_recording)
        disconnect(m_recording.get(), nullptr, this, nullptr);
    *path = std::exchange(m_recordingPath, QString());
    return std::move(m_recording);
}

void AudioRecordingManager::resetMeters()
{
    if (m_recordingDuration != 0) {
        m_recordingDuration = 0;
        emit recordingDurationChanged();
    }
    if (m_audioLevel != 0) {
        m_audioLevel = 0;
        emit audioLevelChanged();
    }
}

void AudioRecordingManager::setState(RecordingState state, const QString &message)
{
    // Any change other than setting the same Error message again ends the input watch.
    // reportNoInput() depends on calling setState() before it starts watching.
    if (m_watchingInputs && !(state == Error && message == m_errorMessage)) {
        m_watchingInputs = false;
        m_recorder->watchInputs({});
    }
    // Equal state and message emit nothing. errorMessage shares stateChanged, so a new message
    // alone also emits.
    if (state == m_state && message == m_errorMessage)
        return;
    m_state = state;
    m_errorMessage = message;
    emit stateChanged();
}

void AudioRecordingManager::setPermissionStatus(MicrophonePermissionStatus status)
{
    // Emits only when the status actually changes.
    if (status == m_permissionStatus)
        return;
    m_permissionStatus = status;
    emit permissionStatusChanged();
}
