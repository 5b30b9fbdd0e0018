#pragma once

// A desktop panel's StatusNotifierWatcher, as far as Qt's tray icon asks of it: registered on
// the test's session bus before the application starts, it makes Qt speak StatusNotifierItem
// and records the item that registers. Like the panel, it calls the item and clicks its menu.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDebug>
#include <QObject>
#include <QStringList>

class SniWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Takes the watcher's name and object on the session bus.
    bool publish()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                       | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    QStringList items() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // The last item's bus name (empty until one registers) and object path.
    QString itemService;
    QString itemPath = QStringLiteral("/StatusNotifierItem");

    struct MenuEntry
    {
        int id = 0;
        QString label;
    };

    QDBusMessage callItem(const QString &interface, const QString &method, const QVariantList &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(itemService, itemPath, interface, method);
        call.setArguments(args);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, kCallCeilingMs);
    }
    // A left click on the icon.
    bool activate()
    {
        return callItem(QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"), { 20, 10 })
                   .type()
            == QDBusMessage::ReplyMessage;
    }
    // The item's menu object; empty, with the reason said, when the item does not answer.
    QString menuPath()
    {
        const QDBusMessage reply = callItem(QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu") });
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qWarning().noquote() << "the tray item's Menu property:" << reply.errorName()
                                 << reply.errorMessage();
            return {};
        }
        return qvariant_cast<QDBusObjectPath>(
            qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant())
            .path();
    }
    QList<MenuEntry> menu() { return menu(menuPath()); }
    // Clicks the menu entry labelled `label` (mnemonic marks ignored).
    bool clickMenu(const QString &label)
    {
        // Read once: a second read that the busy application answers late would lose the path.
        const QString path = menuPath();
        for (const MenuEntry &entry : menu(path)) {
            if (QString(entry.label).remove(QLatin1Char('_')) != label)
                continue;
            QDBusMessage call = QDBusMessage::createMethodCall(
                itemService, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
            call << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
            return QDBusConnection::sessionBus().call(call, QDBus::Block, kCallCeilingMs).type()
                == QDBusMessage::ReplyMessage;
        }
        return false;
    }

public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        itemService = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        if (service.startsWith(QLatin1Char('/')))
            itemPath = service;
        m_items << itemService;
        emit StatusNotifierItemRegistered(itemService);
    }
    void RegisterStatusNotifierHost(const QString &) { }

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    // An application starting on a busy machine answers its bus seconds late.
    static constexpr int kCallCeilingMs = 60000;

    QList<MenuEntry> menu(const QString &path)
    {
        QList<MenuEntry> entries;
        if (path.isEmpty())
            return entries;
        QDBusMessage call = QDBusMessage::createMethodCall(
            itemService, path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kCallCeilingMs);
        if (reply.arguments().size() == 2)
            readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries);
        else
            qWarning().noquote() << "the tray item's menu layout:" << reply.errorName()
                                 << reply.errorMessage();
        return entries;
    }

    static void readLayout(const QDBusArgument &arg, QList<MenuEntry> &out)
    {
        int id = 0;
        QVariantMap properties;
        arg.beginStructure();
        arg >> id >> properties;
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusVariant child;
            arg >> child;
            readLayout(qvariant_cast<QDBusArgument>(child.variant()), out);
        }
        arg.endArray();
        arg.endStructure();
        out << MenuEntry { id, properties.value(QStringLiteral("label")).toString() };
    }

    QStringList m_items;
};
