/*
 * Lists the showing elements of one process as the accessibility bus reports them, and finds and
 * formats them for tests. Reader opens a private connection to the accessibility bus on first use,
 * at the address the session bus's org.a11y.Bus gives. It then finds the process's bus service by
 * comparing the PID of each registry child with the one asked for. From that service it walks
 * every top-level window's subtree, recording name, role, screen extents and the enclosing
 * window's name. find() filters that list and describe() turns it into text.
 */
#pragma once

// What a screen reader sees of another process on the test's desktop: its showing accessible
// elements (name, role, screen rectangle) read over the accessibility bus. A test finds a control
// by its accessible name here and presses it with real input, so it clicks where the control is
// drawn instead of at a remembered offset.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QRect>

#include <optional>

namespace screenreader {

// One accessible object: the bus name that owns it and its object path. The operators below
// marshal it as a (so) structure, so GetChildren replies can be cast to QList<Ref>.
struct Ref
{
    QString service;
    QDBusObjectPath path;
};

inline QDBusArgument &operator<<(QDBusArgument &arg, const Ref &ref)
{
    arg.beginStructure();
    arg << ref.service << ref.path;
    arg.endStructure();
    return arg;
}

inline const QDBusArgument &operator>>(const QDBusArgument &arg, Ref &ref)
{
    arg.beginStructure();
    arg >> ref.service >> ref.path;
    arg.endStructure();
    return arg;
}

// AT-SPI role numbers the tests ask for.
enum Role : uint {
    CheckBox = 7,
    Frame = 23,
    Label = 29,
    ListItem = 32,
    MenuItem = 35,
    PageTab = 37,
    PasswordText = 40,
    PushButton = 43,
    Text = 61,
    Window = 69,
    Entry = 79,
    Static = 116,
};

struct Element
{
    QString name;
    uint role = 0;
    QRect rect; // screen coordinates
    QString window; // name of the top-level window it is in
};

} // namespace screenreader

// Q_DECLARE_METATYPE must be used at global scope, which is why the namespace is closed around it;
// it lets QVariant and qdbus_cast carry Ref.
Q_DECLARE_METATYPE(screenreader::Ref)

namespace screenreader {

class Reader
{
public:
    Reader()
    {
        // Registering here, before any reply is read, lets every later qdbus_cast to Ref or
        // QList<Ref> work.
        qDBusRegisterMetaType<Ref>();
        qDBusRegisterMetaType<QList<Ref>>();
    }
    ~Reader()
    {
        // Only a connection that was actually opened is closed.
        if (m_connected)
            QDBusConnection::disconnectFromBus(kConnection);
    }

    // The showing elements of the process `pid`, in tree order; empty when it is not on the bus.
    QList<Element> elements(qint64 pid)
    {
        QList<Element> out;
        if (!connect())
            return out;
        const std::optional<QString> service = serviceOf(pid);
        if (!service)
            return out;
        // The application's own root object; its children are its top-level windows, each walked
        // with a null window name so that it takes its own name.
        const QDBusObjectPath root(QStringLiteral("/org/a11y/atspi/accessible/root"));
        for (const Ref &window : children({ *service, root }))
            walk(window, {}, out, 0);
        return out;
    }

    // The first showing element named `name` (optionally of one of `roles`) in a window whose
    // name contains `window` (any window when empty).
    std::optional<Element> find(
        qint64 pid, const QString &name, QList<uint> roles = {}, const QString &window = {})
    {
        for (const Element &e : elements(pid)) {
            // Elements with an empty rectangle (zero width or height) are passed over even when
            // the name matches, so a match always has an area to click.
            if (e.name == name && (roles.isEmpty() || roles.contains(e.role))
                && (window.isEmpty() || e.window.contains(window)) && !e.rect.isEmpty())
                return e;
        }
        return std::nullopt;
    }

    // One line per element, for a failure message.
    static QString describe(const QList<Element> &elements)
    {
        QStringList lines;
        for (const Element &e : elements)
            lines << QStringLiteral("%1 [%2] %3,%4 %5x%6 in \"%7\"")
                         .arg(e.name)
                         .arg(e.role)
                         .arg(e.rect.x())
                         .arg(e.rect.y())
                         .arg(e.rect.width())
                         .arg(e.rect.height())
                         .arg(e.window);
        return lines.join(QLatin1Char('\n'));
    }

private:
    static constexpr const char *kConnection = "screenreader";
    // Bit positions in the AT-SPI state set; an element is listed only when both are set, and when
    // either is clear its whole subtree is skipped too.
    static constexpr int kShowing = 25;
    static constexpr int kVisible = 30;

    bool connect()
    {
        if (m_connected)
            return true;
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        // Blocks for at most 3 seconds. On failure m_connected stays false, so the next elements()
        // call tries again.
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (!address.isValid())
            return false;
        // The named connection stays apart from the session bus; bus() looks it up by the same
        // name.
        m_connected
            = QDBusConnection::connectToBus(address.value(), QString::fromLatin1(kConnection)).isConnected();
        return m_connected;
    }
    QDBusConnection bus() const { return QDBusConnection(QString::fromLatin1(kConnection)); }

    QDBusMessage call(
        const Ref &ref, const QString &interface, const QString &method, const QVariantList &args = {})
    {
        QDBusMessage message
            = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
        message.setArguments(args);
        // Each call waits at most 2 seconds. An error or timeout reply has no usable arguments,
        // and the callers then fall back to empty or zero values.
        return bus().call(message, QDBus::Block, 2000);
    }

    std::optional<QString> serviceOf(qint64 pid)
    {
        const Ref registry { QStringLiteral("org.a11y.atspi.Registry"),
            QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root")) };
        // Each registry child is one application's bus service. Its owner's PID, as the
        // accessibility bus daemon reports it, is compared with pid, and the first match wins.
        for (const Ref &app : children(registry)) {
            const QDBusReply<uint> owner = bus().interface()->servicePid(app.service);
            if (owner.isValid() && qint64(owner.value()) == pid)
                return app.service;
        }
        return std::nullopt;
    }

    QList<Ref> children(const Ref &ref)
    {
        const QDBusMessage reply
            = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qdbus_cast<QList<Ref>>(reply.arguments().constFirst());
    }

    quint64 states(const Ref &ref)
    {
        const QDBusMessage reply
            = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return 0;
        const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
        // The state set comes as two 32-bit words, low word first. For example, {0x42000000} has
        // bits 25 and 30 set: showing and visible.
        return (words.size() > 0 ? quint64(words[0]) : 0) | (words.size() > 1 ? quint64(words[1]) << 32 : 0);
    }

    void walk(const Ref &ref, const QString &window, QList<Element> &out, int depth)
    {
        // Recursion stops below depth 40, which bounds the walk on very deep trees.
        if (depth > 40)
            return;
        const quint64 bits = states(ref);
        if (!(bits & (quint64(1) << kShowing)) || !(bits & (quint64(1) << kVisible)))
            return;
        Element e;
        const QDBusMessage name = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name") });
        if (!name.arguments().isEmpty())
            e.name = qvariant_cast<QDBusVariant>(name.arguments().constFirst()).variant().toString();
        const QDBusMessage role
            = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        if (!role.arguments().isEmpty())
            e.role = role.arguments().constFirst().toUInt();
        const QDBusMessage extents
            = call(ref, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), { 0u });
        if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()
            && extents.arguments().constFirst().canConvert<QDBusArgument>()) {
            const QDBusArgument arg = qvariant_cast<QDBusArgument>(extents.arguments().constFirst());
            int x = 0, y = 0, w = 0, h = 0;
            arg.beginStructure();
            // The extents arrive as an (iiii) structure: x, y, width, height.
            arg >> x >> y >> w >> h;
            arg.endStructure();
            e.rect = QRect(x, y, w, h);
        }
        // The top-level call passes a null window, so a window element names itself and every
        // descendant inherits that name.
        e.window = window.isNull() ? e.name : window;
        out << e;
        // Each element is appended before its children, giving the tree order that elements()
        // promises.
        for (const Ref &child : children(ref))
            walk(child, e.window, out, depth + 1);
    }

    bool m_connected = false;
};

} // namespace screenreader
