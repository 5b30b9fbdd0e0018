#include "platform/linux/selectionreader.h"

#include "platform/linux/x11support.h"
#include "platform/wakeup.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QUrl>

#include <X11/Xatom.h>

#include <poll.h>

#include <functional>

namespace {

// Targets that describe the transfer, have side effects on the owner (DELETE, INSERT_*), or
// name server resources rather than content.
bool isSkippedTarget(const QByteArray &name)
{
    static const QList<QByteArray> skipped { "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
        "INSERT_SELECTION", "INSERT_PROPERTY", "PIXMAP", "BITMAP", "DRAWABLE", "COLORMAP", "WINDOW",
        "application/x-qt-image" };
    return skipped.contains(name);
}

// Qt's format name for a target (QXcbMime::mimeAtomToString).
QString formatName(const QByteArray &target)
{
    if (target == "UTF8_STRING" || target == "STRING" || target == "TEXT")
        return QStringLiteral("text/plain");
    if (target == "text/x-moz-url")
        return QStringLiteral("text/uri-list");
    return QString::fromLatin1(target);
}

// The target Qt reads a format from (QXcbMime::mimeAtomForFormat), among those offered.
QByteArray targetFor(const QString &format, const QList<QByteArray> &offered)
{
    if (format == QLatin1String("text/plain")) {
        for (const char *t : { "UTF8_STRING", "STRING", "TEXT" })
            if (offered.contains(t))
                return t;
    }
    if (format == QLatin1String("text/uri-list") && !offered.contains("text/uri-list"))
        return "text/x-moz-url";
    return format.toLatin1();
}

// The bytes Qt's QMimeData::data(format) gives for what `target` delivered (text without a
// terminating NUL, Latin-1 text as UTF-8); other formats stay exactly as the owner sent them.
QByteArray shapeLikeQt(const QString &format, const QByteArray &target, QByteArray data, bool utf8Reply)
{
    if (format == QLatin1String("text/plain")) {
        if (data.endsWith('\0'))
            data.chop(1);
        if ((target == "STRING" || target == "TEXT") && !utf8Reply)
            return QString::fromLatin1(data).toUtf8();
        return data;
    }
    if (target == "text/x-moz-url") {
        // UTF-16 "<url>\n<title>": Qt keeps the URL.
        const QString text
            = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2);
        const QUrl url(text.section(QLatin1Char('\n'), 0, 0).trimmed());
        return url.isValid() ? url.toEncoded() + "\r\n" : QByteArray();
    }
    return data;
}

} // namespace

// Lives on the reader thread; only that thread touches its display.
class SelectionReader::Worker : public QObject
{
public:
    explicit Worker(const std::atomic<bool> &stopping)
        : m_stopping(stopping)
    {
    }

    unsigned long open()
    {
        m_display = x11::openDisplay();
        if (!m_display)
            return 0;
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, CopyFromParent,
            InputOnly, CopyFromParent, CWEventMask, &attributes);
        const char *names[] = { "CLIPBOARD", "TARGETS", "INCR", "UTF8_STRING", "CORVELLE_SELECTION_0",
            "CORVELLE_SELECTION_1", "CORVELLE_SELECTION_2", "CORVELLE_SELECTION_3", "CORVELLE_TIME" };
        static_assert(std::size(names) == sizeof(Atoms) / sizeof(Atom));
        XInternAtoms(m_display, const_cast<char **>(names), int(std::size(names)), False,
            reinterpret_cast<Atom *>(&m_atoms));
        m_property = m_atoms.properties[0];
        XFlush(m_display);
        return m_window;
    }

    void close()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
        m_display = nullptr;
    }

    ClipboardSnapshot read(const Limits &limits)
    {
        ClipboardSnapshot snap;
        snap.complete = false;
        if (!m_display)
            return snap;
        m_limits = limits;
        m_overall = QDeadlineTimer(limits.overall);
        discardQueuedEvents();
        const Window owner = XGetSelectionOwner(m_display, m_atoms.clipboard);
        if (owner == None) {
            snap.complete = true; // nobody holds it: empty, and restored empty
            return snap;
        }
        if (!serverTime())
            return snap;

        Reply list;
        if (transfer(m_atoms.targets, 64 * 1024, &list) != Got::Data || list.format != 32)
            return snap;
        QList<QByteArray> offered;
        for (const QByteArray &name : atomNames(list.data))
            if (!name.isEmpty() && !offered.contains(name))
                offered << name;
        QStringList formats;
        for (const QByteArray &target : std::as_const(offered)) {
            const QString format = formatName(target);
            if (!isSkippedTarget(target) && !formats.contains(format))
                formats << format;
        }
        qsizetype total = 0;
        bool silent = false;
        for (const QString &format : std::as_const(formats)) {
            const QByteArray target = targetFor(format, offered);
            Reply reply;
            const Got got
                = transfer(x11::atom(m_display, target.constData()), limits.capBytes - total, &reply);
            if (got == Got::Refused || got == Got::Unanswered) {
                // Some owners offer formats they never deliver (an editor offers images of
                // selected text): a paste from them gets none of it either, so what was
                // delivered is the content. An owner that ignored one request is not slow but
                // silent on it: the rest get a shorter wait.
                if (got == Got::Unanswered) {
                    m_limits.perAnswer = qMin(m_limits.perAnswer, FollowUpAnswer);
                    silent = true;
                }
                continue;
            }
            if (got != Got::Data)
                return snap;
            const QByteArray bytes
                = shapeLikeQt(format, target, reply.data, reply.type == m_atoms.utf8String);
            total += bytes.size();
            snap.formats.append({ format, bytes });
        }
        // An owner that delivered nothing and left a request unanswered may only be busy: its
        // content is unknown. One that answered every request holds what it delivered, nothing
        // at all where it refused each one (AbiWord 3 claims the clipboard once its selection
        // is read, listing 27 types and refusing each until something is copied): a paste from
        // it gets nothing either.
        const bool answered = total > 0 || !silent;
        snap.complete = answered && XGetSelectionOwner(m_display, m_atoms.clipboard) == owner;
        return snap;
    }

private:
    struct Atoms
    {
        Atom clipboard, targets, incr, utf8String;
        Atom properties[4];
        Atom timeProperty;
    };
    // Unanswered: no answer at all to a request, within its own deadline; Late: the read's
    // deadline passed, or a transfer stopped half-way.
    enum class Got { Data, Refused, Unanswered, Late, OverCap };
    static constexpr std::chrono::milliseconds FollowUpAnswer { 300 };
    struct Reply
    {
        QByteArray data;
        Atom type = None;
        int format = 8;
    };

    void discardQueuedEvents()
    {
        while (XPending(m_display)) {
            XEvent ev;
            XNextEvent(m_display, &ev);
        }
    }

    // The deadline of the next answer: its own, and never past the whole read's.
    QDeadlineTimer answerDeadline() const
    {
        const QDeadlineTimer own(m_limits.perAnswer);
        return own.deadlineNSecs() < m_overall.deadlineNSecs() ? own : m_overall;
    }

    // Waits for the first event that `match` accepts, dropping the others; false when the
    // deadline passes (or the reader is being destroyed) first.
    bool waitFor(XEvent *out, const std::function<bool(const XEvent &)> &match)
    {
        const QDeadlineTimer deadline = answerDeadline();
        for (;;) {
            while (XPending(m_display)) {
                XNextEvent(m_display, out);
                if (match(*out))
                    return true;
            }
            if (deadline.hasExpired() || m_stopping)
                return false;
            pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
            // In slices, so that destruction is not held up by a silent owner.
            ::poll(&fd, 1, int(qMin<qint64>(deadline.remainingTime(), 50)));
        }
    }

    // A server time stamp for our requests (ICCCM: not CurrentTime). The owner answers with
    // it, so a late answer to an earlier request is told apart.
    bool serverTime()
    {
        static const unsigned char nothing = 0;
        XChangeProperty(m_display, m_window, m_atoms.timeProperty, XA_STRING, 8, PropModeAppend, &nothing, 0);
        XFlush(m_display);
        XEvent ev;
        const Window window = m_window;
        const Atom property = m_atoms.timeProperty;
        if (!waitFor(&ev, [window, property](const XEvent &e) {
                return e.type == PropertyNotify && e.xproperty.window == window
                    && e.xproperty.atom == property;
            }))
            return false;
        m_time = ev.xproperty.time;
        return true;
    }

    // The property's size in bytes, type and format, without reading its content.
    bool peek(qsizetype *bytes, Atom *type, int *format)
    {
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *value = nullptr;
        const int status = XGetWindowProperty(m_display, m_window, m_property, 0, 0, False, AnyPropertyType,
            type, format, &items, &after, &value);
        if (value)
            XFree(value);
        if (status != Success || *type == None)
            return false;
        *bytes = qsizetype(after);
        return true;
    }

    // Reads the whole property, `bytes` long, and deletes it when `remove`.
    QByteArray take(qsizetype bytes, bool remove = true)
    {
        Atom type = None;
        int actualFormat = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *value = nullptr;
        const long words = long((bytes + 3) / 4);
        const int status = XGetWindowProperty(m_display, m_window, m_property, 0, words,
            remove ? True : False, AnyPropertyType, &type, &actualFormat, &items, &after, &value);
        QByteArray out;
        if (status == Success && value) {
            // Xlib hands 32-bit items over as longs; the owner sent (and Qt keeps) 32 bits each.
            if (actualFormat == 32) {
                out.reserve(qsizetype(items) * 4);
                const auto *longs = reinterpret_cast<const long *>(value);
                for (unsigned long i = 0; i < items; ++i) {
                    const quint32 item = quint32(longs[i]);
                    out.append(reinterpret_cast<const char *>(&item), 4);
                }
            } else {
                out = QByteArray(
                    reinterpret_cast<const char *>(value), qsizetype(items) * (actualFormat / 8));
            }
        }
        if (value)
            XFree(value);
        return out;
    }

    // An owner whose answer was given up on may still write its answer, or its next part,
    // into the property: later requests use another one.
    Got transfer(Atom target, qsizetype room, Reply *reply)
    {
        const Got got = request(target, room, reply);
        if (got != Got::Data) {
            m_propertyIndex = (m_propertyIndex + 1) % int(std::size(m_atoms.properties));
            m_property = m_atoms.properties[m_propertyIndex];
        }
        return got;
    }

    Got request(Atom target, qsizetype room, Reply *reply)
    {
        XDeleteProperty(m_display, m_window, m_property);
        XConvertSelection(m_display, m_atoms.clipboard, target, m_property, m_window, m_time);
        XFlush(m_display);
        XEvent ev;
        const Window window = m_window;
        const Atom selection = m_atoms.clipboard;
        const Time time = m_time;
        if (!waitFor(&ev, [=](const XEvent &e) {
                return e.type == SelectionNotify && e.xselection.requestor == window
                    && e.xselection.selection == selection && e.xselection.target == target
                    && (e.xselection.time == time || e.xselection.time == CurrentTime);
            }))
            return m_stopping || m_overall.hasExpired() ? Got::Late : Got::Unanswered;
        if (ev.xselection.property == None)
            return Got::Refused;
        qsizetype bytes = 0;
        if (!peek(&bytes, &reply->type, &reply->format))
            return Got::Refused;
        if (reply->type != m_atoms.incr) {
            if (bytes > room)
                return Got::OverCap; // left unread
            reply->data = take(bytes);
            return Got::Data;
        }
        // Incremental: the owner's first word is a lower bound of the size. The transfer starts
        // when we delete the property; one that cannot fit is never started.
        const QByteArray bound = take(bytes, false);
        if (bound.size() >= 4 && qsizetype(*reinterpret_cast<const quint32 *>(bound.constData())) > room)
            return Got::OverCap;
        XDeleteProperty(m_display, m_window, m_property);
        XFlush(m_display);
        const Atom property = m_property;
        for (;;) {
            if (!waitFor(&ev, [window, property](const XEvent &e) {
                    return e.type == PropertyNotify && e.xproperty.window == window
                        && e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
                }))
                return Got::Late;
            Atom type = None;
            if (!peek(&bytes, &type, &reply->format))
                return Got::Refused;
            reply->type = type;
            if (reply->data.size() + bytes > room)
                return Got::OverCap; // the owner is left waiting for a deletion that never comes
            const QByteArray part = take(bytes);
            XFlush(m_display);
            if (part.isEmpty())
                return Got::Data;
            reply->data += part;
        }
    }

    // Names of the atoms in a TARGETS answer; an atom the server does not know gets none.
    QList<QByteArray> atomNames(const QByteArray &data)
    {
        QList<Atom> atoms;
        for (qsizetype i = 0; i + 4 <= data.size(); i += 4) {
            const quint32 atom = *reinterpret_cast<const quint32 *>(data.constData() + i);
            if (atom != None)
                atoms << Atom(atom);
        }
        QList<QByteArray> names;
        x11::ErrorTrap trap(m_display);
        for (Atom atom : std::as_const(atoms)) {
            char *name = XGetAtomName(m_display, atom);
            names << (name ? QByteArray(name) : QByteArray());
            if (name)
                XFree(name);
        }
        trap.sync();
        return names;
    }

    const std::atomic<bool> &m_stopping;
    Display *m_display = nullptr;
    Window m_window = 0;
    Atoms m_atoms {};
    Atom m_property = None;
    int m_propertyIndex = 0;
    Time m_time = CurrentTime;
    Limits m_limits;
    QDeadlineTimer m_overall;
};

SelectionReader::SelectionReader(QObject *parent)
    : QObject(parent)
    , m_worker(new Worker(m_stopping))
{
    m_worker->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("clipboard reader"));
    m_thread.start();
    Worker *worker = m_worker;
    unsigned long window = 0;
    QMetaObject::invokeMethod(
        worker, [worker, &window] { window = worker->open(); }, Qt::BlockingQueuedConnection);
    m_window = window;
}

SelectionReader::~SelectionReader()
{
    m_stopping = true;
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

QCoro::Task<ClipboardSnapshot> SelectionReader::read(Limits limits)
{
    const quint64 id = ++m_lastId;
    QPointer<SelectionReader> self(this);
    // Ends with the reader too: its pending answer is dropped then, and the read is incomplete.
    Wakeup wakeup { this };
    connect(this, &SelectionReader::finished, &wakeup, [&wakeup, id](quint64 done) {
        if (done == id)
            emit wakeup.fire();
    });
    Worker *worker = m_worker;
    QMetaObject::invokeMethod(worker, [this, worker, id, limits] {
        ClipboardSnapshot snap = worker->read(limits);
        // Back on our thread; pending calls die with this object, which outlives the worker.
        QMetaObject::invokeMethod(
            this,
            [this, id, snap = std::move(snap)] {
                m_results.insert(id, snap);
                emit finished(id);
            },
            Qt::QueuedConnection);
    });
    while (self && !m_results.contains(id))
        co_await wakeup;
    if (!self) {
        ClipboardSnapshot unread;
        unread.complete = false;
        co_return unread;
    }
    co_return m_results.take(id);
}
