#include "platform/linux/qtaudiorecorder.h"

#include "platform/clock.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioInput>
#include <QAudioSource>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Completing the file is quick (the muxer writes its index); past this the file is given up.
constexpr auto kFinishLimit = 10s;
constexpr double kSilence = -160.0;

QMediaFormat recordingFormat()
{
    // The audio-only MPEG-4 format keeps the ".m4a" name; MPEG4 would append ".mp4".
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    return format;
}

class QtAudioRecording : public AudioRecording
{
public:
    QtAudioRecording(const QAudioDevice &device, Clock *clock)
        : m_input(device)
        , m_finishGuard(clock->createTimer())
    {
        m_session.setAudioInput(&m_input);
        m_session.setRecorder(&m_recorder);
        connect(&m_recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString &text) { onError(text); });
        connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) { onRecorderState(state); });
        connect(m_finishGuard.get(), &Timer::timeout, this, [this] { finish(false); });

        QAudioFormat meterFormat;
        meterFormat.setSampleRate(44100);
        meterFormat.setChannelCount(1);
        meterFormat.setSampleFormat(QAudioFormat::Int16);
        m_meter = std::make_unique<QAudioSource>(device, meterFormat);
    }

    ~QtAudioRecording() override
    {
        disconnect(&m_recorder, nullptr, this, nullptr);
        if (m_meterIo)
            m_meter->stop();
        m_session.setRecorder(nullptr);
        m_session.setAudioInput(nullptr);
    }

    bool begin(const QString &filePath, QString *detail)
    {
        m_recorder.setMediaFormat(recordingFormat());
        m_recorder.setAudioSampleRate(44100);
        m_recorder.setAudioChannelCount(1);
        m_recorder.setQuality(QMediaRecorder::HighQuality);
        m_recorder.setOutputLocation(QUrl::fromLocalFile(filePath));
        m_recorder.record();
        if (m_recorder.error() != QMediaRecorder::NoError) {
            *detail = m_recorder.errorString();
            return false;
        }
        // The meter is a nicety: without it the level stays at silence.
        m_meterIo = m_meter->start();
        return true;
    }

    void stop() override
    {
        if (m_stopping)
            return;
        m_stopping = true;
        if (m_meterIo)
            m_meter->stop();
        m_meterIo = nullptr;
        if (m_failed) {
            finishLater(false);
            return;
        }
        m_finishGuard->start(kFinishLimit);
        m_recorder.stop();
        if (m_recorder.recorderState() == QMediaRecorder::StoppedState)
            onRecorderState(QMediaRecorder::StoppedState);
    }

    double averagePower() override
    {
        if (!m_meterIo)
            return m_lastPower;
        const QByteArray data = m_meterIo->readAll();
        const qsizetype count = data.size() / qsizetype(sizeof(qint16));
        if (count == 0)
            return m_lastPower;
        const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
        double sum = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const double v = samples[i] / 32768.0;
            sum += v * v;
        }
        const double rms = std::sqrt(sum / double(count));
        m_lastPower = rms > 0 ? std::min(0.0, 20.0 * std::log10(rms)) : kSilence;
        return m_lastPower;
    }

private:
    void onError(const QString &text)
    {
        if (m_stopping) {
            finishLater(false);
            return;
        }
        if (m_failed)
            return;
        m_failed = true;
        emit failed(text.isEmpty() ? QStringLiteral("Recording error") : text);
    }

    void onRecorderState(QMediaRecorder::RecorderState state)
    {
        if (state != QMediaRecorder::StoppedState)
            return;
        if (m_stopping) {
            // The capture sometimes delivers nothing before the stop: an index without samples.
            finishLater(m_recorder.error() == QMediaRecorder::NoError && m_recorder.duration() > 0);
        } else if (!m_failed) {
            // The backend ended the recording on its own.
            m_failed = true;
            emit failed(QStringLiteral("Recording failed"));
        }
    }

    void finishLater(bool ok)
    {
        QMetaObject::invokeMethod(
            this, [this, ok] { finish(ok); }, Qt::QueuedConnection);
    }

    void finish(bool ok)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_finishGuard->stop();
        emit finished(ok);
    }

    QMediaCaptureSession m_session;
    QAudioInput m_input;
    QMediaRecorder m_recorder;
    std::unique_ptr<QAudioSource> m_meter;
    QIODevice *m_meterIo = nullptr;
    std::unique_ptr<Timer> m_finishGuard;
    double m_lastPower = kSilence;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_finished = false;
};

} // namespace

QtAudioRecorder::QtAudioRecorder(Clock *clock)
    : m_clock(clock)
{
}

bool QtAudioRecorder::canEncode()
{
    const QMediaFormat format = recordingFormat();
    return format.isSupported(QMediaFormat::Encode);
}

void QtAudioRecorder::watchInputs(std::function<void()> changed)
{
    // Possibly called from the watcher's own signal.
    if (m_devices)
        m_devices.release()->deleteLater();
    if (!changed)
        return;
    m_devices = std::make_unique<QMediaDevices>();
    QObject::connect(m_devices.get(), &QMediaDevices::audioInputsChanged, m_devices.get(), std::move(changed));
}

AudioRecorder::Started QtAudioRecorder::start(const QString &filePath)
{
    Started result;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        result.failure = Failure::NoInput;
        return result;
    }
    if (!canEncode()) {
        result.failure = Failure::NoEncoder;
        return result;
    }
    auto recording = std::make_unique<QtAudioRecording>(device, m_clock);
    if (!recording->begin(filePath, &result.detail)) {
        result.failure = Failure::NotStarted;
        return result;
    }
    result.recording = std::move(recording);
    return result;
}
