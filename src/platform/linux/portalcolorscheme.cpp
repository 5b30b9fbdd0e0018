/*
 * Follows the desktop's colour-scheme preference over D-Bus: the constructor subscribes to the
 * portal's SettingChanged signal, then asks for the current value with ReadOne, falling back once
 * to Read on error. Replies and signals both go through parse(), which unwraps variants and maps
 * the number to a Scheme, and then apply(), which emits schemeChanged only on a real change.
 */
#include "platform/linux/portalcolorscheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
} // namespace

PortalColorSchemeSource::PortalColorSchemeSource(QDBusConnection bus, QObject *parent)
    : ColorSchemeSource(parent)
    , m_bus(std::move(bus))
{
    // Without a connection nothing is subscribed or read, so the scheme keeps its initial value.
    if (!m_bus.isConnected())
        return;
    // Taking the whole message keeps the match independent of argument type registration.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QDBusMessage)));
    read(QStringLiteral("ReadOne"));
}

std::optional<ColorSchemeSource::Scheme> PortalColorSchemeSource::parse(const QVariant &value)
{
    QVariant v = value;
    // At most three variant layers are unwrapped; a value still wrapped after that fails the type
    // check below and yields nothing.
    for (int depth = 0; depth < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        v = v.value<QDBusVariant>().variant();
    if (v.userType() != QMetaType::UInt && v.userType() != QMetaType::Int)
        return std::nullopt;
    switch (v.toUInt()) {
    case 0:
        return Scheme::NoPreference;
    case 1:
        return Scheme::PreferDark;
    case 2:
        return Scheme::PreferLight;
    default:
        return std::nullopt;
    }
}

void PortalColorSchemeSource::read(const QString &method)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    msg << kNamespace << kKey;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, method](QDBusPendingCallWatcher *w) { onReply(w, method); });
}

void PortalColorSchemeSource::onReply(QDBusPendingCallWatcher *watcher, const QString &method)
{
    // Deleted later, not now, because this runs inside the watcher's own finished signal.
    watcher->deleteLater();
    QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
        // Portals older than version 2 only have Read.
        if (method == QLatin1String("ReadOne"))
            read(QStringLiteral("Read"));
        return;
    }
    if (auto s = parse(QVariant::fromValue(reply.value())))
        apply(*s);
}

void PortalColorSchemeSource::onSettingChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    // Changes to other keys, or signals with another argument count, are ignored.
    if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey)
        return;
    if (auto s = parse(args[2]))
        apply(*s);
}

void PortalColorSchemeSource::apply(Scheme scheme)
{
    // A repeated value, such as a reply and a signal carrying the same scheme, emits nothing.
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit schemeChanged();
}
