/*
 * Reads and sets the Wayland clipboard and the primary selection through a data-control protocol,
 * which works without keyboard focus. Protocol is a table of function pointers that the macro
 * fills once for each protocol flavour, and protocolFor picks one from the connection. Compositor
 * events arrive in static callbacks that cast their user data back to the WaylandClipboard. Offers
 * are collected with their MIME types in m_offers, and takeOffer makes one of them current. own()
 * publishes a source, kept in m_sources under a fresh serial, whose requests serve() answers
 * through a self-deleting PipeWriter. readSnapshot reads each offered type through a non-blocking
 * pipe by awaiting, while readNow blocks in poll for text.
 */
#include "platform/wayland/waylandclipboard.h"

#include "platform/wayland/waylandconnection.h"

#include "log/console.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <ext-data-control-v1-client-protocol.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

constexpr LogTag clipboardLog { "Clipboard", lcSelection };

namespace {

// Formats that describe an X transfer (bridged by XWayland), not the content.
bool isDerivedFormat(const QString &format)
{
    // readSnapshot skips these names, so a snapshot holds only content formats.
    return format == QLatin1String("TARGETS") || format == QLatin1String("MULTIPLE")
        || format == QLatin1String("TIMESTAMP") || format == QLatin1String("SAVE_TARGETS");
}

// The names text goes by: Wayland's and those XWayland clients ask for.
const QStringList &textTypes()
{
    // Order matters: readNow asks for the first of these that the offer lists, so the explicit
    // UTF-8 type wins whenever it is offered.
    static const QStringList types { QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
        QStringLiteral("UTF8_STRING"), QStringLiteral("TEXT"), QStringLiteral("STRING") };
    return types;
}

QList<ClipboardFormat> textFormats(const QString &text)
{
    // Encoded once: every text name, STRING included, carries the same UTF-8 bytes.
    const QByteArray bytes = text.toUtf8();
    QList<ClipboardFormat> formats;
    for (const QString &type : textTypes())
        formats.append({ type, bytes });
    return formats;
}

// Writes without a SIGPIPE when the reader has gone: the write fails with EPIPE instead.
ssize_t writeQuietly(int fd, const char *data, size_t size)
{
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocks SIGPIPE for this thread only, so a write to a pipe whose reader has closed leaves the
    // signal pending rather than delivering it.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EPIPE) {
        const timespec none {};
        // On EPIPE the blocked SIGPIPE is pending; a zero-timeout sigtimedwait consumes it, so
        // unblocking below does not deliver it after all.
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    // Restores the caller's mask, which may itself have blocked SIGPIPE.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return written;
}

// Reads a pipe to its end without blocking, within a deadline and a size cap.
class PipeReader : public QObject
{
    Q_OBJECT
public:
    // Owns `fd` and closes it on destruction. The deadline counts from construction, and `cap`
    // bounds the total bytes read.
    PipeReader(int fd, std::chrono::milliseconds timeout, qsizetype cap)
        : m_fd(fd)
        , m_cap(cap)
        , m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &PipeReader::readSome);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { end(false); });
        m_timer.start(timeout);
    }
    ~PipeReader() override { ::close(m_fd); }
    bool isDone() const { return m_done; }
    // Data only after end of file, possibly empty; nullopt after a timeout, going over the cap or
    // a read error.
    std::optional<QByteArray> result() const { return m_ok ? std::optional(m_data) : std::nullopt; }

signals:
    void finished();

private:
    // Drains everything available, since the descriptor is non-blocking. Example: cap 100 with 80
    // bytes held and a read of 30 gives 110 > 100, so the read fails as a whole rather than being
    // truncated.
    void readSome()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                if (m_data.size() + n > m_cap)
                    return end(false);
                m_data.append(buffer, n);
            } else if (n == 0) {
                return end(true);
            } else if (errno == EINTR) {
                continue;
            } else {
                // EAGAIN only means drained for now: the notifier fires again when more arrives.
                // Any other error ends the read as failed.
                if (errno != EAGAIN)
                    end(false);
                return;
            }
        }
    }
    // The first of end of file, cap, error or timeout wins. Disabling the notifier and timer keeps
    // finished from being emitted twice.
    void end(bool ok)
    {
        if (m_done)
            return;
        m_done = true;
        m_ok = ok;
        m_notifier.setEnabled(false);
        m_timer.stop();
        emit finished();
    }

    int m_fd;
    qsizetype m_cap;
    QSocketNotifier m_notifier;
    QTimer m_timer;
    QByteArray m_data;
    bool m_done = false;
    bool m_ok = false;
};

// Serves one request for our data: writes it without blocking, then closes the pipe. A reader
// that stops reading is given up on after a while.
class PipeWriter : public QObject
{
    Q_OBJECT
public:
    // After this the writer deletes itself and closes the pipe, whether or not all the data went
    // out.
    static constexpr std::chrono::milliseconds GiveUp { 5000 };

    // The writer owns both itself and `fd`, and is deleted later once done or given up.
    // Non-blocking mode keeps a slow reader from stalling the event loop. The first write happens
    // at once, so small data may finish before the notifier is ever needed.
    static void start(int fd, QByteArray data)
    {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto *writer = new PipeWriter(fd, std::move(data));
        writer->writeSome();
    }

private:
    PipeWriter(int fd, QByteArray data)
        : m_fd(fd)
        , m_data(std::move(data))
        , m_notifier(fd, QSocketNotifier::Write)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &PipeWriter::writeSome);
        QTimer::singleShot(GiveUp, this, &QObject::deleteLater);
    }
    ~PipeWriter() override { ::close(m_fd); }

    // Stops on a zero write or any error other than EINTR and EAGAIN (EPIPE included, when the
    // reader left), and then closes without retrying.
    void writeSome()
    {
        while (m_written < m_data.size()) {
            const ssize_t n
                = writeQuietly(m_fd, m_data.constData() + m_written, size_t(m_data.size() - m_written));
            if (n > 0) {
                m_written += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0 && errno == EAGAIN)
                    return; // the notifier says when there is room again
                break;
            }
        }
        // Keeps the notifier from calling back between here and the deferred deletion.
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QByteArray m_data;
    qsizetype m_written = 0;
    QSocketNotifier m_notifier;
};

// A bare pair of descriptors with no destructor: whoever opens it closes both ends.
struct Pipe
{
    int read = -1;
    int write = -1;
    bool open(int readFlags)
    {
        int fds[2];
        // O_CLOEXEC keeps child processes from inheriting either end.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        // Only the read end takes the flags; the write end goes to the compositor as it is.
        if (readFlags)
            fcntl(read, F_SETFL, fcntl(read, F_GETFL) | readFlags);
        return true;
    }
};

} // namespace

// One data-control protocol's requests, and its events forwarded to ours, on untyped proxies.
struct WaylandClipboard::Protocol
{
    // Every wrapper takes an untyped wl_proxy and casts it to the protocol's own type. The listen
    // functions install static listeners that route to our static callbacks, with the clipboard as
    // user data.
    wl_proxy *(*getDevice)(wl_proxy *manager, wl_seat *seat);
    wl_proxy *(*createSource)(wl_proxy *manager);
    void (*offer)(wl_proxy *source, const char *mimeType);
    void (*setSelection)(wl_proxy *device, wl_proxy *source);
    void (*receive)(wl_proxy *offer, const char *mimeType, int fd);
    void (*destroyDevice)(wl_proxy *device);
    void (*destroySource)(wl_proxy *source);
    void (*destroyOffer)(wl_proxy *offer);
    void (*listenDevice)(wl_proxy *device, WaylandClipboard *self);
    void (*listenOffer)(wl_proxy *offer, WaylandClipboard *self);
    void (*listenSource)(wl_proxy *source, WaylandClipboard *self);
};

// The generated calls of the protocol whose names start with `p` (ext, zwlr): both protocols
// have the same requests and events, in the same order.
#define CORVELLE_DATA_CONTROL(p)                                                                             \
    Protocol                                                                                                 \
    {                                                                                                        \
        [](wl_proxy *manager, wl_seat *seat) {                                                               \
            return reinterpret_cast<wl_proxy *>(p##_data_control_manager_v1_get_data_device(                 \
                reinterpret_cast<p##_data_control_manager_v1 *>(manager), seat));                            \
        },                                                                                                   \
            [](wl_proxy *manager) {                                                                          \
                return reinterpret_cast<wl_proxy *>(p##_data_control_manager_v1_create_data_source(          \
                    reinterpret_cast<p##_data_control_manager_v1 *>(manager)));                              \
            },                                                                                               \
            [](wl_proxy *source, const char *mimeType) {                                                     \
                p##_data_control_source_v1_offer(                                                            \
                    reinterpret_cast<p##_data_control_source_v1 *>(source), mimeType);                       \
            },                                                                                               \
            [](wl_proxy *device, wl_proxy *source) {                                                         \
                p##_data_control_device_v1_set_selection(                                                    \
                    reinterpret_cast<p##_data_control_device_v1 *>(device),                                  \
                    reinterpret_cast<p##_data_control_source_v1 *>(source));                                 \
            },                                                                                               \
            [](wl_proxy *offer, const char *mimeType, int fd) {                                              \
                p##_data_control_offer_v1_receive(                                                           \
                    reinterpret_cast<p##_data_control_offer_v1 *>(offer), mimeType, fd);                     \
            },                                                                                               \
            [](wl_proxy *device) {                                                                           \
                p##_data_control_device_v1_destroy(reinterpret_cast<p##_data_control_device_v1 *>(device));  \
            },                                                                                               \
            [](wl_proxy *source) {                                                                           \
                p##_data_control_source_v1_destroy(reinterpret_cast<p##_data_control_source_v1 *>(source));  \
            },                                                                                               \
            [](wl_proxy *offer) {                                                                            \
                p##_data_control_offer_v1_destroy(reinterpret_cast<p##_data_control_offer_v1 *>(offer));     \
            },                                                                                               \
            [](wl_proxy *device, WaylandClipboard *self) {                                                   \
                using Offer = p##_data_control_offer_v1;                                                     \
                using Device = p##_data_control_device_v1;                                                   \
                static const p##_data_control_device_v1_listener listener {                                  \
                    [](void *data, Device *, Offer *offer) {                                                 \
                        onDataOffer(data, reinterpret_cast<wl_proxy *>(offer));                              \
                    },                                                                                       \
                    [](void *data, Device *, Offer *offer) {                                                 \
                        onSelection(data, reinterpret_cast<wl_proxy *>(offer));                              \
                    },                                                                                       \
                    [](void *data, Device *) { onFinished(data); },                                          \
                    [](void *data, Device *, Offer *offer) {                                                 \
                        onPrimarySelection(data, reinterpret_cast<wl_proxy *>(offer));                       \
                    },                                                                                       \
                };                                                                                           \
                p##_data_control_device_v1_add_listener(                                                     \
                    reinterpret_cast<Device *>(device), &listener, self);                                    \
            },                                                                                               \
            [](wl_proxy *offer, WaylandClipboard *self) {                                                    \
                using Offer = p##_data_control_offer_v1;                                                     \
                static const p##_data_control_offer_v1_listener listener {                                   \
                    [](void *data, Offer *offer, const char *mimeType) {                                     \
                        onOfferType(data, reinterpret_cast<wl_proxy *>(offer), mimeType);                    \
                    },                                                                                       \
                };                                                                                           \
                p##_data_control_offer_v1_add_listener(reinterpret_cast<Offer *>(offer), &listener, self);   \
            },                                                                                               \
            [](wl_proxy *source, WaylandClipboard *self) {                                                   \
                using Source = p##_data_control_source_v1;                                                   \
                static const p##_data_control_source_v1_listener listener {                                  \
                    [](void *data, Source *source, const char *mimeType, int32_t fd) {                       \
                        onSend(data, reinterpret_cast<wl_proxy *>(source), mimeType, fd);                    \
                    },                                                                                       \
                    [](void *data, Source *source) {                                                         \
                        onCancelled(data, reinterpret_cast<wl_proxy *>(source));                             \
                    },                                                                                       \
                };                                                                                           \
                p##_data_control_source_v1_add_listener(                                                     \
                    reinterpret_cast<Source *>(source), &listener, self);                                    \
            },                                                                                               \
    }

// Both tables are built once, on the first call. Null means the connection found no data control,
// and then the constructor creates no device.
const WaylandClipboard::Protocol *WaylandClipboard::protocolFor(const WaylandConnection &connection)
{
    static const Protocol ext = CORVELLE_DATA_CONTROL(ext);
    static const Protocol wlroots = CORVELLE_DATA_CONTROL(zwlr);
    switch (connection.dataControlKind()) {
    case WaylandConnection::DataControl::Ext:
        return &ext;
    case WaylandConnection::DataControl::Wlroots:
        return &wlroots;
    case WaylandConnection::DataControl::None:
        break;
    }
    return nullptr;
}

#undef CORVELLE_DATA_CONTROL

WaylandClipboard::WaylandClipboard(WaylandConnection &connection, QObject *parent)
    : Clipboard(parent)
    , m_connection(connection)
    , m_protocol(protocolFor(connection))
{
    // Without a protocol or a seat, m_device stays null and m_started false: isAvailable() is
    // false, own() changes nothing and reads report nothing or an incomplete snapshot.
    if (!m_protocol || !connection.seat())
        return;
    m_device = m_protocol->getDevice(connection.dataControl(), connection.seat());
    m_protocol->listenDevice(m_device, this);
    // The content found at start is no change.
    m_connection.roundtrip();
    // Set only after the roundtrip, so the selection events it dispatched recorded the current
    // offers without emitting changes.
    m_started = true;
}

// Pending sync callbacks are destroyed first so none of their listeners runs on this object
// afterwards. m_protocol is non-null whenever any of these exist, since each came through a device
// that needed it. The flush sends the destroy requests.
WaylandClipboard::~WaylandClipboard()
{
    for (wl_callback *echo : std::as_const(m_echoes))
        wl_callback_destroy(echo);
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it)
        m_protocol->destroySource(it.key());
    for (auto it = m_offers.cbegin(); it != m_offers.cend(); ++it)
        m_protocol->destroyOffer(it.key());
    if (m_device)
        m_protocol->destroyDevice(m_device);
    m_connection.flush();
}

bool WaylandClipboard::isAvailable() const
{
    // Also false once onFinished has dropped the device.
    return m_device && m_connection.isConnected();
}

// A data_offer event introduces an offer before its types and before the selection event that
// names it.
void WaylandClipboard::onDataOffer(void *data, wl_proxy *offer)
{
    auto *self = static_cast<WaylandClipboard *>(data);
    self->m_offers.insert(offer, {});
    self->m_protocol->listenOffer(offer, self);
}

// Types for an offer no longer tracked are ignored. Names are kept as raw bytes, not decoded.
void WaylandClipboard::onOfferType(void *data, wl_proxy *offer, const char *mimeType)
{
    auto *self = static_cast<WaylandClipboard *>(data);
    const auto it = self->m_offers.find(offer);
    if (it != self->m_offers.end())
        it->append(QByteArray(mimeType));
}

void WaylandClipboard::onSelection(void *data, wl_proxy *offer)
{
    static_cast<WaylandClipboard *>(data)->takeOffer(offer, false);
}

void WaylandClipboard::onPrimarySelection(void *data, wl_proxy *offer)
{
    static_cast<WaylandClipboard *>(data)->takeOffer(offer, true);
}

// Afterwards isAvailable() is false; sources and offers stay until the destructor.
void WaylandClipboard::onFinished(void *data)
{
    // The seat went away: nothing more can be read or written.
    auto *self = static_cast<WaylandClipboard *>(data);
    self->m_protocol->destroyDevice(self->m_device);
    self->m_device = nullptr;
}

// A null offer means the selection is empty. The previous current offer of that kind is destroyed
// unless the same one comes again.
void WaylandClipboard::takeOffer(wl_proxy *offer, bool primary)
{
    wl_proxy *&current = primary ? m_primaryOffer : m_clipboardOffer;
    if (current && current != offer) {
        m_offers.remove(current);
        m_protocol->destroyOffer(current);
    }
    current = offer;
    if (!m_started)
        return;
    if (primary) {
        // We never take PRIMARY: every change is another client's.
        ++m_selectionSerial;
        emit selectionChanged();
        return;
    }
    // Counts every clipboard selection event, our echoes included, so a readSnapshot in progress
    // notices that its offer went.
    ++m_offerGeneration;
    // Our own write coming back, or a change it replaced.
    if (!m_echoes.isEmpty())
        return;
    // Another client's change: we no longer own the clipboard, and the new serial marks the change
    // for isChangeBy.
    m_own = nullptr;
    ++m_serial;
    emit changed();
}

// The sync's done arrives only after the compositor has handled every earlier request,
// set_selection included. Until then, selection events count as our own echo. Each own() adds one,
// and several may be pending at once.
void WaylandClipboard::expectEcho()
{
    static const wl_callback_listener listener { &WaylandClipboard::onEchoDone };
    wl_callback *callback = wl_display_sync(m_connection.display());
    wl_callback_add_listener(callback, &listener, this);
    m_echoes.append(callback);
}

void WaylandClipboard::onEchoDone(void *data, wl_callback *callback, uint32_t)
{
    auto *self = static_cast<WaylandClipboard *>(data);
    self->m_echoes.removeOne(callback);
    wl_callback_destroy(callback);
}

// When unavailable, returns the current serial and changes nothing. Empty formats create no
// source, and setting a null selection clears the clipboard. Example: m_serial 7 becomes 8, the
// source records 8, and 8 is returned.
quint64 WaylandClipboard::own(const QList<ClipboardFormat> &formats, bool transient)
{
    if (!isAvailable())
        return m_serial;
    wl_proxy *source = nullptr;
    if (!formats.isEmpty()) {
        source = m_protocol->createSource(m_connection.dataControl());
        m_protocol->listenSource(source, this);
        for (const ClipboardFormat &format : formats)
            m_protocol->offer(source, format.name().constData());
    }
    ++m_serial;
    if (source)
        m_sources.insert(source, Source { formats, m_serial, transient });
    m_protocol->setSelection(m_device, source);
    // Sent after set_selection, so the echo's selection event arrives before this sync completes.
    expectEcho();
    m_connection.flush();
    // The echo's takeOffer returns early while the sync is pending, so m_own survives it.
    m_own = source;
    emit changed();
    return m_serial;
}

quint64 WaylandClipboard::putText(const QString &text)
{
    return own(textFormats(text), false);
}

// The second argument is unused. Transient marks follow the text formats; serve tells the two
// kinds apart.
quint64 WaylandClipboard::putTransientText(const QString &text, quint64)
{
    return own(textFormats(text) + transientMarks(), true);
}

quint64 WaylandClipboard::putTransientMarks()
{
    return own(transientMarks(), true);
}

quint64 WaylandClipboard::putSnapshot(const ClipboardSnapshot &snapshot)
{
    return own(snapshot.formats, false);
}

// False for transient writes, and once another client took over or our source was cancelled (m_own
// null).
bool WaylandClipboard::holdsClipboard() const
{
    return m_own && !m_sources.value(m_own).transient;
}

// Dispatches the queued events, so takeOffer has run before the caller compares serials.
void WaylandClipboard::catchUp()
{
    // Changes the compositor has announced and we have not read yet.
    m_connection.roundtrip();
}

bool WaylandClipboard::keepAfterExit(quint64)
{
    // No change is known by window here: a late copy cannot be told from the user's own.
    // A keeper is given only what is ours and meant to stay (our transient text is not).
    if (!m_keeper || !isAvailable() || !holdsClipboard())
        return true;
    // Only our own formats are handed over; nothing is read from another client.
    ClipboardSnapshot content;
    content.formats = m_sources.value(m_own).formats;
    if (content.isEmpty())
        return true;
    // Only a keeper that fails is logged and reported as false.
    if (m_keeper(content))
        return true;
    clipboardLog.warning(u"The clipboard could not be kept past the end");
    return false;
}

// True when `serial` is still the latest and no source of ours holds the selection. The second
// argument is unused. Example: own() returns 8 and another client then copies, so m_serial is 9
// and m_own null; isChangeBy(9) is true and isChangeBy(8) false.
bool WaylandClipboard::isChangeBy(quint64 serial, quint64) const
{
    return serial == m_serial && !m_own;
}

void WaylandClipboard::onSend(void *data, wl_proxy *source, const char *mimeType, int32_t fd)
{
    static_cast<WaylandClipboard *>(data)->serve(source, QByteArray(mimeType), fd);
}

// Matches the requested type exactly, and the last match wins. An unknown type or source gets its
// descriptor closed, so the reader sees end of file at once; otherwise the descriptor passes to
// the PipeWriter.
void WaylandClipboard::serve(wl_proxy *source, const QByteArray &mimeType, int fd)
{
    const auto it = m_sources.constFind(source);
    const ClipboardFormat *format = nullptr;
    if (it != m_sources.cend()) {
        for (const ClipboardFormat &f : it->formats) {
            if (f.name() == mimeType)
                format = &f;
        }
    }
    if (!format) {
        ::close(fd);
        return;
    }
    PipeWriter::start(fd, format->data);
    if (!it->transient)
        return;
    // Queued: what these wake (a restore) replaces this very source.
    const quint64 serial = it->serial;
    // Only a fetch of real content marks the serial as fetched; a request for a mark only emits
    // requested.
    const bool content = !isTransientMark(QString::fromUtf8(mimeType));
    QPointer<WaylandClipboard> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, serial, content] {
            // The queued call may run after this object is gone.
            if (!self)
                return;
            if (content)
                self->markFetched(serial);
            emit self->requested(serial);
        },
        Qt::QueuedConnection);
}

void WaylandClipboard::onCancelled(void *data, wl_proxy *source)
{
    static_cast<WaylandClipboard *>(data)->dropSource(source);
}

// A cancelled source has been replaced by another selection. It is destroyed only if still
// tracked, so a second cancel or the destructor cannot destroy it twice.
void WaylandClipboard::dropSource(wl_proxy *source)
{
    if (m_own == source)
        m_own = nullptr;
    if (m_sources.remove(source))
        m_protocol->destroySource(source);
}

void WaylandClipboard::markFetched(quint64 serial)
{
    // Each serial emits fetched at most once while it stays in this bounded list.
    if (m_fetched.contains(serial))
        return;
    m_fetched.append(serial);
    if (m_fetched.size() > 64)
        m_fetched.removeFirst(); // a transient write lives far shorter than 64 others
    emit fetched(serial);
}

// Unavailable gives an incomplete snapshot. While we own the clipboard, our formats answer without
// any pipe. With no offer, the snapshot is left empty.
QCoro::Task<ClipboardSnapshot> WaylandClipboard::readSnapshot()
{
    ClipboardSnapshot snap;
    if (!isAvailable()) {
        snap.complete = false;
        co_return snap;
    }
    if (m_own) {
        snap.formats = m_sources.value(m_own).formats;
        co_return snap;
    }
    if (!m_clipboardOffer)
        co_return snap; // empty
    QPointer<WaylandClipboard> self(this);
    // Captured so that a selection change during an await stops the reading.
    const quint64 generation = m_offerGeneration;
    // Copied, since m_offers may change while a read is awaited.
    const QList<QByteArray> types = m_offers.value(m_clipboardOffer);
    QElapsedTimer overall;
    overall.start();
    // Types are read one after another. The cap is shared: each reader may take only what the
    // earlier types left of SnapshotCapBytes.
    qsizetype total = 0;
    for (const QByteArray &type : types) {
        if (isDerivedFormat(QString::fromUtf8(type)))
            continue;
        // The offer went with a newer change: what was read is part of the old content only.
        if (generation != m_offerGeneration || std::chrono::milliseconds(overall.elapsed()) > Overall) {
            snap.complete = false;
            break;
        }
        Pipe pipe;
        if (!pipe.open(O_NONBLOCK)) {
            snap.complete = false;
            break;
        }
        // By the very bytes offered: a name that is not UTF-8 would come back changed, and the
        // owner would answer a type it does not know with nothing.
        m_protocol->receive(m_clipboardOffer, type.constData(), pipe.write);
        // The flush sends the request with its descriptor before our end is closed below.
        m_connection.flush();
        ::close(pipe.write);
        // Our write end had to be closed: while it stays open, the pipe never reaches end of file.
        PipeReader reader(pipe.read, PerAnswer, SnapshotCapBytes - total);
        if (!reader.isDone())
            co_await qCoro(&reader, &PipeReader::finished);
        if (!self) {
            snap.complete = false;
            co_return snap;
        }
        const std::optional<QByteArray> bytes = reader.result();
        // One failed type ends the loop and marks the snapshot incomplete instead of skipping that
        // type.
        if (!bytes) {
            snap.complete = false;
            break;
        }
        total += bytes->size();
        const QString name = QString::fromUtf8(type);
        // The third field keeps the offered bytes only when the name does not come back unchanged
        // from UTF-8.
        snap.formats.append({ name, *bytes, name.toUtf8() == type ? QByteArray() : type });
    }
    co_return snap;
}

// Synchronous: this thread waits in poll for up to `wait`. The pipe stays blocking, since poll
// decides when to read.
std::optional<QByteArray> WaylandClipboard::readNow(
    wl_proxy *offer, const QList<QByteArray> &offered, std::chrono::milliseconds wait)
{
    if (!offer || !isAvailable())
        return std::nullopt;
    QByteArray type;
    for (const QString &t : textTypes()) {
        if (offered.contains(t.toUtf8())) {
            type = t.toUtf8();
            break;
        }
    }
    Pipe pipe;
    if (type.isEmpty() || !pipe.open(0))
        return std::nullopt;
    m_protocol->receive(offer, type.constData(), pipe.write);
    m_connection.flush();
    ::close(pipe.write);
    QByteArray data;
    bool ended = false;
    const QDeadlineTimer deadline(wait);
    while (!ended && !deadline.hasExpired()) {
        pollfd readable { pipe.read, POLLIN, 0 };
        // The remaining time is taken afresh on each pass, so interruptions and partial reads
        // never extend the deadline.
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[65536];
        const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
        // Going over the cap also ends the loop: a positive read that does not fit falls to the
        // last branch, `ended` stays false and nothing is returned.
        if (n > 0 && data.size() + n <= SnapshotCapBytes)
            data.append(buffer, n);
        else if (n == 0)
            ended = true;
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(pipe.read);
    if (!ended)
        return std::nullopt;
    return data;
}

QString WaylandClipboard::text()
{
    // Our own source is answered from memory: this thread, blocked in poll, could not serve a
    // request to itself. Returns empty when our formats hold no text type.
    if (m_own) {
        for (const ClipboardFormat &f : m_sources.value(m_own).formats) {
            if (textTypes().contains(f.mimeType))
                return QString::fromUtf8(f.data);
        }
        return {};
    }
    // A failed or timed-out read becomes an empty string.
    return QString::fromUtf8(
        readNow(m_clipboardOffer, m_offers.value(m_clipboardOffer), TextWait).value_or(QByteArray()));
}

QString WaylandClipboard::selectionText()
{
    // Always read through a pipe, since PRIMARY is never ours.
    return QString::fromUtf8(
        readNow(m_primaryOffer, m_offers.value(m_primaryOffer), TextWait).value_or(QByteArray()));
}

#include "waylandclipboard.moc"
