#pragma once

#include "core/audiorecordingmanager.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>

class PromptService;

// The logic of the microphone button beside the popover's input box: start after the
// permission check, stop and transcribe, cancel, the voice shortcut's start request and the
// hand-off at the recorder's time limit. Recording state is the shared recorder's; this holds
// only the transcription and what the button says.
class VoiceInputController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AudioRecordingManager *recorder READ recorder CONSTANT)
    // Named apart from its accessors: a QML name "onScreen" would read as a signal handler.
    Q_PROPERTY(bool isOnScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(bool autoStartRecording READ autoStartRecording WRITE setAutoStartRecording NOTIFY
            autoStartRecordingChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(bool showPermissionAlert READ showPermissionAlert NOTIFY showPermissionAlertChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString helpText READ helpText NOTIFY phaseChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationTextChanged)

public:
    // What the button shows.
    enum Phase { Idle, Recording, Failed, Transcribing };
    Q_ENUM(Phase)

    static inline const QString nothingRecognised = QStringLiteral("No speech was recognised.");
    static inline const QString recordingFailed = QStringLiteral("Recording failed");
    static inline const QString noSoundSettings
        = QStringLiteral("Open your desktop's sound settings to choose a microphone.");

    // Over the shared recorder; transcribes through the shared prompt service.
    explicit VoiceInputController(QObject *parent = nullptr);
    // Neither is owned; `prompts` null means the shared prompt service, resolved when needed.
    VoiceInputController(AudioRecordingManager *recorder, PromptService *prompts, QObject *parent = nullptr);

    AudioRecordingManager *recorder() const { return m_recorder; }
    bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);
    bool autoStartRecording() const { return m_autoStart; }
    void setAutoStartRecording(bool autoStart);
    bool isTranscribing() const { return m_transcribing; }
    bool showPermissionAlert() const { return m_showPermissionAlert; }
    Phase phase() const;
    QString helpText() const;
    // The last failure or note: the recorder's error, a failed or empty transcription. It goes
    // after messageLifetime, or at dismissMessage() (the user's next action elsewhere).
    QString message() const;
    static constexpr std::chrono::seconds messageLifetime { 8 };
    Q_INVOKABLE void dismissMessage();
    QString durationText() const;

    // The microphone button.
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void beginRecording();
    // The cancel button.
    Q_INVOKABLE void discardRecording();
    // The permission alert's buttons.
    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void dismissPermissionAlert();

    // Whole seconds as m:ss (0 -> "0:00", 65.3 -> "1:05").
    static QString formatDuration(double seconds);

signals:
    void onScreenChanged();
    void autoStartRecordingChanged();
    void isTranscribingChanged();
    void showPermissionAlertChanged();
    void phaseChanged();
    void messageChanged();
    void durationTextChanged();
    // A non-empty transcript, to replace the input text with.
    void transcribed(const QString &text);

private:
    void startRequested();
    void startIfAllowed(bool granted);
    QCoro::Task<> finishAndTranscribe();
    void setTranscribing(bool transcribing);
    void setShowPermissionAlert(bool show);
    void setNote(const QString &note);
    // A new message (or none): shown again, and timed from now.
    void messageReplaced();

    QPointer<AudioRecordingManager> m_recorder;
    PromptService *m_prompts;
    bool m_onScreen = false;
    bool m_autoStart = false;
    bool m_transcribing = false;
    bool m_showPermissionAlert = false;
    QString m_note;
    bool m_messageDismissed = false;
    quint64 m_messageGeneration = 0;
};
