/*
 * Listens for text-selection changes that applications report on the AT-SPI accessibility bus and
 * re-emits each one with the sender's process id. start asks the session bus for the accessibility
 * bus's address, and the reply leads to connectTo, which opens a named connection, subscribes to
 * TextSelectionChanged and registers for the event with the registry. selectionChanged looks up
 * each sender's process id once through the bus daemon and caches it in m_pidOfService; while that
 * lookup is pending, m_waitingPath keeps the sender's latest path. deliver drops events from this
 * process. Replies are tagged with m_generation, so answers from an earlier run do nothing.
 */
#include "platform/linux/atspiselectionevents.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace {

// Numbers the connection names, so each instance in the process opens its own named bus connection
// and disconnects only that one.
QAtomicInt g_connectionCounter;

const QString SelectionEvent = QStringLiteral("object:text-selection-changed");

} // namespace

AtSpiSelectionEvents::AtSpiSelectionEvents(QObject *parent)
    : SelectionEvents(parent)
    , m_connectionName(
          QStringLiteral("corvelle-a11y-events-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

AtSpiSelectionEvents::~AtSpiSelectionEvents()
{
    stop();
}

bool AtSpiSelectionEvents::start()
{
    if (m_running)
        return true;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return false;
    m_running = true;
    // Captured by the reply handler; a stop, or a stop and a new start, before the reply arrives
    // changes m_generation, and the address is then ignored.
    const quint64 generation = ++m_generation;
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
        QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // The watcher is parented to this, so it goes with the object if no reply ever comes;
    // otherwise the handler frees it with deleteLater.
    auto *watcher = new QDBusPendingCallWatcher(session.asyncCall(ask, int(CallTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const QDBusPendingReply<QString> reply = *watcher;
        if (generation == m_generation && m_running && reply.isValid())
            connectTo(reply.value());
    });
    return true;
}

void AtSpiSelectionEvents::stop()
{
    m_running = false;
    ++m_generation;
    // Needed beyond the generation check: a stale entry would make the next run's first event from
    // that service look like a lookup in progress, and no lookup would ever start.
    m_waitingPath.clear();
    m_pidOfService.clear();
    if (m_connected) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connected = false;
    }
}

void AtSpiSelectionEvents::connectTo(const QString &address)
{
    // A failed connection is still released by its name before returning; m_connected stays false,
    // so stop does not disconnect it a second time.
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
        return;
    }
    m_connected = true;
    // Empty service and path match the signal from any sender and any object on the accessibility
    // bus.
    bus.connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
        QStringLiteral("TextSelectionChanged"), this, SLOT(selectionChanged(QDBusMessage)));
    // Applications send the event only while someone has registered for it.
    QDBusMessage registration = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("/org/a11y/atspi/registry"), QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("RegisterEvent"));
    registration << SelectionEvent;
    bus.asyncCall(registration, int(CallTimeout.count()));
}

void AtSpiSelectionEvents::selectionChanged(const QDBusMessage &message)
{
    const QString service = message.service();
    const QString path = message.path();
    if (!m_running || service.isEmpty() || path.isEmpty())
        return;
    if (const auto known = m_pidOfService.constFind(service); known != m_pidOfService.cend()) {
        deliver(service, path, *known);
        return;
    }
    // While a lookup is pending, only the newest path is kept: three events from one application
    // before the reply lead to a single delivery, with the third path.
    const bool asking = m_waitingPath.contains(service);
    m_waitingPath.insert(service, path);
    if (asking)
        return;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID"));
    ask << service;
    const quint64 generation = m_generation;
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection(m_connectionName).asyncCall(ask, int(CallTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, service, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<uint> reply = *watcher;
        // A failed reply gives pid 0, which is not cached, so that application's next event asks
        // again; the waiting path is still delivered, with pid 0.
        const qint64 pid = reply.isValid() ? qint64(reply.value()) : 0;
        if (pid > 0)
            m_pidOfService.insert(service, pid);
        // take removes the entry, so a later event for an uncached service starts a new lookup
        // instead of waiting forever.
        const QString latest = m_waitingPath.take(service);
        if (!latest.isEmpty())
            deliver(service, latest, pid);
    });
}

void AtSpiSelectionEvents::deliver(const QString &service, const QString &path, qint64 pid)
{
    // Our own windows' text (the island's answer field) is never a selection to improve.
    if (pid == QCoreApplication::applicationPid())
        return;
    emit textSelectionChanged(AccessibleRef { service, path }, pid);
}
