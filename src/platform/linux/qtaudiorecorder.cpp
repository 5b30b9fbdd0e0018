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
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cmath>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Completing the file is quick (the muxer writes its index); past this the file is given up.
constexpr auto kFinishLimit = 10s;
// How often a starting capture is looked at.
constexpr auto kStartTick = 25ms;
// A capture that works delivers its first audio within tens of milliseconds of the device's
// first audio (the meter's stream tells when that is); a loaded machine takes longer.
constexpr auto kStartGrace = 600ms;
// How long a device that delivers nothing at all (waking, switching profiles) is waited for.
constexpr auto kSilentDeviceLimit = 5s;
// Fresh captures tried before the recording counts as failed.
constexpr int kMaxRestarts = 5;
constexpr double kSilence = -160.0;

QMediaFormat recordingFormat()
{
    // The audio-only MPEG-4 format keeps the ".m4a" name; MPEG4 would append ".mp4".
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    return format;
}

// One capture pipeline: Qt 6.4's GStreamer backend builds it when the input is set and
// links the encoder into it when record() is called.
struct Capture
{
    explicit Capture(const QAudioDevice &device)
        : input(device)
    {
        session.setAudioInput(&input);
        session.setRecorder(&recorder);
    }
    ~Capture()
    {
        session.setRecorder(nullptr);
        session.setAudioInput(nullptr);
    }
    QMediaCaptureSession session;
    QAudioInput input;
    QMediaRecorder recorder;
};

// The input level, read on a thread of its own: opening a PulseAudio capture stream waits for
// the server (up to the source's latency, seconds on some sources), which must not freeze
// the interface. Lives in its thread; take() is called from the owner's.
class LevelMeter : public QObject
{
public:
    explicit LevelMeter(const QAudioDevice &device)
        : m_device(device)
    {
    }
    ~LevelMeter() override
    {
        // Stopped first: Qt 6.4's source, deleted while running, closes its stream and then
        // delivers a pending read of it (an assertion in libpulse).
        if (m_source)
            m_source->stop();
    }

    void start()
    {
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        m_source = new QAudioSource(m_device, format, this);
        m_io = m_source->start();
        if (m_io)
            connect(m_io, &QIODevice::readyRead, this, &LevelMeter::read);
    }

    // Whether the device has delivered audio to this stream.
    bool heard() const { return m_heard; }

    // Mean square of the samples since the last call; nothing when none arrived.
    std::optional<double> take()
    {
        const QMutexLocker lock(&m_mutex);
        if (m_count == 0)
            return std::nullopt;
        const double mean = m_sum / double(m_count);
        m_sum = 0;
        m_count = 0;
        return mean;
    }

private:
    void read()
    {
        const QByteArray data = m_io->readAll();
        const qsizetype count = data.size() / qsizetype(sizeof(qint16));
        const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
        double sum = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const double v = samples[i] / 32768.0;
            sum += v * v;
        }
        const QMutexLocker lock(&m_mutex);
        m_sum += sum;
        m_count += count;
        if (count > 0)
            m_heard = true;
    }

    QAudioDevice m_device;
    QAudioSource *m_source = nullptr;
    QIODevice *m_io = nullptr;
    QMutex m_mutex;
    double m_sum = 0;
    qsizetype m_count = 0;
    std::atomic<bool> m_heard = false;
};

class QtAudioRecording : public AudioRecording
{
public:
    QtAudioRecording(const QAudioDevice &device, Clock *clock)
        : m_device(device)
        , m_startGuard(clock->createTimer())
        , m_finishGuard(clock->createTimer())
    {
        m_startGuard->setSingleShot(false);
        connect(m_startGuard.get(), &Timer::timeout, this, [this] { watchStart(); });
        connect(m_finishGuard.get(), &Timer::timeout, this, [this] { finish(false); });
    }

    ~QtAudioRecording() override
    {
        dropCapture();
        if (m_meterThread)
            m_meterThread->quit(); // the meter goes with its thread, which ends on its own
    }

    bool begin(const QString &filePath, QString *detail)
    {
        m_filePath = filePath;
        if (!startCapture(detail))
            return false;
        // The meter is a nicety: without it the level stays at silence.
        m_meterThread = new QThread;
        m_meterThread->setObjectName(QStringLiteral("Corvelle level meter"));
        m_meter = new LevelMeter(m_device);
        m_meter->moveToThread(m_meterThread);
        connect(m_meterThread, &QThread::started, m_meter, &LevelMeter::start);
        connect(m_meterThread, &QThread::finished, m_meter, &QObject::deleteLater);
        connect(m_meterThread, &QThread::finished, m_meterThread, &QObject::deleteLater);
        m_meterThread->start();
        return true;
    }

    void stop() override
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_startGuard->stop();
        if (m_failed || !m_capture || m_restarting) {
            finishLater(false);
            return;
        }
        m_finishGuard->start(kFinishLimit);
        m_capture->recorder.stop();
        if (m_capture->recorder.recorderState() == QMediaRecorder::StoppedState)
            onRecorderState(QMediaRecorder::StoppedState);
    }

    double averagePower() override
    {
        const std::optional<double> mean = m_meter ? m_meter->take() : std::nullopt;
        // Silent until audio reaches the file: what the user sees is what is recorded.
        if (!m_capturing)
            return kSilence;
        if (!mean)
            return m_lastPower;
        const double rms = std::sqrt(*mean);
        m_lastPower = rms > 0 ? std::min(0.0, 20.0 * std::log10(rms)) : kSilence;
        return m_lastPower;
    }

private:
    bool startCapture(QString *detail)
    {
        m_capture = std::make_unique<Capture>(m_device);
        QMediaRecorder &recorder = m_capture->recorder;
        connect(&recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString &text) { onError(text); });
        connect(&recorder, &QMediaRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) { onRecorderState(state); });
        recorder.setMediaFormat(recordingFormat());
        recorder.setAudioSampleRate(44100);
        recorder.setAudioChannelCount(1);
        recorder.setQuality(QMediaRecorder::HighQuality);
        recorder.setOutputLocation(QUrl::fromLocalFile(m_filePath));
        recorder.record();
        if (recorder.error() != QMediaRecorder::NoError) {
            *detail = recorder.errorString();
            return false;
        }
        m_startWaited = m_heardFor = 0ms;
        m_startGuard->start(kStartTick);
        return true;
    }

    void dropCapture()
    {
        if (!m_capture)
            return;
        QMediaRecorder &recorder = m_capture->recorder;
        disconnect(&recorder, nullptr, this, nullptr);
        if (recorder.recorderState() == QMediaRecorder::StoppedState) {
            m_capture.reset();
            return;
        }
        // Still writing its file: taken apart now, Qt would wait for the end in a nested event
        // loop that can wait for ever. It goes once it has stopped (the file, if unwanted, is
        // removed by our owner meanwhile; what is still written goes to the removed file).
        Capture *finishing = m_capture.release();
        connect(&recorder, &QMediaRecorder::recorderStateChanged, &recorder,
            [finishing](QMediaRecorder::RecorderState state) {
                if (state == QMediaRecorder::StoppedState)
                    QTimer::singleShot(0, [finishing] { delete finishing; });
            });
        recorder.stop();
    }

    // Qt 6.4's GStreamer backend starts the input's source while record() links the encoder
    // to it; now and then the source's streaming task begins before it has negotiated, finds
    // its buffer not yet acquired and pauses for good: the capture stream never opens and the
    // file gets no samples. No audio reaching the encoder in time means that happened: the
    // capture is ended and built afresh, writing the same file from its start. A device that
    // is slow to deliver anything (the meter hears nothing either) is waited for instead.
    void watchStart()
    {
        if (m_stopping || m_failed || !m_capture || m_restarting) {
            m_startGuard->stop();
            return;
        }
        if (m_capture->recorder.duration() > 0) {
            m_capturing = true;
            m_startGuard->stop();
            return;
        }
        m_startWaited += kStartTick;
        if (m_meter && m_meter->heard())
            m_heardFor += kStartTick;
        // The device delivers and the capture does not; or the device has said nothing for
        // longer than any device takes to wake.
        if (m_heardFor < kStartGrace && m_startWaited < kSilentDeviceLimit)
            return;
        m_startGuard->stop();
        if (m_restarts == kMaxRestarts) {
            m_failed = true;
            emit failed(QStringLiteral("The microphone did not start"));
            return;
        }
        ++m_restarts;
        m_restarting = true;
        m_capture->recorder.stop();
        if (m_capture->recorder.recorderState() == QMediaRecorder::StoppedState)
            onRecorderState(QMediaRecorder::StoppedState);
    }

    void onError(const QString &text)
    {
        if (m_stopping) {
            finishLater(false);
            return;
        }
        if (m_failed)
            return;
        m_failed = true;
        m_startGuard->stop();
        emit failed(text.isEmpty() ? QStringLiteral("Recording error") : text);
    }

    void onRecorderState(QMediaRecorder::RecorderState state)
    {
        if (state != QMediaRecorder::StoppedState)
            return;
        if (m_restarting) {
            // The stalled capture has let go of the file: a fresh one takes it over, on a later
            // turn (this runs inside the old recorder's signal).
            m_restarting = false;
            QMetaObject::invokeMethod(
                this, [this] { restart(); }, Qt::QueuedConnection);
            return;
        }
        if (m_stopping) {
            // The capture sometimes delivers nothing before the stop: an index without samples.
            const QMediaRecorder &recorder = m_capture->recorder;
            finishLater(recorder.error() == QMediaRecorder::NoError && recorder.duration() > 0);
        } else if (!m_failed) {
            // The backend ended the recording on its own.
            m_failed = true;
            m_startGuard->stop();
            emit failed(QStringLiteral("Recording failed"));
        }
    }

    void restart()
    {
        dropCapture();
        if (m_stopping) {
            finish(false);
            return;
        }
        QString detail;
        if (!startCapture(&detail) && !m_failed) {
            m_failed = true;
            emit failed(detail.isEmpty() ? QStringLiteral("Recording failed") : detail);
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

    QAudioDevice m_device;
    QString m_filePath;
    std::unique_ptr<Capture> m_capture;
    QThread *m_meterThread = nullptr;
    LevelMeter *m_meter = nullptr; // lives in m_meterThread, deleted when it ends
    std::unique_ptr<Timer> m_startGuard;
    std::unique_ptr<Timer> m_finishGuard;
    double m_lastPower = kSilence;
    std::chrono::milliseconds m_startWaited { 0 };
    std::chrono::milliseconds m_heardFor { 0 };
    bool m_capturing = false;
    int m_restarts = 0;
    bool m_restarting = false;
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
    QObject::connect(
        m_devices.get(), &QMediaDevices::audioInputsChanged, m_devices.get(), std::move(changed));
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
