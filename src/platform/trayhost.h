#pragma once

#include <QObject>

// Whether the desktop shows tray icons: a panel's status-notifier watcher on the session bus,
// or an XEmbed system tray. availabilityChanged() follows a watcher that starts or stops later
// (a panel started after us at login, or restarted).
class TrayHost : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isAvailable() = 0;

signals:
    void availabilityChanged();
};
