#pragma once

// A stand-in desktop portal with the RemoteDesktop interface: each call returns its Request
// object path at once and the answer follows as that object's Response signal, as from
// xdg-desktop-portal. Start "asks the user" (counted in `questions`) unless SelectDevices brought
// the restore token it handed out last (version 2 only); the user's answer is `consent`. It
// records the keys it is sent, and hands each to `onKey` (a road test forwards them to the
// compositor). Standalone it serves the portal's bus name on a connection of its own; beside
// a ShortcutsPortal (which owns the name then) that one hands it the calls it does not know.
// Main thread.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class RemoteDesktopPortal : public QDBusVirtualObject
{
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString Interface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

    enum class Consent { Given, Refused, Unanswered, KeyboardLeftOut };

    struct Options
    {
        bool standalone = true; // false: beside a ShortcutsPortal that forwards to handleMessage()
        bool offered = true; // false: a portal whose desktop has no RemoteDesktop backend
        uint deviceTypes = 7; // keyboard, pointer, touch
        uint version = 2;
    };

    explicit RemoteDesktopPortal(Options options)
        : m_options(options)
    {
        if (!m_options.standalone)
            return;
        m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName()));
        m_serving = m_bus->isConnected() && m_bus->registerVirtualObject(Path, this, QDBusConnection::SubPath)
            && m_bus->registerService(Service);
    }
    RemoteDesktopPortal()
        : RemoteDesktopPortal(Options {})
    {
    }
    ~RemoteDesktopPortal() override
    {
        if (!m_bus)
            return;
        m_bus->unregisterService(Service);
        m_bus->unregisterObject(Path, QDBusConnection::UnregisterTree);
        m_bus.reset();
        QDBusConnection::disconnectFromBus(connectionName());
    }
    bool isServing() const { return m_serving; }

    Consent consent = Consent::Given;
    std::function<void(quint32 keysym, bool pressed)> onKey;

    QStringList calls; // RemoteDesktop methods, in order (keys not included)
    QVariantMap selectOptions; // the last SelectDevices', without its handle token
    int questions = 0; // Starts that asked the user
    QStringList keys; // "Control_L+", "v+", "v-", "Control_L-"
    QString refusedKey; // e.g. "v+": answered with an error, not recorded
    QString unansweredKey; // recorded, never answered
    QStringList issuedTokens;
    QStringList closedSessions;
    QStringList closedRequests;
    QString session; // the last session's path
    QString pendingStart; // the Request of a Start the user has not answered

    // The user ends the session in the desktop (its indicator's "Stop").
    void endSession()
    {
        m_connection->send(QDBusMessage::createSignal(
            session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed")));
        m_started.remove(session);
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        m_connection = connection;
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")
            && message.member() == QLatin1String("GetAll") && m_options.offered
            && args.value(0).toString() == Interface) {
            const QVariantMap properties { { QStringLiteral("AvailableDeviceTypes"), m_options.deviceTypes },
                { QStringLiteral("version"), m_options.version } };
            connection.send(message.createReply(QVariant::fromValue(properties)));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
            && message.member() == QLatin1String("Close")) {
            closedSessions << message.path();
            m_started.remove(message.path());
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Request")
            && message.member() == QLatin1String("Close")) {
            closedRequests << message.path();
            connection.send(message.createReply());
            return true;
        }
        if (!m_options.offered || message.interface() != Interface) {
            connection.send(
                message.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("No such interface")));
            return true;
        }
        if (message.member() == QLatin1String("NotifyKeyboardKeysym")) {
            if (!m_started.contains(pathOf(args.value(0)))) {
                connection.send(
                    message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("Not started")));
                return true;
            }
            const quint32 keysym = args.value(2).toUInt();
            const bool pressed = args.value(3).toUInt() == 1;
            const QString key = name(keysym) + (pressed ? '+' : '-');
            if (key == refusedKey) {
                connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("Refused")));
                return true;
            }
            keys << key;
            if (onKey)
                onKey(keysym, pressed);
            if (key != unansweredKey)
                connection.send(message.createReply());
            return true;
        }
        calls << message.member();
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString request
            = Path + QStringLiteral("/request/") + sender + '/' + options.value("handle_token").toString();
        if (message.member() == QLatin1String("CreateSession")) {
            session = Path + QStringLiteral("/session/") + sender + '/'
                + options.value("session_handle_token").toString();
            answer(connection, message, request, 0,
                { { QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session)) } });
        } else if (message.member() == QLatin1String("SelectDevices")) {
            options.remove(QStringLiteral("handle_token"));
            selectOptions = options;
            answer(connection, message, request, 0, {});
        } else if (message.member() == QLatin1String("Start")) {
            const QString token = selectOptions.value(QStringLiteral("restore_token")).toString();
            const bool restored = m_options.version >= 2 && !token.isEmpty() && !issuedTokens.isEmpty()
                && token == issuedTokens.last();
            const Consent given = restored ? Consent::Given : consent;
            if (!restored)
                ++questions;
            if (given == Consent::Unanswered) {
                pendingStart = request;
                connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
                return true;
            }
            QVariantMap results;
            if (given == Consent::Given || given == Consent::KeyboardLeftOut) {
                const uint devices = given == Consent::Given ? 1u : 2u;
                results.insert(QStringLiteral("devices"), devices);
                if (devices & 1)
                    m_started.insert(pathOf(args.value(0)));
                if (m_options.version >= 2
                    && selectOptions.value(QStringLiteral("persist_mode")).toUInt() == 2) {
                    issuedTokens << QStringLiteral("restore-%1").arg(issuedTokens.size() + 1);
                    results.insert(QStringLiteral("restore_token"), issuedTokens.last());
                }
            }
            answer(connection, message, request, given == Consent::Refused ? 1 : 0, results);
        } else {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
        }
        return true;
    }

    static QString name(quint32 keysym)
    {
        static const QHash<quint32, QString> names { { 0xffe3, "Control_L" }, { 0x76, "v" }, { 0x63, "c" },
            { 0x61, "a" } };
        return names.value(keysym, QString::number(keysym, 16));
    }

private:
    static QString connectionName() { return QStringLiteral("remote-desktop-portal"); }
    static QString pathOf(const QVariant &value) { return value.value<QDBusObjectPath>().path(); }

    // The call returns its Request path; the Response follows, as from a portal.
    void answer(const QDBusConnection &connection, const QDBusMessage &call, const QString &request,
        uint response, const QVariantMap &results)
    {
        connection.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusConnection bus = connection;
        QTimer::singleShot(0, this, [bus, request, response, results]() mutable {
            QDBusMessage signal = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            signal << response << results;
            bus.send(signal);
        });
    }

    Options m_options;
    std::unique_ptr<QDBusConnection> m_bus;
    std::optional<QDBusConnection> m_connection; // the one the calls came on
    bool m_serving = false;
    QSet<QString> m_started; // sessions that may send keys
};
