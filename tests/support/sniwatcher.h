#pragma once

// A desktop panel's StatusNotifierWatcher, as far as Qt's tray icon asks of it: registered on
// the test's session bus before the application starts, it makes Qt speak StatusNotifierItem
// and records the item that registers.

#include <QDBusConnection>
#include <QDBusMessage>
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
    QStringList m_items;
};
