/*
 * Exports the instance's D-Bus object and bus name, and answers calls on them only for callers
 * that run as the same Unix user. start registers the object at ObjectPath, with its slots and the
 * org.freedesktop.Application adaptor, and then claims ServiceName without queueing, undoing the
 * registration if the name is taken. Each incoming method marks its reply as delayed. whenOwnUser
 * then asks the bus daemon for the caller's uid and either sends AccessDenied or runs the accepted
 * step. answerOwnUser sends the reply that this step builds, through a copy of the connection.
 */
#include "platform/linux/dbusservicesentry.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

#include <unistd.h>

namespace {

// org.freedesktop.Application: what a second start of the application hands over.
class ApplicationAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // Parented to the entry, so it is exported with it and destroyed with it, which keeps m_entry
    // valid for the adaptor's lifetime.
    explicit ApplicationAdaptor(DBusServicesEntry *entry)
        : QDBusAbstractAdaptor(entry)
        , m_entry(entry)
    {
    }

public slots:
    void Activate(const QVariantMap &, const QDBusMessage &message)
    {
        QPointer<DBusServicesEntry> entry(m_entry);
        m_entry->answerOwnUser(message, [entry, message] {
            if (entry)
                emit entry->activationRequested();
            return message.createReply();
        });
    }

    void Open(const QStringList &uris, const QVariantMap &, const QDBusMessage &message)
    {
        QPointer<DBusServicesEntry> entry(m_entry);
        m_entry->answerOwnUser(message, [entry, message, uris] {
            if (entry)
                emit entry->openRequested(uris);
            return message.createReply();
        });
    }

    // We offer no actions.
    void ActivateAction(
        const QString &, const QVariantList &, const QVariantMap &, const QDBusMessage &message)
    {
        // Refusal also waits for the uid check, so callers of another user get AccessDenied rather
        // than NotSupported.
        m_entry->answerOwnUser(message, [message] {
            return message.createErrorReply(
                QDBusError::NotSupported, QStringLiteral("Corvelle has no actions"));
        });
    }

private:
    DBusServicesEntry *m_entry;
};

} // namespace

DBusServicesEntry::DBusServicesEntry(QDBusConnection bus, QObject *parent)
    : ServicesEntry(parent)
    , m_bus(bus)
{
    new ApplicationAdaptor(this);
}

DBusServicesEntry::~DBusServicesEntry()
{
    // Unregisters only what a successful start registered.
    if (m_started)
        m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
}

bool DBusServicesEntry::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected())
        return false;
    // The object is registered before the name, so a caller that sees the name already finds the
    // object.
    if (!m_bus.registerObject(QString::fromLatin1(ObjectPath), this,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors))
        return false;
    // DontQueueService makes the request fail at once if another instance owns the name;
    // DontAllowReplacement keeps later claimants from taking it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
        = m_bus.interface()->registerService(QString::fromLatin1(ServiceName),
            QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
        return false;
    }
    m_started = true;
    return true;
}

void DBusServicesEntry::answerOwnUser(const QDBusMessage &message, std::function<QDBusMessage()> accept)
{
    const QDBusConnection bus = m_bus;
    whenOwnUser(message, [bus, accept] { QDBusConnection(bus).send(accept()); });
}

void DBusServicesEntry::whenOwnUser(const QDBusMessage &message, std::function<void()> accepted)
{
    // With a delayed reply, the slot's return value is not sent; the real answer or error is sent
    // later from the watcher's handler.
    message.setDelayedReply(true);
    // Only programs of our own user may hand us anything (and through us, write into their
    // windows or sign in).
    QDBusMessage query = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixUser"));
    query << message.service();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(query, 5000), this);
    const QDBusConnection bus = m_bus;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [bus, message, accepted, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> uid = *watcher;
        // A failed uid lookup is refused in the same way as another user's uid.
        if (uid.isError() || uid.value() != uint(::getuid())) {
            QDBusConnection(bus).send(message.createErrorReply(
                QDBusError::AccessDenied, QStringLiteral("Only the user running Corvelle may use it")));
            return;
        }
        accepted();
    });
}

QString DBusServicesEntry::ImprovePrompt(const QString &text, const QDBusMessage &message)
{
    QPointer<DBusServicesEntry> self(this);
    answerOwnUser(message, [self, message, text] {
        // The reply carries dispatch's string; the calling side reads an empty string as accepted
        // and any other text as the reason for declining.
        return message.createReply(self ? self->dispatch(text) : QStringLiteral("Corvelle is not ready"));
    });
    return {};
}

QString DBusServicesEntry::ImproveSelection(const QDBusMessage &message)
{
    // A slot that takes only the message is offered every call of its name, whatever its
    // arguments: refuse those with any, as the bus refuses a wrong signature for the others.
    if (!message.signature().isEmpty()) {
        // Marked delayed so that Qt sends only this error and not a reply of its own.
        message.setDelayedReply(true);
        m_bus.send(message.createErrorReply(QDBusError::UnknownMethod,
            QStringLiteral("No such method '%1' in interface '%2' at object path '%3' (signature '%4')")
                .arg(message.member(), message.interface(), message.path(), message.signature())));
        return {};
    }
    QPointer<DBusServicesEntry> self(this);
    const QDBusConnection bus = m_bus;
    whenOwnUser(message, [self, bus, message] {
        if (self)
            self->answerSelection(message);
        else
            QDBusConnection(bus).send(message.createReply(QStringLiteral("Corvelle is not ready")));
    });
    return {};
}

QCoro::Task<> DBusServicesEntry::answerSelection(QDBusMessage message)
{
    QPointer<DBusServicesEntry> self(this);
    const QDBusConnection bus = m_bus;
    // The caller is told what happened: the read ends before the answer goes.
    const QString reason = co_await dispatchSelection();
    // self is checked after the await, because the entry may be destroyed while dispatchSelection
    // is pending; the caller then gets the not-ready text instead.
    QDBusConnection(bus).send(message.createReply(self ? reason : QStringLiteral("Corvelle is not ready")));
}

#include "dbusservicesentry.moc"
