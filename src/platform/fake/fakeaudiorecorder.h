#pragma once

#include "platform/audiorecorder.h"

#include <QFile>
#include <QPointer>
#include <QStringList>

#include <functional>

// Records nothing: writes `content` into the file when a recording finishes. The test sets the
// outcome of the next start, the input power and whether stop() completes the file by itself,
// and can break the current recording with fail().
class FakeAudioRecorder : public AudioRecorder
{
public:
    class Recording : public AudioRecording
    {
    public:
        Recording(FakeAudioRecorder *owner, QString path)
            : m_owner(owner)
            , m_path(std::move(path))
        {
        }
        void stop() override
        {
            if (m_stopped)
                return;
            m_stopped = true;
            if (m_owner->finishOnStop)
                QMetaObject::invokeMethod(
                    this, [this] { finish(m_owner->finishOk); }, Qt::QueuedConnection);
        }
        double averagePower() override { return m_owner->power; }

        // Completes (or spoils) the file after stop().
        void finish(bool ok)
        {
            if (ok) {
                QFile file(m_path);
                if (file.open(QIODevice::WriteOnly))
                    file.write(m_owner->content);
            }
            emit finished(ok);
        }
        void fail(const QString &message) { emit failed(message); }
        // The device refuses after start() returned.
        void refuse(const QString &detail) { emit notStarted(detail); }
        bool isStopped() const { return m_stopped; }
        QString path() const { return m_path; }

    private:
        FakeAudioRecorder *m_owner;
        QString m_path;
        bool m_stopped = false;
    };

    Failure nextFailure = Failure::None;
    QString nextDetail;
    double power = -160;
    bool finishOnStop = true;
    bool finishOk = true;
    QByteArray content = QByteArrayLiteral("fake audio");

    int starts = 0;
    QStringList paths; // of every start, successful or not
    QPointer<Recording> current;

    std::function<void()> inputWatcher;
    void watchInputs(std::function<void()> changed) override { inputWatcher = std::move(changed); }
    // A microphone plugged in or out.
    void changeInputs()
    {
        if (const auto watcher = inputWatcher) // a copy: the call may end the watch
            watcher();
    }

    Started start(const QString &filePath) override
    {
        ++starts;
        paths << filePath;
        Started result;
        result.failure = nextFailure;
        result.detail = nextDetail;
        if (nextFailure != Failure::None)
            return result;
        auto recording = std::make_unique<Recording>(this, filePath);
        current = recording.get();
        result.recording = std::move(recording);
        return result;
    }
};
