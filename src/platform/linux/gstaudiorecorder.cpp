#include "platform/linux/gstaudiorecorder.h"

#include "platform/clock.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QMutex>
#include <QWaitCondition>

#include <gst/gst.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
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
    return warmUpGStreamer();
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

class GstAudioRecording;

// What the pipeline's threads (streaming, bus, state changes) share with the recording. Every
// change of the pipeline's state runs on a thread of GStreamer's, in order, holding this: the
// recording can stop or go at any time without waiting for one, and this outlives it until the
// pipeline is down. The callbacks take it by plain pointer; it lives until the pipeline is in
// NULL, after which no streaming thread calls them.
class Pipeline : public std::enable_shared_from_this<Pipeline>
{
public:
    using Task = std::function<void(Pipeline &)>;

    GstElement *element = nullptr; // owned; released by the last task, after the recording went
    int fd = -1; // the file, written by the sink; closed with the pipeline
    std::atomic<bool> heard = false; // audio has reached the encoder

    // Runs `task` on a thread of GStreamer's after those queued before it. Main thread.
    void run(Task task)
    {
        const QMutexLocker lock(&m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_running)
            return;
        m_running = true;
        gst_element_call_async(element, &Pipeline::drain, new std::shared_ptr<Pipeline>(shared_from_this()),
            [](gpointer data) { delete static_cast<std::shared_ptr<Pipeline> *>(data); });
    }

    // From any thread: `react` on the main thread with the recording, unless it has gone by then.
    void tell(std::function<void(GstAudioRecording *)> react)
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_owner)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = shared_from_this(), react = std::move(react)] {
                if (self->m_owner)
                    react(self->m_owner);
            },
            Qt::QueuedConnection);
    }

    // Main thread; nothing reaches the recording after it is cleared.
    void setOwner(GstAudioRecording *owner)
    {
        const QMutexLocker lock(&m_mutex);
        m_owner = owner;
    }

    void addSamples(double sum, qint64 count)
    {
        const QMutexLocker lock(&m_mutex);
        m_sum += sum;
        m_count += count;
    }
    std::pair<double, qint64> takeSamples()
    {
        const QMutexLocker lock(&m_mutex);
        return { std::exchange(m_sum, 0), std::exchange(m_count, 0) };
    }
    void noteError(const QString &text)
    {
        const QMutexLocker lock(&m_mutex);
        if (m_firstError.isEmpty())
            m_firstError = text;
    }
    QString firstError()
    {
        const QMutexLocker lock(&m_mutex);
        return m_firstError;
    }

private:
    static void drain(GstElement *, gpointer data)
    {
        Pipeline &self = **static_cast<std::shared_ptr<Pipeline> *>(data);
        for (;;) {
            Task task;
            {
                const QMutexLocker lock(&self.m_mutex);
                if (self.m_tasks.empty()) {
                    self.m_running = false;
                    return;
                }
                task = std::move(self.m_tasks.front());
                self.m_tasks.pop_front();
            }
            task(self);
        }
    }

    QMutex m_mutex; // guards what follows
    GstAudioRecording *m_owner = nullptr; // written under the mutex on the main thread only
    std::deque<Task> m_tasks;
    bool m_running = false;
    double m_sum = 0;
    qint64 m_count = 0;
    QString m_firstError;
};

class GstAudioRecording : public AudioRecording
{
public:
    explicit GstAudioRecording(Clock *clock)
        : m_pipeline(std::make_shared<Pipeline>())
        , m_startGuard(clock->createTimer())
        , m_finishGuard(clock->createTimer())
    {
        m_pipeline->setOwner(this);
        connect(m_startGuard.get(), &Timer::timeout, this, [this] { onStartLimit(); });
        connect(m_finishGuard.get(), &Timer::timeout, this, [this] { finish(false); });
    }

    ~GstAudioRecording() override
    {
        m_pipeline->setOwner(nullptr);
        if (!m_pipeline->element)
            return;
        // After whatever the pipeline is doing (a start may be under way): the streaming threads
        // end, then the pipeline and the file go.
        m_pipeline->run([](Pipeline &p) {
            gst_element_set_state(p.element, GST_STATE_NULL);
            GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(p.element));
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(p.element);
            if (p.fd >= 0)
                ::close(p.fd);
        });
    }

    bool begin(const QByteArray &device, const QString &filePath, QString *detail)
    {
        m_pipeline->element = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("corvelle-recording")));
        GstElement *pipeline = m_pipeline->element;
        // Opened here, before anything runs elsewhere, so nothing can create the file again
        // once its owner has removed it.
        m_pipeline->fd = ::open(QFile::encodeName(filePath).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (m_pipeline->fd < 0) {
            *detail = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const char *names[] = { "pulsesrc", "audioconvert", "audioresample", "capsfilter", "audioconvert",
            aacEncoder(), "mp4mux", "fdsink" };
        GstElement *elements[std::size(names)] = {};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            elements[i] = names[i] ? gst_element_factory_make(names[i], nullptr) : nullptr;
            if (!elements[i]) {
                *detail = QStringLiteral("GStreamer has no %1 element")
                              .arg(QLatin1String(names[i] ? names[i] : "AAC encoder"));
                return false;
            }
            gst_bin_add(GST_BIN(pipeline), elements[i]);
        }
        GstElement *source = elements[0];
        GstElement *format = elements[3];
        GstElement *file = elements[std::size(names) - 1];
        g_object_set(source, "device", device.constData(), nullptr);
        GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
            G_TYPE_INT, kSampleRate, "channels", G_TYPE_INT, 1, nullptr);
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(file, "fd", m_pipeline->fd, nullptr);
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
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER, &GstAudioRecording::onSamples, m_pipeline.get(), nullptr);
        gst_object_unref(pad);
        GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        gst_bus_set_sync_handler(bus, &GstAudioRecording::onBusMessage, m_pipeline.get(), nullptr);
        gst_object_unref(bus);

        // Connecting to the sound server and opening the device take their time, the longer the
        // busier the machine: not on this thread.
        m_starting = true;
        m_pipeline->run([](Pipeline &p) {
            const bool ok = gst_element_set_state(p.element, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
            p.tell([ok](GstAudioRecording *self) { self->onStarted(ok); });
        });
        return true;
    }

    void stop() override
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_startGuard->stop();
        if (m_failed || !m_pipeline->heard) {
            // Nothing reached the encoder: there is no recording to complete.
            finishLater(false);
            return;
        }
        m_finishGuard->start(kFinishLimit);
        // The source ends the stream; the muxer writes its index and the file's end posts EOS.
        m_pipeline->run([](Pipeline &p) { gst_element_send_event(p.element, gst_event_new_eos()); });
    }

    double averagePower() override
    {
        const auto [sum, count] = m_pipeline->takeSamples();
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
        auto *pipeline = static_cast<Pipeline *>(data);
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
        pipeline->addSamples(sum, count);
        if (!pipeline->heard.exchange(true))
            pipeline->tell([](GstAudioRecording *self) { self->m_startGuard->stop(); });
        return GST_PAD_PROBE_OK;
    }

    // On whichever thread posts the message; the reaction runs on ours.
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *pipeline = static_cast<Pipeline *>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            const QString text = error ? QString::fromUtf8(error->message) : QString();
            g_clear_error(&error);
            pipeline->noteError(text);
            pipeline->tell([text](GstAudioRecording *self) { self->onError(text); });
            break;
        }
        case GST_MESSAGE_EOS:
            pipeline->tell([](GstAudioRecording *self) { self->onEndOfStream(); });
            break;
        default:
            break;
        }
        return GST_BUS_DROP;
    }

    void onStarted(bool ok)
    {
        m_starting = false;
        if (m_stopping) {
            if (!ok)
                finish(false);
            return;
        }
        if (m_failed)
            return;
        if (!ok) {
            m_failed = true;
            emit notStarted(m_pipeline->firstError());
            return;
        }
        // An error while starting that did not stop the start.
        const QString error = m_pipeline->firstError();
        if (!error.isEmpty()) {
            onError(error);
            return;
        }
        if (!m_pipeline->heard)
            m_startGuard->start(kSilentDeviceLimit);
    }

    void onStartLimit()
    {
        if (m_pipeline->heard || m_stopping || m_failed)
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
        // Reported with the start's outcome.
        if (m_starting || m_failed)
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

    std::shared_ptr<Pipeline> m_pipeline;
    std::unique_ptr<Timer> m_startGuard;
    std::unique_ptr<Timer> m_finishGuard;
    double m_lastPower = kSilence;
    bool m_starting = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_finished = false;
};

} // namespace

// The microphones that come and go, from GStreamer's device monitor: Qt 6.4's QMediaDevices keeps
// its list of PulseAudio's inputs current but never says that it changed. The monitor's providers
// connect to the sound server, which takes its time, the longer the busier the machine: it starts
// and stops on a thread of its own, which the watch keeps alive until cancelled. What came before
// the monitor was up is found by comparing the monitor's own list, once up, with Qt's list when the
// watch began: Qt's list may not have caught up by then.
class InputWatch : public std::enable_shared_from_this<InputWatch>
{
public:
    explicit InputWatch(std::function<void()> changed)
        : m_changed(std::move(changed))
        , m_inputs(inputIds())
    {
    }

    // Main thread.
    void start()
    {
        std::thread([self = shared_from_this()] { self->run(); }).detach();
    }
    // Main thread: `changed` is not called after this.
    void cancel()
    {
        m_changed = {};
        const QMutexLocker lock(&m_mutex);
        m_cancelled = true;
        m_wake.wakeAll();
    }

private:
    static QList<QByteArray> inputIds()
    {
        QList<QByteArray> ids;
        for (const QAudioDevice &device : QMediaDevices::audioInputs())
            ids << device.id();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    void run()
    {
        GstDeviceMonitor *monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
        GstBus *bus = gst_device_monitor_get_bus(monitor);
        gst_bus_set_sync_handler(bus, &InputWatch::onMessage, this, nullptr);
        // It announces what is there while it starts: only what comes afterwards is news.
        const bool started = gst_device_monitor_start(monitor);
        std::optional<QList<QByteArray>> present;
        {
            const QMutexLocker lock(&m_mutex);
            m_started = started;
            // What it announced while starting is what it sees (asking for its list instead
            // would probe the providers that did not start, and PulseAudio's probe leaks).
            if (started && m_announcedNamed) {
                present = m_announced;
                std::sort(present->begin(), present->end());
            }
        }
        tellPresent(std::move(present));
        {
            QMutexLocker lock(&m_mutex);
            while (!m_cancelled)
                m_wake.wait(&m_mutex);
            m_started = false;
        }
        if (started)
            gst_device_monitor_stop(monitor);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(monitor);
    }

    // A sink's monitor (what it plays) comes with every output and is no microphone.
    static bool isMonitorSource(GstDevice *device)
    {
        GstStructure *properties = gst_device_get_properties(device);
        const bool monitor
            = properties && g_strcmp0(gst_structure_get_string(properties, "device.class"), "monitor") == 0;
        if (properties)
            gst_structure_free(properties);
        return monitor;
    }

    // Any thread: `react` on the main thread, unless cancelled by then.
    void tell(void (InputWatch::*react)())
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [watch = shared_from_this(), react] {
                if (watch->m_changed)
                    (watch.get()->*react)();
            },
            Qt::QueuedConnection);
    }

    // Watch thread, once the monitor is up: what it sees against what Qt saw when the watch began.
    void tellPresent(std::optional<QList<QByteArray>> present)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [watch = shared_from_this(), present = std::move(present)] {
                if (!watch->m_changed)
                    return;
                if (present && *present != watch->m_inputs)
                    watch->notify();
                else
                    watch->recheck();
            },
            Qt::QueuedConnection);
    }

    void notify()
    {
        m_inputs = inputIds();
        // Copied: the call may end the watch.
        const std::function<void()> changed = m_changed;
        changed();
    }
    // Whether Qt's list changed meanwhile (it follows the sound server on its own connection).
    void recheck()
    {
        if (inputIds() != m_inputs)
            notify();
    }

    // On a thread of a device provider's.
    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto *self = static_cast<InputWatch *>(data);
        GstDevice *device = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED)
            gst_message_parse_device_added(message, &device);
        else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED)
            gst_message_parse_device_removed(message, &device);
        if (!device)
            return GST_BUS_DROP;
        const bool monitorSource = isMonitorSource(device);
        // PulseAudio's name for the input, as Qt's list has it; none where a provider names
        // its devices otherwise.
        std::optional<QByteArray> name;
        if (!monitorSource && g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
            gchar *internal = nullptr;
            g_object_get(device, "internal-name", &internal, nullptr);
            name = QByteArray(internal);
            g_free(internal);
        }
        gst_object_unref(device);
        const QMutexLocker lock(&self->m_mutex);
        if (monitorSource || self->m_cancelled)
            return GST_BUS_DROP;
        if (!self->m_started) {
            if (!name)
                self->m_announcedNamed = false;
            else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED)
                self->m_announced << *name;
            else
                self->m_announced.removeOne(*name);
        }
        self->tell(self->m_started ? &InputWatch::notify : &InputWatch::recheck);
        return GST_BUS_DROP;
    }

    // Main thread only.
    std::function<void()> m_changed;
    QList<QByteArray> m_inputs;

    QMutex m_mutex; // guards what follows
    QWaitCondition m_wake;
    bool m_started = false;
    bool m_cancelled = false;
    QList<QByteArray> m_announced; // while starting: the inputs it found
    bool m_announcedNamed = true; // each of them by PulseAudio's name
};

GstAudioRecorder::GstAudioRecorder(Clock *clock)
    : m_clock(clock)
{
}

GstAudioRecorder::~GstAudioRecorder()
{
    if (m_watch)
        m_watch->cancel();
}

bool GstAudioRecorder::canEncode()
{
    return gstreamerReady() && aacEncoder() && hasElement("mp4mux");
}

void GstAudioRecorder::watchInputs(std::function<void()> changed)
{
    if (m_watch)
        std::exchange(m_watch, nullptr)->cancel();
    if (!changed || !gstreamerReady())
        return;
    m_watch = std::make_shared<InputWatch>(std::move(changed));
    m_watch->start();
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

bool warmUpGStreamer()
{
    // A thread-safe one-time start: a second caller waits for the first.
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready;
}
