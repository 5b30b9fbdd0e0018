#pragma once

#include "platform/colorschemesource.h"

#include <QDBusConnection>
#include <QVariant>

#include <optional>

class QDBusPendingCallWatcher;
class QDBusMessage;

// Reads "org.freedesktop.appearance" "color-scheme" from the desktop portal and follows its
// SettingChanged signal. Every call is asynchronous, so start-up never waits for a portal that
// is slow or missing; until an answer arrives the scheme is Unknown.
class PortalColorSchemeSource : public ColorSchemeSource
{
    Q_OBJECT
public:
    explicit PortalColorSchemeSource(
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    Scheme scheme() const override { return m_scheme; }

    // The portal's value (uint 0 no preference, 1 dark, 2 light), possibly wrapped in variants
    // (the older Read method nests one more level). Anything else is not understood.
    static std::optional<Scheme> parse(const QVariant &value);

private slots:
    void onSettingChanged(const QDBusMessage &message);

private:
    void read(const QString &method);
    void onReply(QDBusPendingCallWatcher *watcher, const QString &method);
    void apply(Scheme scheme);

    QDBusConnection m_bus;
    Scheme m_scheme = Scheme::Unknown;
};
