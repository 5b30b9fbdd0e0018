#pragma once

// A stand-in desktop portal with the GlobalShortcuts interface (version 1), on a session-bus
// connection of its own: another client as far as the bus can tell. It answers as
// xdg-desktop-portal 1.16 does in front of KDE's backend: each call returns its Request object
// path at once and the answer follows as that object's Response signal; the session handle
// comes back as a string; the shortcuts given to CreateSession are registered there (unless
// `registersOnCreate` is off: then only BindShortcuts registers them). The desktop's trigger is
// the preferred one, written as a desktop shows it, until assign() changes it. Main thread.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QStringList>
#include <QTimer>

#include <utility>

class ShortcutsPortal : public QDBusVirtualObject
{
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString Interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    using Entries = QList<std::pair<QString, QVariantMap>>;

    struct Shortcut
    {
        QString description;
        QString preferredTrigger;
        QString trigger; // the desktop's, as it shows it
    };

    // Without `offersShortcuts` it is a portal whose desktop has no backend for the interface.
    explicit ShortcutsPortal(bool offersShortcuts = true)
        : m_offers(offersShortcuts)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()))
    {
        qDBusRegisterMetaType<std::pair<QString, QVariantMap>>();
        qDBusRegisterMetaType<Entries>();
        m_serving = m_bus.isConnected() && m_bus.registerVirtualObject(Path, this, QDBusConnection::SubPath)
            && m_bus.registerService(Service);
    }
    ~ShortcutsPortal() override
    {
        m_bus.unregisterService(Service);
        m_bus.unregisterObject(Path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(connectionName());
    }
    bool isServing() const { return m_serving; }

    bool registersOnCreate = true;
    uint createResponse = 0; // 1: the user refused the session
    // CreateSession's Response goes out before the call's reply, which is an error.
    bool failCreateAfterResponse = false;

    QStringList calls; // the GlobalShortcuts methods asked, in order
    QHash<QString, QString> firstCalls; // by sender: the first "interface.method" it asked
    QHash<QString, QString> registeredAppIds; // by sender
    QVariantMap createOptions; // without the shortcuts
    QMap<QString, Shortcut> shortcuts; // registered, by id
    QString session; // the last session's object path
    QStringList closed; // sessions the client closed
    // Answers what this one does not serve (another portal interface of the same desktop).
    QDBusVirtualObject *others = nullptr;

    // The user presses the shortcut `id`: Activated for `sessionPath` (the last session).
    void activate(const QString &id, const QString &sessionPath = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath.isEmpty() ? session : sessionPath)) << id
               << qulonglong(0) << QVariantMap();
        m_bus.send(signal);
    }
    // The user gives `id` another key in the desktop's settings.
    void assign(const QString &id, const QString &trigger)
    {
        shortcuts[id].trigger = trigger;
        QDBusMessage signal = QDBusMessage::createSignal(Path, Interface, QStringLiteral("ShortcutsChanged"));
        signal << QVariant::fromValue(QDBusObjectPath(session))
               << QVariant::fromValue(Entries { { id, entry(shortcuts[id]) } });
        m_bus.send(signal);
    }

    // "LOGO+SHIFT+i" as a desktop shows it: "Meta+Shift+I".
    static QString shown(const QString &trigger)
    {
        static const QMap<QString, QString> names { { "CTRL", "Ctrl" }, { "ALT", "Alt" },
            { "SHIFT", "Shift" }, { "LOGO", "Meta" } };
        QStringList parts = trigger.split('+');
        for (QString &part : parts)
            part = names.value(part, part.left(1).toUpper() + part.mid(1));
        return parts.join('+');
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QList<QVariant> args = message.arguments();
        if (!firstCalls.contains(message.service()))
            firstCalls.insert(message.service(), message.interface() + '.' + message.member());
        if (others && message.interface() != Interface
            && message.interface() != QLatin1String("org.freedesktop.host.portal.Registry")
            && !(message.interface() == QLatin1String("org.freedesktop.portal.Session")
                && message.path() == session))
            return others->handleMessage(message, connection);
        if (message.interface() == QLatin1String("org.freedesktop.host.portal.Registry")
            && message.member() == QLatin1String("Register") && m_offers) {
            registeredAppIds.insert(message.service(), args.value(0).toString());
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
            && message.member() == QLatin1String("Close")) {
            closed << message.path();
            connection.send(message.createReply());
            return true;
        }
        if (!m_offers || message.interface() != Interface) {
            connection.send(
                message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface")));
            return true;
        }
        calls << message.member();
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString request
            = Path + QStringLiteral("/request/") + sender + '/' + options.value("handle_token").toString();
        if (message.member() == QLatin1String("CreateSession")) {
            createOptions = options;
            createOptions.remove(QStringLiteral("shortcuts"));
            session = Path + QStringLiteral("/session/") + sender + '/'
                + options.value("session_handle_token").toString();
            if (registersOnCreate)
                add(options.value(QStringLiteral("shortcuts")));
            QVariantMap results { { QStringLiteral("session_handle"), session } };
            if (registersOnCreate)
                results.insert(QStringLiteral("shortcuts"), list());
            if (failCreateAfterResponse) {
                respond(request, createResponse, results);
                connection.send(
                    message.createErrorReply(QDBusError::Failed, QStringLiteral("Session failed")));
                return true;
            }
            answer(connection, message, request, createResponse, results);
        } else if (message.member() == QLatin1String("BindShortcuts")) {
            add(args.value(1));
            answer(connection, message, request, 0, { { QStringLiteral("shortcuts"), list() } });
        } else if (message.member() == QLatin1String("ListShortcuts")) {
            answer(connection, message, request, 0, { { QStringLiteral("shortcuts"), list() } });
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }

private:
    static QString connectionName() { return QStringLiteral("shortcuts-portal"); }
    static QVariantMap entry(const Shortcut &s)
    {
        return { { QStringLiteral("description"), s.description },
            { QStringLiteral("trigger_description"), s.trigger } };
    }
    QVariant list() const
    {
        Entries entries;
        for (auto it = shortcuts.cbegin(); it != shortcuts.cend(); ++it)
            entries.append({ it.key(), entry(it.value()) });
        return QVariant::fromValue(entries);
    }
    void add(const QVariant &value)
    {
        for (const auto &[id, properties] : qdbus_cast<Entries>(value)) {
            const QString preferred = properties.value(QStringLiteral("preferred_trigger")).toString();
            shortcuts.insert(id,
                { properties.value(QStringLiteral("description")).toString(), preferred, shown(preferred) });
        }
    }
    // The call returns its Request path; the Response follows, as from a portal.
    void answer(const QDBusConnection &connection, const QDBusMessage &call, const QString &request,
        uint response, const QVariantMap &results)
    {
        connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QTimer::singleShot(
            0, this, [this, request, response, results] { respond(request, response, results); });
    }
    void respond(const QString &request, uint response, const QVariantMap &results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), "Response");
        signal << response << results;
        m_bus.send(signal);
    }

    bool m_offers;
    QDBusConnection m_bus;
    bool m_serving = false;
};
