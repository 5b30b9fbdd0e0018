#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

class AudioRecorder;
class AudioRecording;
class Clock;
class Permissions;
class SettingsPanes;
class Timer;
class QJSEngine;
class QQmlEngine;

// The microphone for the whole process: the permission, one recording at a time into a private
// file, its elapsed time and input level. Main thread only.
//
// Recordings live in a private folder (0700, files 0600) and never outlive their use: stopping
// hands the file to the caller, who deletes it; cancelling, a failure and the end of the
// manager delete it; files left by an earlier run are removed when the manager is built.
class AudioRecordingManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(RecordingState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(
        MicrophonePermissionStatus permissionStatus READ permissionStatus NOTIFY permissionStatusChanged)

public:
    enum RecordingState { Idle, Recording, Error };
    Q_ENUM(RecordingState)
    enum MicrophonePermissionStatus { Authorized, Denied, NotDetermined, Unknown };
    Q_ENUM(MicrophonePermissionStatus)

    static constexpr double maxDuration = 300.0;
    static constexpr std::chrono::milliseconds durationTick { 100 };
    static constexpr std::chrono::milliseconds levelTick { 50 };

    // `recorder` and `panes` may be null (no voice input / no settings opener); none is owned.
    // Creates `directory` when needed and removes recordings an earlier run left there.
    AudioRecordingManager(AudioRecorder *recorder, Permissions *permissions, SettingsPanes *panes,
        Clock *clock, QString directory, QObject *parent = nullptr);
    ~AudioRecordingManager() override;

    // The instance QML sees: the one registered with SharedLookup (the application's own).
    static AudioRecordingManager *shared();
    static AudioRecordingManager *create(QQmlEngine *, QJSEngine *);
    // A folder of ours under the session's runtime folder, else under the cache folder.
    static QString defaultDirectory();
    // The clock its timers run on (for the notes shown about it).
    Clock *clock() const { return m_clock; }

    RecordingState state() const { return m_state; }
    QString errorMessage() const { return m_errorMessage; }
    double recordingDuration() const { return m_recordingDuration; }
    float audioLevel() const { return m_audioLevel; }
    MicrophonePermissionStatus permissionStatus() const { return m_permissionStatus; }
    QString directory() const { return m_directory; }

    // There is no per-application microphone permission here: with an input device the status
    // reads authorized, without one nothing is known (unknown).
    Q_INVOKABLE void checkPermissionStatus();
    // Always granted (the request has nothing to ask); answers on a later turn of the event loop,
    // after setting the status, and only while `context` lives.
    void requestPermission(QObject *context, std::function<void(bool granted)> completion);
    // The same for QML: answers with permissionRequestFinished().
    Q_INVOKABLE void requestPermission();

    // Starts a recording; the outcome is the new state. Does nothing while one runs.
    Q_INVOKABLE void startRecording();
    // Ends the recording and hands over its completed file, which the caller deletes; empty when
    // nothing was recording or the file could not be completed. The state is idle at once.
    QCoro::Task<QString> stopRecording();
    // Ends the recording (or clears an error) and deletes its file.
    Q_INVOKABLE void cancelRecording();
    // Removes a file; errors, a missing file included, are ignored.
    static void deleteRecording(const QString &filePath);
    // The desktop's sound settings, where inputs are chosen; false when none could be opened.
    Q_INVOKABLE bool openMicrophoneSettings();

    // (power + 50) / 50 within [0, 1]: -50 dBFS or quieter is 0, full scale is 1.
    static float levelForPower(double decibels);

signals:
    void stateChanged();
    void recordingDurationChanged();
    void audioLevelChanged();
    void permissionStatusChanged();
    void permissionRequestFinished(bool granted);
    // The recording reached maxDuration. A handler that wants the recording stops it now;
    // otherwise it is cancelled when the handlers return.
    void recordingLimitReached();

private:
    void prepareDirectory();
    QString newRecordingPath(QString *error);
    void onDurationTick();
    void onLevelTick();
    void onRecordingFailed(const QString &message);
    void reportNoInput();
    // Lets go of the recording that failed to start or broke down, and of its file.
    void dropRecording();
    // Stops the timers and takes the recording and its file out of the fields.
    std::unique_ptr<AudioRecording> release(QString *path);
    void resetMeters();
    void setState(RecordingState state, const QString &message = {});
    void setPermissionStatus(MicrophonePermissionStatus status);

    AudioRecorder *m_recorder;
    Permissions *m_permissions;
    SettingsPanes *m_panes;
    Clock *m_clock;
    QString m_directory;
    std::unique_ptr<Timer> m_durationTimer;
    std::unique_ptr<Timer> m_levelTimer;
    std::unique_ptr<AudioRecording> m_recording;
    QString m_recordingPath;

    RecordingState m_state = Idle;
    QString m_errorMessage;
    bool m_watchingInputs = false; // for the microphone whose absence the error names
    double m_recordingDuration = 0;
    float m_audioLevel = 0;
    MicrophonePermissionStatus m_permissionStatus = Unknown;
};
