#include "platform/linux/qtclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include "platform/linux/x11support.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

namespace {
QClipboard *board()
{
    return QGuiApplication::clipboard();
}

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
// Formats that Qt derives from others or that describe the transfer, not the content.
bool isDerivedFormat(const QString &format)
{
    return format == QLatin1String("application/x-qt-image") || format == QLatin1String("TARGETS")
        || format == QLatin1String("MULTIPLE") || format == QLatin1String("TIMESTAMP")
        || format == QLatin1String("SAVE_TARGETS");
}
} // namespace

// Our transient data; notes the first time another client asks for its content.
class QtClipboard::TrackedMimeData : public QMimeData
{
public:
    TrackedMimeData(QtClipboard *owner, quint64 serial) : m_owner(owner), m_serial(serial) {}

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (m_owner && !m_owner->m_reading && mimeType != QLatin1String(SecretHintFormat)) {
            // Queued: the restore this wakes replaces (and deletes) this very object.
            QPointer<QtClipboard> owner = m_owner;
            const quint64 serial = m_serial;
            QMetaObject::invokeMethod(
                owner, [owner, serial] { if (owner) owner->markFetched(serial); }, Qt::QueuedConnection);
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QPointer<QtClipboard> m_owner;
    quint64 m_serial;
};

QtClipboard::QtClipboard(QObject *parent) : Clipboard(parent), m_display(x11::openDisplay())
{
    int error = 0;
    if (m_display && XFixesQueryExtension(m_display, &m_xfixesEvent, &error)) {
        // Qt's own change signal drops a change stamped with the same millisecond as our last
        // write, and cannot tell us which owner a change came from; this watch can.
        const unsigned long mask = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
            | XFixesSelectionClientCloseNotifyMask;
        const Window root = DefaultRootWindow(m_display);
        XFixesSelectSelectionInput(m_display, root, x11::atom(m_display, "CLIPBOARD"), mask);
        XFixesSelectSelectionInput(m_display, root, XA_PRIMARY, mask);
        m_transientWindow = XCreateSimpleWindow(m_display, root, -10, -10, 1, 1, 0, 0, 0);
        m_resourceMask = resourceMask(m_display);
        XFlush(m_display);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &QtClipboard::drain);
        connect(board(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard && !m_writing && m_foreignChangePending)
                QTimer::singleShot(0, this, &QtClipboard::announceForeignChange);
        });
        return;
    }
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
    connect(board(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (m_writing)
            return;
        if (mode == QClipboard::Clipboard) {
            ++m_serial;
            emit changed();
        } else if (mode == QClipboard::Selection) {
            ++m_selectionSerial;
            emit selectionChanged();
        }
    });
}

QtClipboard::~QtClipboard()
{
    m_notifier.reset();
    if (m_display) {
        if (m_transientWindow)
            XDestroyWindow(m_display, m_transientWindow);
        XCloseDisplay(m_display);
    }
}

void QtClipboard::drain()
{
    const Atom clipboardAtom = x11::atom(m_display, "CLIPBOARD");
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.type == SelectionRequest) {
            serveRequest(ev);
            continue;
        }
        if (ev.type == SelectionClear && ev.xselectionclear.window == m_transientWindow) {
            m_transientData.clear();
            continue;
        }
        if (ev.type != m_xfixesEvent + XFixesSelectionNotify)
            continue;
        const auto *notify = reinterpret_cast<const XFixesSelectionNotifyEvent *>(&ev);
        const bool ownerGone = notify->subtype != XFixesSetSelectionOwnerNotify;
        if (notify->selection == clipboardAtom) {
            // Our own writes were counted when made; a change stamped before our last write
            // was overtaken by it.
            const bool ours = !ownerGone && notify->owner == m_ownOwner;
            if (ours || (!ownerGone && notify->selection_timestamp < m_lastWriteTime))
                continue;
            // Qt hears of the same change on its own connection and only then forgets what the
            // previous owner offered; announce it once Qt has caught up, so readers see the
            // new content.
            if (!m_foreignChangePending) {
                m_foreignChangePending = true;
                QTimer::singleShot(QtCatchUpMs, this, &QtClipboard::announceForeignChange);
            }
        } else if (notify->selection == XA_PRIMARY) {
            if (!ownerGone && m_qtOwnerWindow && notify->owner == m_qtOwnerWindow)
                continue;
            ++m_selectionSerial;
            emit selectionChanged();
        }
    }
}

void QtClipboard::announceForeignChange()
{
    if (!m_foreignChangePending)
        return;
    m_foreignChangePending = false;
    ++m_serial;
    emit changed();
}

void QtClipboard::noteOwnWrite()
{
    if (!m_display)
        return;
    m_ownOwner = XGetSelectionOwner(m_display, x11::atom(m_display, "CLIPBOARD"));
    if (m_ownOwner)
        m_qtOwnerWindow = m_ownOwner;
    // The round trip may have queued notifications the socket will not announce again.
    QTimer::singleShot(0, this, &QtClipboard::drain);
}

ClipboardSnapshot QtClipboard::snapshot()
{
    ClipboardSnapshot snap;
    // Qt would ask our own owner window over its connection and wait for an answer that only
    // this thread could give.
    if (ownsTransient()) {
        snap.formats = { { QStringLiteral("text/plain"), m_transientData.constFirst().second },
            { QString::fromLatin1(SecretHintFormat), QByteArrayLiteral("secret") } };
        return snap;
    }
    ++m_reading;
    const QMimeData *data = board()->mimeData(QClipboard::Clipboard);
    qsizetype total = 0;
    if (data) {
        for (const QString &format : data->formats()) {
            if (isDerivedFormat(format))
                continue;
            const QByteArray bytes = data->data(format);
            if (total + bytes.size() > SnapshotCapBytes) {
                snap.complete = false;
                continue;
            }
            total += bytes.size();
            snap.formats.append({format, bytes});
        }
    }
    --m_reading;
    return snap;
}

bool QtClipboard::ownsTransient() const
{
    // Cleared by our next write and by the server's SelectionClear when another client takes over.
    return !m_transientData.isEmpty();
}

QString QtClipboard::text()
{
    if (ownsTransient())
        return QString::fromUtf8(m_transientData.constFirst().second);
    ++m_reading;
    const QString t = board()->text(QClipboard::Clipboard);
    --m_reading;
    return t;
}

// Qt stamps selection ownership with the time of the last X event it saw. An idle tray
// application's time can be older than the current owner's, and the server then ignores our
// claim silently (ICCCM): our text would never reach the clipboard. Bring the time up to date.
static unsigned long refreshXTime()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return 0;
    using SetAppTime = void (*)(QScreen *, quint32);
    const auto now = quint32(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
    const auto setAppTime = reinterpret_cast<SetAppTime>(
        reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen("setapptime")));
    if (now && setAppTime)
        setAppTime(screen, now);
    return now;
}

quint64 QtClipboard::install(QMimeData *data)
{
    m_lastWriteTime = refreshXTime();
    m_foreignChangePending = false; // overtaken by this write
    m_transientData.clear();
    m_writing = true;
    if (data)
        board()->setMimeData(data, QClipboard::Clipboard);
    else
        board()->clear(QClipboard::Clipboard);
    m_writing = false;
    noteOwnWrite();
    emit changed();
    return m_serial;
}

quint64 QtClipboard::setText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    ++m_serial;
    return install(data);
}

quint64 QtClipboard::setTransientText(const QString &text, quint64 targetWindow)
{
    if (ownTransient(text, targetWindow))
        return m_serial;
    // Without our own owner window (or for text too long for one request) Qt serves it, and
    // any client's fetch counts.
    auto *data = new TrackedMimeData(this, ++m_serial);
    data->setText(text);
    data->setData(QString::fromLatin1(SecretHintFormat), QByteArrayLiteral("secret"));
    return install(data);
}

quint64 QtClipboard::clearTransient()
{
    auto *data = new TrackedMimeData(this, ++m_serial);
    data->setData(QString::fromLatin1(SecretHintFormat), QByteArrayLiteral("secret"));
    return install(data);
}

quint64 QtClipboard::write(const ClipboardSnapshot &snapshot)
{
    ++m_serial;
    if (snapshot.isEmpty())
        return install(nullptr); // no owner at all: empty, as it was
    auto *data = new QMimeData;
    for (const ClipboardFormat &f : snapshot.formats)
        data->setData(f.mimeType, f.data);
    return install(data);
}

QString QtClipboard::selectionText()
{
    if (!board()->supportsSelection())
        return {};
    return board()->text(QClipboard::Selection);
}

void QtClipboard::markFetched(quint64 serial)
{
    if (m_fetched.contains(serial))
        return;
    m_fetched.append(serial);
    if (m_fetched.size() > 64)
        m_fetched.removeFirst(); // a transient write lives far shorter than 64 others
    emit fetched(serial);
}

bool QtClipboard::ownTransient(const QString &text, quint64 targetWindow)
{
    if (!m_display || !m_transientWindow)
        return false;
    const QByteArray utf8 = text.toUtf8();
    // One property change per answer: no incremental transfers here.
    const long maxBytes = qMax(XExtendedMaxRequestSize(m_display), XMaxRequestSize(m_display)) * 4 - 1024;
    if (utf8.size() > maxBytes)
        return false;
    const Atom clipboardAtom = x11::atom(m_display, "CLIPBOARD");
    const unsigned long time = refreshXTime();
    XSetSelectionOwner(m_display, clipboardAtom, m_transientWindow, time ? time : CurrentTime);
    const bool owner = XGetSelectionOwner(m_display, clipboardAtom) == m_transientWindow;
    // The round trip may have queued requests the socket will not announce again.
    QTimer::singleShot(0, this, &QtClipboard::drain);
    if (!owner)
        return false;
    const QByteArray utf8Type = "UTF8_STRING";
    m_transientData = {
        { x11::atom(m_display, "UTF8_STRING"), utf8 },
        { x11::atom(m_display, "text/plain;charset=utf-8"), utf8 },
        { x11::atom(m_display, "text/plain"), utf8 },
        { XA_STRING, text.toLatin1() },
        { x11::atom(m_display, "TEXT"), utf8 },
        { x11::atom(m_display, SecretHintFormat), QByteArrayLiteral("secret") },
    };
    m_transientTime = time;
    m_transientTarget = targetWindow;
    m_transientSerial = ++m_serial;
    m_lastWriteTime = time;
    m_foreignChangePending = false; // overtaken by this write
    m_ownOwner = m_transientWindow;
    XFlush(m_display);
    emit changed();
    return true;
}

bool QtClipboard::isFromTarget(unsigned long requestor) const
{
    if (!m_transientTarget || !m_resourceMask)
        return true;
    return (requestor & ~m_resourceMask) == (m_transientTarget & ~m_resourceMask);
}

void QtClipboard::serveRequest(const XEvent &event)
{
    const XSelectionRequestEvent &request = event.xselectionrequest;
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
    const bool current = request.owner == m_transientWindow && !m_transientData.isEmpty()
        && request.selection == x11::atom(m_display, "CLIPBOARD")
        && (request.time == CurrentTime || request.time >= m_transientTime);
    if (current) {
        const Atom targets = x11::atom(m_display, "TARGETS");
        const Atom timestamp = x11::atom(m_display, "TIMESTAMP");
        if (request.target == targets) {
            QList<Atom> offered { targets, timestamp };
            for (const auto &entry : std::as_const(m_transientData))
                offered << entry.first;
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(offered.constData()), int(offered.size()));
            reply.property = property;
        } else if (request.target == timestamp) {
            const long time = long(m_transientTime);
            XChangeProperty(m_display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(&time), 1);
            reply.property = property;
        } else {
            for (const auto &entry : std::as_const(m_transientData)) {
                if (entry.first != request.target)
                    continue;
                const Atom type = request.target == x11::atom(m_display, "TEXT")
                    ? x11::atom(m_display, "UTF8_STRING")
                    : request.target;
                XChangeProperty(m_display, request.requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(entry.second.constData()),
                    int(entry.second.size()));
                reply.property = property;
                const bool content = request.target != x11::atom(m_display, SecretHintFormat);
                if (content && isFromTarget(request.requestor)) {
                    // Queued: the restore this wakes replaces what we are serving.
                    QPointer<QtClipboard> self(this);
                    const quint64 serial = m_transientSerial;
                    QMetaObject::invokeMethod(
                        this,
                        [self, serial] {
                            if (self)
                                self->markFetched(serial);
                        },
                        Qt::QueuedConnection);
                }
                break;
            }
        }
    }
    XSendEvent(m_display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
    XFlush(m_display);
}
