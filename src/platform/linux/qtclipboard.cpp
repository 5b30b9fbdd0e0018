#include "platform/linux/qtclipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <qpa/qplatformnativeinterface.h>

#include "log/console.h"
#include "platform/linux/clipboardkeeper.h"
#include "platform/linux/transientselection.h"
#include "platform/linux/x11support.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

constexpr LogTag clipboardLog { "Clipboard", lcSelection };

namespace {
QClipboard *board()
{
    return QGuiApplication::clipboard();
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
    TrackedMimeData(QtClipboard *owner, quint64 serial)
        : m_owner(owner)
        , m_serial(serial)
    {
    }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (m_owner && !m_owner->m_reading) {
            // Queued: the restore this wakes replaces (and deletes) this very object.
            QPointer<QtClipboard> owner = m_owner;
            const quint64 serial = m_serial;
            const bool content = !isTransientMark(mimeType);
            QMetaObject::invokeMethod(
                owner,
                [owner, serial, content] {
                    if (!owner)
                        return;
                    if (content)
                        owner->markFetched(serial);
                    emit owner->requested(serial);
                },
                Qt::QueuedConnection);
        }
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QPointer<QtClipboard> m_owner;
    quint64 m_serial;
};

QtClipboard::QtClipboard(QObject *parent)
    : Clipboard(parent)
    , m_display(x11::openDisplay())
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
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        m_timeWindow = XCreateWindow(m_display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
            CopyFromParent, CWEventMask, &attributes);
        XFlush(m_display);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &QtClipboard::drain);
        m_reader = std::make_unique<SelectionReader>();
        m_transient = std::make_unique<TransientSelection>();
        m_transient->ignoreRequestor(m_reader->window());
        connect(m_transient.get(), &TransientSelection::fetched, this, &QtClipboard::markFetched);
        connect(m_transient.get(), &TransientSelection::requested, this, &Clipboard::requested);
        connect(m_transient.get(), &TransientSelection::refused, this, [](unsigned long requestor) {
            clipboardLog.debug(QStringLiteral("Another client (0x%1) asked for the pasted text: refused")
                                   .arg(requestor, 0, 16));
        });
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
    m_transient.reset();
    m_reader.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

void QtClipboard::drain()
{
    const Atom clipboardAtom = x11::atom(m_display, "CLIPBOARD");
    while (m_display && XPending(m_display)) {
        XEvent ev;
        XNextEvent(m_display, &ev);
        if (ev.type != m_xfixesEvent + XFixesSelectionNotify)
            continue;
        const auto *notify = reinterpret_cast<const XFixesSelectionNotifyEvent *>(&ev);
        const bool ownerGone = notify->subtype != XFixesSetSelectionOwnerNotify;
        if (notify->selection == clipboardAtom) {
            // Our own writes were counted when made; a change stamped before our last write
            // was overtaken by it.
            const bool ours = !ownerGone && notify->owner == m_ownOwner;
            if (ours) {
                // The server orders the changes: one that came before our claim was overtaken
                // by it, whatever its time stamp (the same millisecond as ours, say).
                m_pendingChangeOwners.clear();
                m_foreignChangePending = false;
                continue;
            }
            if (!ownerGone && notify->selection_timestamp < m_lastWriteTime)
                continue;
            m_pendingChangeOwners.append(ownerGone ? None : notify->owner);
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
    if (m_changeOwners.size() > 64)
        m_changeOwners.clear(); // asked about only while a copy is awaited
    m_changeOwners.insert(m_serial, std::exchange(m_pendingChangeOwners, {}));
    emit changed();
}

bool QtClipboard::isChangeBy(quint64 serial, quint64 window) const
{
    // Without our own watch (no XFIXES) the owner is unknown: any change counts, as before.
    if (!m_display)
        return serial == m_serial;
    const auto owners = m_changeOwners.constFind(serial);
    if (owners == m_changeOwners.cend())
        return false;
    // A clipboard manager may take the content over at once: the application among the owners
    // is enough.
    for (const unsigned long owner : *owners) {
        if (x11::sameClient(m_display, Window(owner), Window(window)))
            return true;
    }
    return false;
}

void QtClipboard::noteOwnWrite(unsigned long owner)
{
    if (!m_display)
        return;
    // The window our claim made the owner, not whoever owns the clipboard by now: a manager
    // that took our write over at once would otherwise pass for us, and its change (holding
    // what we replaced) would never be seen.
    m_ownOwner = owner;
    if (m_ownOwner)
        m_qtOwnerWindow = m_ownOwner;
    // The round trip may have queued notifications the socket will not announce again.
    QTimer::singleShot(0, this, &QtClipboard::drain);
}

bool QtClipboard::holdsClipboard(unsigned long *owner)
{
    // Qt claims selections with a window of its own X connection: an id from that connection's
    // range. (Qt's own answer trusts the claim, refused or not.) Asked on that connection, the
    // answer comes after Qt's claim.
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *connection = native
        ? static_cast<xcb_connection_t *>(native->nativeResourceForIntegration("connection"))
        : nullptr;
    if (!connection)
        return board()->ownsClipboard();
    static const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t *atom
        = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *reply
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);
    if (!reply)
        return false;
    const xcb_window_t current = reply->owner;
    std::free(reply);
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const bool held = current != XCB_NONE && (current & ~setup->resource_id_mask) == setup->resource_id_base;
    if (held && owner)
        *owner = current;
    return held;
}

QCoro::Task<ClipboardSnapshot> QtClipboard::readSnapshot()
{
    // Our own content is in memory, served by Qt; anyone else's is read off this thread.
    if (holdsClipboard())
        co_return localSnapshot();
    if (!m_reader || !m_reader->window()) {
        ClipboardSnapshot unread;
        unread.complete = false;
        co_return unread;
    }
    const SelectionReader::Limits limits = m_limits;
    co_return co_await m_reader->read(limits);
}

ClipboardSnapshot QtClipboard::localSnapshot()
{
    ClipboardSnapshot snap;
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
            snap.formats.append({ format, bytes });
        }
    }
    --m_reading;
    return snap;
}

QString QtClipboard::text()
{
    ++m_reading;
    const QString t = board()->text(QClipboard::Clipboard);
    --m_reading;
    return t;
}

unsigned long QtClipboard::refreshXTime(unsigned long serverTime)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return 0;
    using SetAppTime = void (*)(QScreen *, quint32);
    const auto now = serverTime ? quint32(serverTime)
                                : quint32(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
    const auto setAppTime = reinterpret_cast<SetAppTime>(
        reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen("setapptime")));
    if (now && setAppTime)
        setAppTime(screen, now);
    return now;
}

unsigned long QtClipboard::serverTime()
{
    // Qt's own time stamp takes the first matching event still queued on its connection (the
    // one a previous stamp left), not the newest: a stamp read twice in a row can be stale.
    if (!m_display || !m_timeWindow)
        return 0;
    static const unsigned char nothing = 0;
    XChangeProperty(m_display, Window(m_timeWindow), x11::atom(m_display, "CORVELLE_TIME"), XA_STRING, 8,
        PropModeAppend, &nothing, 0);
    XEvent event;
    XWindowEvent(m_display, Window(m_timeWindow), PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool QtClipboard::install(const std::function<QMimeData *()> &make)
{
    // Our claim is stamped with the server time read just before it. A client that takes the
    // clipboard in between (a manager taking the previous change over, at the current time)
    // makes the server ignore the claim: it is made again with a newer time, now that the
    // other client's ownership is older than ours would be.
    bool held = false;
    unsigned long owner = 0;
    for (int attempt = 0; attempt < ClaimAttempts && !held; ++attempt) {
        m_lastWriteTime = refreshXTime(serverTime());
        beforeClaim();
        QMimeData *data = make ? make() : nullptr;
        m_writing = true;
        if (data)
            board()->setMimeData(data, QClipboard::Clipboard);
        else
            board()->clear(QClipboard::Clipboard);
        m_writing = false;
        held = !data || holdsClipboard(&owner);
    }
    if (held) {
        afterClaim();
        m_foreignChangePending = false; // overtaken by this write
        m_pendingChangeOwners.clear();
        noteOwnWrite(owner);
    } else {
        // Qt takes a refused claim for ownership and would serve our data as the clipboard's;
        // a clear at its (older) time makes it forget without touching the other client's.
        m_writing = true;
        board()->clear(QClipboard::Clipboard);
        m_writing = false;
        // The other client's change is what the clipboard holds: it is announced as any other.
        clipboardLog.warning(u"Another program kept the clipboard");
        QTimer::singleShot(0, this, &QtClipboard::drain);
    }
    emit changed();
    return held;
}

quint64 QtClipboard::putText(const QString &text)
{
    ++m_serial;
    install([text] {
        auto *data = new QMimeData;
        data->setText(text);
        return data;
    });
    return m_serial;
}

quint64 QtClipboard::putTransientText(const QString &text, quint64 targetWindow)
{
    if (ownTransient(text, targetWindow))
        return m_serial;
    // Without our own owner window (or for text too long for one request) Qt serves it, and
    // any client's fetch counts.
    const quint64 serial = ++m_serial;
    install([this, serial, text] {
        auto *data = new TrackedMimeData(this, serial);
        data->setText(text);
        for (const ClipboardFormat &mark : transientMarks())
            data->setData(mark.mimeType, mark.data);
        return data;
    });
    return serial;
}

quint64 QtClipboard::putTransientMarks()
{
    const quint64 serial = ++m_serial;
    install([this, serial] {
        auto *data = new TrackedMimeData(this, serial);
        for (const ClipboardFormat &mark : transientMarks())
            data->setData(mark.mimeType, mark.data);
        return data;
    });
    return serial;
}

quint64 QtClipboard::putSnapshot(const ClipboardSnapshot &snapshot)
{
    const quint64 serial = ++m_serial;
    if (snapshot.isEmpty()) {
        install({}); // no owner at all: empty, as it was
        return serial;
    }
    if (!install([snapshot] {
            auto *data = new QMimeData;
            for (const ClipboardFormat &f : snapshot.formats)
                data->setData(f.mimeType, f.data);
            return data;
        }))
        emit restoreRefused();
    return serial;
}

QString QtClipboard::selectionText()
{
    if (!board()->supportsSelection())
        return {};
    return board()->text(QClipboard::Selection);
}

bool QtClipboard::isSelectionOwnedBy(quint64 window) const
{
    if (!m_display || !window)
        return false;
    Window owner = None;
    {
        x11::ErrorTrap trap(m_display);
        owner = XGetSelectionOwner(m_display, XA_PRIMARY);
        if (trap.sync())
            return false;
    }
    return owner != None && x11::sameApplication(m_display, owner, Window(window));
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
    if (!m_transient)
        return false;
    // As in install(): a claim overtaken by another client's is made again with a newer time.
    unsigned long time = 0;
    bool owned = false;
    for (int attempt = 0; attempt < ClaimAttempts && !owned; ++attempt) {
        time = refreshXTime(serverTime());
        beforeClaim();
        owned = m_transient->own(text, targetWindow, time, m_serial + 1);
    }
    if (!owned)
        return false;
    ++m_serial;
    m_lastWriteTime = time;
    m_foreignChangePending = false; // overtaken by this write
    m_pendingChangeOwners.clear();
    m_ownOwner = m_transient->window();
    emit changed();
    return true;
}

void QtClipboard::catchUp()
{
    if (!m_display)
        return;
    XSync(m_display, False);
    drain();
    announceForeignChange();
}

bool QtClipboard::keepAfterExit(quint64 lateCopyWindow)
{
    // A keeper is given only what is ours and whole (our transient text is no one's to keep).
    if (m_keeperProgram.isEmpty() || !m_display || !holdsClipboard())
        return true;
    const ClipboardSnapshot content = localSnapshot();
    if (content.isEmpty() || !content.complete)
        return true;
    if (clipboardkeeper::handOver(
            m_keeperProgram, content, KeeperWait, clipboardkeeper::Session::X11, lateCopyWindow))
        return true;
    clipboardLog.warning(u"The clipboard could not be kept past the end");
    return false;
}
