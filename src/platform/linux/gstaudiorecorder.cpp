#include "platform/linux/gstaudiorecorder.h"

#include "platform/clock.h"

#include <QAudioDevice>
#include <QFile>
#include <QMutex>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Completing the file is quick (the muxer writes its index); past this the file is given up.
constexpr auto kFinishLimit = 10s;
// How long a device that delivers nothing at all (waking, switching profiles) is waited for.
constexpr auto kSilentDeviceLimit = 5s;
constexpr double kSilence = -160.0;
constexpr int kSampleRate = 44100;

// AAC encoders in order of preference: gst-plugins-bad's, then FFmpeg's.
constexpr const char *kEncoders[] = { "voaacenc", "avenc_aac" };

bool gstreamerReady()
{
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready;
}

bool hasElement(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

const char *aacEncoder()
{
    for (const char *name : kEncoders) {
        if (hasElement(name))
            return name;
    }
    return nullptr;
}

class GstAudioRecording : public AudioRecording
{
public:
    explicit GstAudioRecording(Clock *clock)
        : m_startGuard(clock->createTimer())
        , m_finishGuard(clock->createTimer())
    {
        connect(m_startGuard.get(), &Timer::timeout, this, [this] { onStartLimit(); });
        connect(m_finishGuard.get(), &Timer::timeout, this, [this] { finish(false); });
    }

    ~GstAudioRecording() override
    {
        if (!m_pipeline)
            return;
        // Returns once the streaming threads have ended: nothing calls back into us after it.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    }

    bool begin(const QByteArray &device, const QString &filePath, QString *detail)
    {
        m_pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("corvelle-recording")));
        const char *names[] = { "pulsesrc", "audioconvert", "audioresample", "capsfilter", "audioconvert",
            aacEncoder(), "mp4mux", "filesink" };
        GstElement *elements[std::size(names)] = {};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            elements[i] = names[i] ? gst_element_factory_make(names[i], nullptr) : nullptr;
            if (!elements[i]) {
                *detail = QStringLiteral("GStreamer has no %1 element")
                              .arg(QLatin1String(names[i] ? names[i] : "AAC encoder"));
                return false;
            }
            gst_bin_add(GST_BIN(m_pipeline), elements[i]);
        }
        GstElement *source = elements[0];
        GstElement *format = elements[3];
        GstElement *file = elements[std::size(names) - 1];
        g_object_set(source, "device", device.constData(), nullptr);
        GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
            G_TYPE_INT, kSampleRate, "channels", G_TYPE_INT, 1, nullptr);
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(file, "location", QFile::encodeName(filePath).constData(), nullptr);
        // Playing as soon as set so, instead of waiting to preroll and finishing the state change
        // later on a thread of GStreamer's: an EOS sent meanwhile holds the pipeline's state lock
        // while the stream, backed up behind the waiting file, holds the source's (a deadlock).
        g_object_set(file, "async", FALSE, nullptr);
        for (std::size_t i = 0; i + 1 < std::size(names); ++i) {
            if (!gst_element_link(elements[i], elements[i + 1])) {
                *detail = QStringLiteral("GStreamer cannot link %1 to %2")
                              .arg(QLatin1String(names[i]), QLatin1String(names[i + 1]));
                return false;
            }
        }

        // The samples as the encoder takes them: the level, and the proof that audio flows.
        GstPad *pad = gst_element_get_static_pad(format, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstAudioRecording::onSamples, this, nullptr);
        gst_object_unref(pad);
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
        gst_bus_set_sync_handler(bus, &GstAudioRecording::onBusMessage, this, nullptr);
        gst_object_unref(bus);

        if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            const QMutexLocker lock(&m_mutex);
            *detail = m_firstError;
            return false;
        }
        m_startGuard->start(kSilentDeviceLimit);
        return true;
    }

    void stop() override
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_startGuard->stop();
        if (m_failed || !m_heard) {
            // Nothing reached the encoder: there is no recording to complete.
            finishLater(false);
            return;
        }
        m_finishGuard->start(kFinishLimit);
        // The source ends the stream; the muxer writes its index and the file's end posts EOS.
        gst_element_send_event(m_pipeline, gst_event_new_eos());
    }

    double averagePower() override
    {
        double sum = 0;
        qint64 count = 0;
        {
            const QMutexLocker lock(&m_mutex);
            std::swap(sum, m_sum);
            std::swap(count, m_count);
        }
        if (count == 0)
            return m_lastPower;
        const double rms = std::sqrt(sum / double(count));
        m_lastPower = rms > 0 ? std::min(0.0, 20.0 * std::log10(rms)) : kSilence;
        return m_lastPower;
    }

private:
    // On a streaming thread.
    static GstPadProbeReturn onSamples(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<GstAudioRecording *>(data);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const auto count = qint64(map.size / sizeof(qint16));
        const auto *samples = reinterpret_cast<const qint16 *>(map.data);
        double sum = 0;
        for (qint64 i = 0; i < count; ++i) {
            const double v = samples[i] / 32768.0;
            sum += v * v;
        }
        gst_buffer_unmap(buffer, &map);
        if (count == 0)
            return GST_PAD_PROBE_OK;
        {
            const QMutexLocker lock(&self->m_mutex);
            self->m_sum += sum;
            self->m_count += count;
        }
        if (!self->m_heard.exchange(true))
            QMetaObject::invokeMethod(
                self, [self] { self->m_startGuard->stop(); }, Qt::QueuedConnection);
        return GST_PAD_PROBE_OK;
    }

    // On whichever thread posts the message; the reaction runs on ours.
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *self = static_cast<GstAudioRecording *>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = error ? QString::fromUtf8(error->message) : QString();
            g_clear_error(&error);
            {
                const QMutexLocker lock(&self->m_mutex);
                if (self->m_firstError.isEmpty())
                    self->m_firstError = text;
            }
            QMetaObject::invokeMethod(
                self, [self, text] { self->onError(text); }, Qt::QueuedConnection);
            break;
        }
        case GST_MESSAGE_EOS:
            QMetaObject::invokeMethod(
                self, [self] { self->onEndOfStream(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return GST_BUS_DROP;
    }

    void onStartLimit()
    {
        if (m_heard || m_stopping || m_failed)
            return;
        m_failed = true;
        emit failed(QStringLiteral("The microphone did not start"));
    }

    void onError(const QString &text)
    {
        if (m_stopping) {
            finish(false);
            return;
        }
        if (m_failed)
            return;
        m_failed = true;
        m_startGuard->stop();
        emit failed(text.isEmpty() ? QStringLiteral("Recording error") : text);
    }

    void onEndOfStream()
    {
        if (m_stopping) {
            finish(true);
        } else if (!m_failed) {
            // The source ended the recording on its own.
            m_failed = true;
            m_startGuard->stop();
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

    GstElement *m_pipeline = nullptr;
    std::unique_ptr<Timer> m_startGuard;
    std::unique_ptr<Timer> m_finishGuard;
    std::atomic<bool> m_heard = false; // audio has reached the encoder
    QMutex m_mutex; // guards what follows
    double m_sum = 0;
    qint64 m_count = 0;
    QString m_firstError;
    double m_lastPower = kSilence;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_finished = false;
};

} // namespace

GstAudioRecorder::GstAudioRecorder(Clock *clock)
    : m_clock(clock)
{
}

bool GstAudioRecorder::canEncode()
{
    return gstreamerReady() && aacEncoder() && hasElement("mp4mux");
}

void GstAudioRecorder::watchInputs(std::function<void()> changed)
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

AudioRecorder::Started GstAudioRecorder::start(const QString &filePath)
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
    auto recording = std::make_unique<GstAudioRecording>(m_clock);
    if (!recording->begin(device.id(), filePath, &result.detail)) {
        result.failure = Failure::NotStarted;
        return result;
    }
    result.recording = std::move(recording);
    return result;
}
