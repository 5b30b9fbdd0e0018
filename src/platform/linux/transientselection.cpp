#include "platform/linux/transientselection.h"

#include "platform/clipboard.h"
#include "platform/linux/x11support.h"

#include <QList>
#include <QPair>
#include <QSocketNotifier>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {
// The server's resource-id mask: every window a client creates shares the bits above it, so
// a requestor window and an application's top-level window belong to one client when those
// bits agree. Xlib keeps the mask from the connection set-up in the display structure (the
// fourth private XID there); it is used only when it has the expected form.
unsigned long resourceMask(Display *display)
{
    const unsigned long mask = reinterpret_cast<_XPrivDisplay>(display)->private4;
    const bool lowBits = mask != 0 && (mask & (mask + 1)) == 0;
    return lowBits ? mask : 0;
}
} // namespace

// Lives on the owner thread; only that thread touches its display.
class TransientSelection::Server : public QObject
{
    Q_OBJECT
public:
    unsigned long open()
    {
        m_display = x11::openDisplay();
        if (!m_display)
            return 0;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, 0, 0);
        m_mask = resourceMask(m_display);
        int event = 0, error = 0;
        m_hasXRes = XResQueryExtension(m_display, &event, &error);
        // One property change per answer: no incremental transfers here.
        m_maxBytes = qMax(XExtendedMaxRequestSize(m_display), XMaxRequestSize(m_display)) * 4 - 1024;
        const char *names[] = { "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING",
            "text/plain;charset=utf-8", "text/plain", "TEXT" };
        static_assert(std::size(names) == sizeof(Atoms) / sizeof(Atom));
        XInternAtoms(m_display, const_cast<char **>(names), int(std::size(names)), False,
            reinterpret_cast<Atom *>(&m_atoms));
        for (const ClipboardFormat &mark : Clipboard::transientMarks())
            m_marks.append(
                { XInternAtom(m_display, mark.mimeType.toLatin1().constData(), False), mark.data });
        XFlush(m_display);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &Server::drain);
        return m_window;
    }

    void close()
    {
        m_notifier.reset();
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
        m_display = nullptr;
    }

    bool own(const QString &text, unsigned long target, unsigned long time, quint64 serial)
    {
        const QByteArray utf8 = text.toUtf8();
        if (!m_display || utf8.size() > m_maxBytes)
            return false;
        XSetSelectionOwner(m_display, m_atoms.clipboard, m_window, time ? time : CurrentTime);
        const bool owner = XGetSelectionOwner(m_display, m_atoms.clipboard) == m_window;
        // The round trip may have queued requests the socket will not announce again.
        QTimer::singleShot(0, this, &Server::drain);
        if (!owner)
            return false;
        m_data = {
            { m_atoms.utf8String, utf8 },
            { m_atoms.textPlainUtf8, utf8 },
            { m_atoms.textPlain, utf8 },
            { XA_STRING, text.toLatin1() },
            { m_atoms.text, utf8 },
        };
        m_data += m_marks;
        m_time = time;
        m_target = target;
        m_targetPid = target ? clientPid(target) : 0;
        m_serial = serial;
        XFlush(m_display);
        return true;
    }

    void ignoreRequestor(unsigned long window) { m_ignored = window; }

signals:
    void fetched(quint64 serial);
    void requested(quint64 serial);
    void refused(unsigned long requestor);

private:
    struct Atoms
    {
        Atom clipboard, targets, timestamp, utf8String, textPlainUtf8, textPlain, text;
    };

    bool isMark(Atom target) const
    {
        return std::any_of(
            m_marks.cbegin(), m_marks.cend(), [target](const auto &m) { return m.first == target; });
    }

    void drain()
    {
        while (m_display && XPending(m_display)) {
            XEvent ev;
            XNextEvent(m_display, &ev);
            if (ev.type == SelectionRequest) {
                serve(ev.xselectionrequest);
            } else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) {
                taken(ev.xproperty);
            } else if (ev.type == SelectionClear && ev.xselectionclear.window == m_window
                && !ownsNow(ev.xselectionclear.time)) {
                m_data.clear();
            }
        }
    }

    // Whether a clear stamped `time` belongs to an earlier ownership: one stamped before our
    // latest claim does; so does one read late, after a claim made in the same millisecond
    // (the server then still names our window as the owner).
    bool ownsNow(unsigned long time) const
    {
        if (time != CurrentTime && time < m_time)
            return true;
        return XGetSelectionOwner(m_display, m_atoms.clipboard) == m_window;
    }

    bool sameClient(unsigned long a, unsigned long b) const
    {
        return m_mask ? (a & ~m_mask) == (b & ~m_mask) : a == b;
    }

    // The process of the client that made `window`, or 0 where the server cannot say.
    pid_t clientPid(unsigned long window) const
    {
        int major = 0, minor = 0;
        if (!m_hasXRes || !XResQueryVersion(m_display, &major, &minor) || major < 1
            || (major == 1 && minor < 2))
            return 0;
        XResClientIdSpec spec { window, XRES_CLIENT_ID_PID_MASK };
        long count = 0;
        XResClientIdValue *values = nullptr;
        pid_t pid = 0;
        x11::ErrorTrap trap(m_display);
        if (XResQueryClientIds(m_display, 1, &spec, &count, &values) == Success) {
            for (long i = 0; i < count && !pid; ++i)
                pid = XResGetClientPid(&values[i]);
            XResClientIdsDestroy(count, values);
        }
        trap.sync();
        return pid > 0 ? pid : 0;
    }

    bool isFromTarget(unsigned long requestor) const
    {
        if (m_ignored && sameClient(requestor, m_ignored))
            return false;
        if (!m_target || !m_mask)
            return true;
        if (sameClient(requestor, m_target))
            return true;
        // Some toolkits paste from a connection of their own, in the same process.
        return m_targetPid && clientPid(requestor) == m_targetPid;
    }

    // Who may read the text: the paste target, and this process (our reader, a text field of
    // ours asking whether it can paste). A clipboard history would record the text (most
    // honour no mark), and one that takes every change over would serve the paste target
    // itself, unseen: the target would paste it while we could not tell. Everyone sees the
    // list of formats, so the clipboard does not look empty to them.
    bool mayRead(unsigned long requestor) const
    {
        return (m_ignored && sameClient(requestor, m_ignored)) || isFromTarget(requestor)
            || clientPid(requestor) == ::getpid();
    }

    // The requestor deletes the property once it has read all of it (ICCCM; a read of part of
    // it deletes nothing): only then has the target got the text. One that asked and then did
    // not read the answer (it gave up waiting, or read another owner's) pasted none of it.
    void watchTaking(Window requestor, Atom property)
    {
        if (m_handed.size() >= 16)
            m_handed.removeFirst();
        m_handed.append({ requestor, property, m_serial });
        XSelectInput(m_display, requestor, PropertyChangeMask);
    }

    void taken(const XPropertyEvent &event)
    {
        const auto handed = std::find_if(m_handed.cbegin(), m_handed.cend(),
            [&event](const Handed &h) { return h.requestor == event.window && h.property == event.atom; });
        if (handed == m_handed.cend())
            return;
        const quint64 serial = handed->serial;
        m_handed.erase(handed);
        const bool watched = std::any_of(m_handed.cbegin(), m_handed.cend(),
            [&event](const Handed &h) { return h.requestor == event.window; });
        if (!watched) {
            x11::ErrorTrap trap(m_display); // the requestor may be gone already
            XSelectInput(m_display, event.window, NoEventMask);
            trap.sync();
        }
        emit fetched(serial);
        emit requested(serial);
    }

    void serve(const XSelectionRequestEvent &request)
    {
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // Obsolete clients name no property: the target is the property then.
        const Atom property = request.property != None ? request.property : request.target;
        const bool current = request.owner == m_window && !m_data.isEmpty()
            && request.selection == m_atoms.clipboard
            && (request.time == CurrentTime || request.time >= m_time);
        x11::ErrorTrap trap(m_display); // the requestor may be gone already
        // An answer written over one left unread (Chromium asks every time into one property)
        // replaces it: that one was never taken.
        m_handed.removeIf([&request, property](const Handed &h) {
            return h.requestor == request.requestor && h.property == property;
        });
        // Every request of the target counts, the type lists too: its paste lasts until it stops.
        const bool fromTarget = current && isFromTarget(request.requestor);
        if (current && request.target == m_atoms.targets) {
            QList<Atom> offered { m_atoms.targets, m_atoms.timestamp };
            for (const auto &entry : std::as_const(m_data))
                offered << entry.first;
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(offered.constData()), int(offered.size()));
            reply.property = property;
        } else if (current && request.target == m_atoms.timestamp) {
            const long time = long(m_time);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(&time), 1);
            reply.property = property;
        } else if (current && !mayRead(request.requestor)) {
            emit refused(request.requestor);
        } else if (current) {
            for (const auto &entry : std::as_const(m_data)) {
                if (entry.first != request.target)
                    continue;
                const Atom type = request.target == m_atoms.text ? m_atoms.utf8String : request.target;
                if (!isMark(request.target) && fromTarget)
                    watchTaking(request.requestor, property);
                XChangeProperty(m_display, request.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(entry.second.constData()),
                    int(entry.second.size()));
                reply.property = property;
                break;
            }
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        trap.sync();
        if (fromTarget)
            emit requested(m_serial);
    }

    Display *m_display = nullptr;
    Window m_window = 0;
    unsigned long m_mask = 0;
    long m_maxBytes = 0;
    Atoms m_atoms {};
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<QPair<Atom, QByteArray>> m_data; // target -> bytes; empty when not ours
    QList<QPair<Atom, QByteArray>> m_marks; // Clipboard::transientMarks()
    unsigned long m_time = 0;
    unsigned long m_target = 0;
    pid_t m_targetPid = 0;
    bool m_hasXRes = false;
    unsigned long m_ignored = 0;
    // Text handed to the target and not yet taken: its requestor window and property.
    struct Handed
    {
        Window requestor;
        Atom property;
        quint64 serial;
    };
    QList<Handed> m_handed;
    quint64 m_serial = 0;
};

TransientSelection::TransientSelection(QObject *parent)
    : QObject(parent)
    , m_server(new Server)
{
    m_server->moveToThread(&m_thread);
    // Queued to this object's thread: the restore it wakes runs there.
    connect(m_server, &Server::fetched, this, &TransientSelection::fetched, Qt::QueuedConnection);
    connect(m_server, &Server::requested, this, &TransientSelection::requested, Qt::QueuedConnection);
    connect(m_server, &Server::refused, this, &TransientSelection::refused, Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("clipboard owner"));
    m_thread.start();
    Server *server = m_server;
    unsigned long window = 0;
    QMetaObject::invokeMethod(
        server, [server, &window] { window = server->open(); }, Qt::BlockingQueuedConnection);
    m_window = window;
}

TransientSelection::~TransientSelection()
{
    Server *server = m_server;
    QMetaObject::invokeMethod(
        server, [server] { server->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_server;
}

void TransientSelection::ignoreRequestor(unsigned long window)
{
    Server *server = m_server;
    QMetaObject::invokeMethod(server, [server, window] { server->ignoreRequestor(window); });
}

bool TransientSelection::own(
    const QString &text, unsigned long targetWindow, unsigned long time, quint64 serial)
{
    if (!m_window)
        return false;
    Server *server = m_server;
    bool owned = false;
    QMetaObject::invokeMethod(
        server, [&] { owned = server->own(text, targetWindow, time, serial); }, Qt::BlockingQueuedConnection);
    return owned;
}

#include "transientselection.moc"
