/*
 * Drives the popover's microphone button over a shared recorder. The button, the voice shortcut
 * and the recorder's time limit all lead to beginRecording or finishAndTranscribe. Recording state
 * is read from the recorder each time it is needed; this object keeps only whether a transcription
 * runs, the permission alert and its own note. Every change of note or recorder state passes
 * through messageReplaced, which restarts the message's timer.
 */
#include "popover/voiceinputcontroller.h"

#include "core/appnotifications.h"
#include "core/errors.h"
#include "core/promptservice.h"
#include "core/settled.h"
#include "platform/clock.h"

#include <optional>

namespace {
// Deletes a recording however the transcription road ends.
struct RecordingFile
{
    // Emptying the path before the guard ends leaves its destructor nothing of this recording to
    // delete.
    QString path;
    ~RecordingFile() { AudioRecordingManager::deleteRecording(path); }
};
} // namespace

// The prompts pointer is left null, so finishAndTranscribe resolves the shared prompt service only
// when a transcription starts.
VoiceInputController::VoiceInputController(QObject *parent)
    : VoiceInputController(AudioRecordingManager::shared(), nullptr, parent)
{
}

VoiceInputController::VoiceInputController(
    AudioRecordingManager *recorder, PromptService *prompts, QObject *parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_prompts(prompts)
{
    Q_ASSERT(recorder);
    // message() reads the recorder's error, so a state change is also a message change and
    // restarts its lifetime.
    connect(recorder, &AudioRecordingManager::stateChanged, this, [this] {
        emit phaseChanged();
        messageReplaced();
    });
    connect(recorder, &AudioRecordingManager::recordingDurationChanged, this,
        &VoiceInputController::durationTextChanged);
    // This checks that recording is still under way, so a limit that arrives after a stop does not
    // start a second transcription.
    connect(recorder, &AudioRecordingManager::recordingLimitReached, this, [this] {
        // Whoever shows the recorder takes the recording to transcription.
        if (m_recorder->state() == AudioRecordingManager::Recording)
            finishAndTranscribe();
    });
    // A shortcut press while the button is off screen is ignored.
    connect(AppNotifications::instance(), &AppNotifications::startVoiceRecording, this, [this] {
        if (m_onScreen)
            startRequested();
    });
}

void VoiceInputController::setOnScreen(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    emit onScreenChanged();
    // An unchanged value returned early above, so setting true again while shown does not restart
    // recording.
    if (m_onScreen && m_autoStart)
        startRequested();
}

void VoiceInputController::setAutoStartRecording(bool autoStart)
{
    if (autoStart == m_autoStart)
        return;
    m_autoStart = autoStart;
    emit autoStartRecordingChanged();
}

VoiceInputController::Phase VoiceInputController::phase() const
{
    // Transcribing takes precedence over whatever state the recorder reports.
    if (m_transcribing)
        return Transcribing;
    switch (m_recorder->state()) {
    case AudioRecordingManager::Recording:
        return Recording;
    case AudioRecordingManager::Error:
        return Failed;
    case AudioRecordingManager::Idle:
        break;
    }
    return Idle;
}

QString VoiceInputController::helpText() const
{
    switch (m_recorder->state()) {
    case AudioRecordingManager::Idle:
        return QStringLiteral("Click to start voice recording");
    case AudioRecordingManager::Recording:
        return QStringLiteral("Click to stop recording");
    case AudioRecordingManager::Error:
        // A failed recorder gets no help text; its error shows through message() instead.
        break;
    }
    return {};
}

QString VoiceInputController::message() const
{
    // Once dismissed, nothing shows; otherwise this object's own note wins over the recorder's
    // error.
    if (m_messageDismissed)
        return {};
    if (!m_note.isEmpty())
        return m_note;
    if (m_recorder->state() == AudioRecordingManager::Error)
        return m_recorder->errorMessage();
    return {};
}

QString VoiceInputController::durationText() const
{
    return formatDuration(m_recorder->recordingDuration());
}

QString VoiceInputController::formatDuration(double seconds)
{
    // For example 125.9 becomes 125, which gives minutes 2 and seconds 5 padded to "05": "2:05".
    const int n = int(seconds); // toward zero
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

void VoiceInputController::startRequested()
{
    // The shortcut's request, and showing with autoStartRecording: no cancel first.
    if (m_recorder->state() == AudioRecordingManager::Recording || m_transcribing)
        return;
    beginRecording();
}

void VoiceInputController::toggleRecording()
{
    if (m_transcribing)
        return;
    // Presses during a transcription were dropped above. A failed recording is cancelled before a
    // new one begins.
    switch (m_recorder->state()) {
    case AudioRecordingManager::Recording:
        finishAndTranscribe();
        return;
    case AudioRecordingManager::Error:
        m_recorder->cancelRecording();
        beginRecording();
        return;
    case AudioRecordingManager::Idle:
        beginRecording();
        return;
    }
}

void VoiceInputController::beginRecording()
{
    setNote({});
    // The status is refreshed before it is read, so a grant made in the desktop's settings is seen
    // here.
    m_recorder->checkPermissionStatus();
    switch (m_recorder->permissionStatus()) {
    case AudioRecordingManager::Authorized:
        m_recorder->startRecording();
        return;
    case AudioRecordingManager::Denied:
        setShowPermissionAlert(true);
        return;
    case AudioRecordingManager::NotDetermined:
    case AudioRecordingManager::Unknown:
        // Undecided permission is asked for; the answer is handled in startIfAllowed.
        m_recorder->requestPermission(this, [this](bool granted) { startIfAllowed(granted); });
        return;
    }
}

void VoiceInputController::startIfAllowed(bool granted)
{
    if (!granted) {
        setShowPermissionAlert(true);
        return;
    }
    // The answer comes a turn later: a recording may have begun meanwhile.
    if (m_recorder->state() != AudioRecordingManager::Recording && !m_transcribing)
        m_recorder->startRecording();
}

void VoiceInputController::discardRecording()
{
    m_recorder->cancelRecording();
    setNote({});
}

void VoiceInputController::openMicrophoneSettings()
{
    setShowPermissionAlert(false);
    // When no settings program opens, the note tells the user where to go instead.
    if (!m_recorder->openMicrophoneSettings())
        setNote(noSoundSettings);
}

void VoiceInputController::dismissPermissionAlert()
{
    setShowPermissionAlert(false);
}

QCoro::Task<> VoiceInputController::finishAndTranscribe()
{
    // The controller may be destroyed during either await; self is checked after each one before
    // members are touched.
    QPointer<VoiceInputController> self(this);
    setNote({});
    // This is set before the first await so that toggleRecording and startRequested ignore presses
    // until the transcription settles.
    setTranscribing(true);

    AudioRecordingManager *recorder = m_recorder;
    const QString stopped = co_await recorder->stopRecording();
    // The guard deletes the file on every exit, including the returns taken when the controller
    // has gone.
    RecordingFile file { stopped };
    if (!self)
        co_return;
    // An empty path means the stop produced no recording to send.
    if (file.path.isEmpty()) {
        setTranscribing(false);
        setNote(recordingFailed);
        co_return;
    }

    PromptService *service = m_prompts ? m_prompts : PromptService::shared();
    QCoro::Task<TranscriptionResponse> transcribing = service->transcribeAudio(file.path);
    const Settled<TranscriptionResponse> response = co_await settled(std::move(transcribing));
    // The recording is deleted as soon as the transcription settles, before the controller is
    // checked.
    AudioRecordingManager::deleteRecording(std::exchange(file.path, QString()));
    if (!self)
        co_return;

    setTranscribing(false);
    // A failed transcription shows its message as the note; a transcript of only white space shows
    // nothingRecognised.
    if (!response) {
        setNote(response.message());
    } else if (response->text.trimmed().isEmpty()) {
        // The typed prompt stays as it is.
        setNote(nothingRecognised);
    } else {
        emit transcribed(response->text);
    }
}

void VoiceInputController::setTranscribing(bool transcribing)
{
    if (transcribing == m_transcribing)
        return;
    m_transcribing = transcribing;
    emit isTranscribingChanged();
    emit phaseChanged();
}

void VoiceInputController::setShowPermissionAlert(bool show)
{
    if (show == m_showPermissionAlert)
        return;
    m_showPermissionAlert = show;
    emit showPermissionAlertChanged();
}

void VoiceInputController::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    messageReplaced();
}

void VoiceInputController::messageReplaced()
{
    m_messageDismissed = false;
    // Each replacement bumps the generation, so an earlier timer does nothing. For example, a note
    // at 0 s and another at 5 s: the first timer fires at 8 s and finds a newer generation, and
    // the second note goes at 13 s.
    const quint64 generation = ++m_messageGeneration;
    emit messageChanged();
    // An empty message needs no timer.
    if (message().isEmpty())
        return;
    // A note that stayed would keep covering the corner of the prompt.
    m_recorder->clock()->singleShot(messageLifetime, this, [this, generation] {
        if (generation == m_messageGeneration)
            dismissMessage();
    });
}

void VoiceInputController::dismissMessage()
{
    // Dismissing twice, or with nothing shown, would emit a needless change.
    if (m_messageDismissed || message().isEmpty())
        return;
    m_messageDismissed = true;
    emit messageChanged();
}
