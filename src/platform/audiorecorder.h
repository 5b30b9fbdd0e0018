#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One recording in progress. Deleting it abandons the recording at once; the file it was
// writing is then incomplete and its owner removes it.
class AudioRecording : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Ends capturing and completes the file. finished() follows on a later turn of the event
    // loop, never from inside this call.
    virtual void stop() = 0;
    // Mean power of the input since the previous call, in dBFS: 0 is full scale, silence lies
    // far below -50. The previous value when no audio arrived in between; silence until audio
    // reaches the file.
    virtual double averagePower() = 0;

signals:
    // The start, which may complete after AudioRecorder::start() returned, failed: the device or
    // the encoder refused (as Failure::NotStarted). `detail` is the system's description, if any.
    void notStarted(const QString &detail);
    // The start, completing after AudioRecorder::start() returned, found no audio input (as
    // Failure::NoInput).
    void noInput();
    // While recording: capturing or encoding broke down and nothing more will be written.
    // `message` is meant for the user.
    void failed(const QString &message);
    // After stop(): true when the file is complete, false when it cannot be used.
    void finished(bool ok);
};

// Records the default audio input as AAC (44.1 kHz, mono) in an MPEG-4 file.
class AudioRecorder
{
public:
    enum class Failure {
        None,
        NoInput, // no audio input device
        NoEncoder, // the AAC encoder or the MPEG-4 writer is missing
        NotStarted, // the device or the encoder refused to start
    };
    struct Started
    {
        std::unique_ptr<AudioRecording> recording; // null on failure
        Failure failure = Failure::None;
        QString detail; // the system's description, when it gave one
    };

    virtual ~AudioRecorder() = default;
    // Starts writing to `filePath`, which exists and is replaced. Returns without waiting for
    // the device: the recording may still report notStarted().
    virtual Started start(const QString &filePath) = 0;
    // Calls `changed` whenever audio inputs come or go (a microphone plugged in), until called
    // again with an empty function. Never called where the system does not tell.
    virtual void watchInputs(std::function<void()> changed) { Q_UNUSED(changed); }
    // Readies, off the main thread, what the first recording would otherwise wait for on it (the
    // media framework's plugin registry, seconds on a fresh profile). Calling it again does nothing.
    virtual void prepare() { }
};
