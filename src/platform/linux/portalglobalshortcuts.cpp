#include "platform/linux/portalglobalshortcuts.h"

#include "log/console.h"
#include "platform/linux/xgrabshortcuts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <X11/Xlib.h>

#include <algorithm>
#include <utility>

constexpr LogTag portalGlobalShortcutsLog { "PortalGlobalShortcuts", lcPlatform };

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// a(sa{sv}): a shortcut id with its properties.
using ShortcutList = QList<std::pair<QString, QVariantMap>>;

// Request and session paths are per bus connection, so per process is unique enough.
int g_requests = 0;
int g_sessions = 0;

// The same token every start: KDE's backend names the desktop's group of our shortcuts after
// it (an application outside a sandbox has no id there), and finds the user's keys in it again.
QString nextSessionToken()
{
    return ++g_sessions == 1 ? QStringLiteral("corvelle") : QStringLiteral("corvelle%1").arg(g_sessions);
}

// The desktop's trigger texts by shortcut id, from a(sa{sv}).
QHash<QString, QString> triggersFrom(const QVariant &value)
{
    QHash<QString, QString> triggers;
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return triggers;
    const QDBusArgument arg = value.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a(sa{sv})"))
        return triggers;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString id;
        QVariantMap properties;
        arg.beginStructure();
        arg >> id >> properties;
        arg.endStructure();
        triggers.insert(id, properties.value(QStringLiteral("trigger_description")).toString());
    }
    arg.endArray();
    return triggers;
}

// An object path sent as "o" (the documented type) or as "s" (xdg-desktop-portal 1.16).
QString pathFrom(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(GlobalShortcuts &fallback, QDBusConnection bus, QObject *parent)
    : GlobalShortcuts(parent)
    , m_fallback(fallback)
    , m_bus(std::move(bus))
{
    qDBusRegisterMetaType<std::pair<QString, QVariantMap>>();
    qDBusRegisterMetaType<ShortcutList>();
    connect(&m_fallback, &GlobalShortcuts::activated, this, [this](const QString &name) {
        if (m_state != State::Open)
            emit activated(name);
    });
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    if (m_state == State::Open)
        m_bus.send(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
}

ShortcutStatus PortalGlobalShortcuts::bind(const QString &name, QKeyCombination keys)
{
    m_wanted.insert(name, keys);
    if (m_state == State::Open)
        return ShortcutStatus::Registered; // the desktop's keys now
    if (m_state == State::Idle && m_bus.isConnected()) {
        m_state = State::Asking;
        // After the caller's other bind()s: one session carries them all.
        QMetaObject::invokeMethod(this, &PortalGlobalShortcuts::open, Qt::QueuedConnection);
    }
    return m_fallback.bind(name, keys);
}

void PortalGlobalShortcuts::unbind(const QString &name)
{
    m_wanted.remove(name);
    m_fallback.unbind(name);
}

std::optional<QKeyCombination> PortalGlobalShortcuts::resolve(QKeyCombination typed) const
{
    return m_fallback.resolve(typed);
}

void PortalGlobalShortcuts::describe(const QString &name, const QString &description)
{
    m_descriptions.insert(name, description);
}

QString PortalGlobalShortcuts::desktopTrigger(const QString &name) const
{
    return m_state == State::Open ? m_triggers.value(name) : QString();
}

QString PortalGlobalShortcuts::trigger(QKeyCombination keys)
{
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    const unsigned long sym = XGrabShortcuts::keysymFor(keys.key(), mods & Qt::KeypadModifier);
    const char *name = sym ? XKeysymToString(sym) : nullptr;
    if (!name)
        return {};
    // In the order we show them ("Super+Ctrl+Alt+Shift").
    QStringList parts;
    if (mods & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    if (mods & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (mods & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (mods & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    parts << QString::fromLatin1(name);
    return parts.join(QLatin1Char('+'));
}

void PortalGlobalShortcuts::registerApplication(QDBusConnection bus, const QString &appId)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"));
    call << appId << QVariantMap();
    bus.send(call);
}

QVariant PortalGlobalShortcuts::shortcutList() const
{
    QStringList names = m_wanted.keys();
    std::sort(names.begin(), names.end());
    ShortcutList list;
    for (const QString &name : std::as_const(names)) {
        // A desktop drops a shortcut that has no description.
        QVariantMap properties { { QStringLiteral("description"), m_descriptions.value(name, name) } };
        const QString preferred = trigger(m_wanted.value(name));
        if (!preferred.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), preferred);
        list.append({ name, properties });
    }
    return QVariant::fromValue(list);
}

void PortalGlobalShortcuts::open()
{
    if (m_wanted.isEmpty()) {
        m_state = State::Idle;
        return;
    }
    m_bus.connect(
        kService, kPath, kInterface, QStringLiteral("Activated"), this, SLOT(onActivated(QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
        SLOT(onShortcutsChanged(QDBusMessage)));
    // The shortcuts go along here too: KDE's 5.27 backend registers only those given to
    // CreateSession (its BindShortcuts just opens the desktop's settings).
    const QVariantMap options { { QStringLiteral("session_handle_token"), nextSessionToken() },
        { QStringLiteral("shortcuts"), shortcutList() } };
    request(Step::CreateSession, QStringLiteral("CreateSession"), { options });
}

void PortalGlobalShortcuts::request(Step step, const QString &method, QList<QVariant> arguments)
{
    // The last argument is the options map; its handle token names the Request object.
    const QString token = QStringLiteral("corvelle%1").arg(++g_requests);
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString predicted = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Listening before the call: the answer may come before the call's reply is read.
    listen(predicted, step);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, step, predicted](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *w;
            if (reply.isError()) {
                forget(predicted);
                // The Response may have come first and opened the session: the call failed
                // all the same, so the grabs take the keys back.
                const QString reason = reply.error().name() + QStringLiteral(": ") + reply.error().message();
                if (step == Step::CreateSession && m_state == State::Open)
                    fallBack(reason);
                else if (step == Step::CreateSession)
                    unavailable(reason);
                return;
            }
            // A portal may pick another path (older ones did, or on a clash): follow it.
            const QString handle = reply.value().path();
            if (handle != predicted && m_pending.contains(predicted)) {
                forget(predicted);
                listen(handle, step);
            }
        });
}

void PortalGlobalShortcuts::listen(const QString &requestPath, Step step)
{
    m_pending.insert(requestPath, step);
    m_bus.connect(
        kService, requestPath, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalGlobalShortcuts::forget(const QString &requestPath)
{
    m_pending.remove(requestPath);
    m_bus.disconnect(
        kService, requestPath, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalGlobalShortcuts::onResponse(const QDBusMessage &message)
{
    const auto it = m_pending.constFind(message.path());
    if (it == m_pending.cend())
        return;
    const Step step = *it;
    forget(message.path());
    const QList<QVariant> args = message.arguments();
    // 0 success, 1 cancelled by the user, 2 ended otherwise.
    const uint response = args.size() == 2 ? args[0].toUInt() : 2;
    const QVariantMap results = args.size() == 2 ? qdbus_cast<QVariantMap>(args[1]) : QVariantMap();
    switch (step) {
    case Step::CreateSession:
        created(response, results);
        break;
    case Step::BindShortcuts:
        // Whatever the user chose in the desktop's dialog, the list says what holds now.
        request(Step::ListShortcuts, QStringLiteral("ListShortcuts"),
            { QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap() });
        break;
    case Step::ListShortcuts:
        listed(response, results);
        break;
    }
}

void PortalGlobalShortcuts::created(uint response, const QVariantMap &results)
{
    const QString session
        = response == 0 ? pathFrom(results.value(QStringLiteral("session_handle"))) : QString();
    if (session.isEmpty()) {
        unavailable(response == 1 ? QStringLiteral("refused")
                                  : QStringLiteral("no session (answer %1)").arg(response));
        return;
    }
    m_session = session;
    m_offered = QSet<QString>(m_wanted.keyBegin(), m_wanted.keyEnd());
    for (const QString &name : std::as_const(m_offered))
        m_fallback.unbind(name);
    m_state = State::Open;
    emit assignmentChanged();
    // A desktop that took the shortcuts with the session needs no BindShortcuts, which may put
    // a dialog in front of the user at every start.
    const QHash<QString, QString> registered = triggersFrom(results.value(QStringLiteral("shortcuts")));
    const bool all = std::all_of(
        m_offered.cbegin(), m_offered.cend(), [&](const QString &name) { return registered.contains(name); });
    const QVariant path = QVariant::fromValue(QDBusObjectPath(m_session));
    if (all)
        request(Step::ListShortcuts, QStringLiteral("ListShortcuts"), { path, QVariantMap() });
    else
        request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
            { path, shortcutList(), QString(), QVariantMap() });
}

void PortalGlobalShortcuts::unavailable(const QString &reason)
{
    m_state = State::Unavailable; // the fallback keeps its grabs
    portalGlobalShortcutsLog.warning(QStringLiteral("The desktop's shortcuts portal is not available (")
        + reason + QStringLiteral("): the shortcuts reach XWayland windows only"));
}

void PortalGlobalShortcuts::fallBack(const QString &reason)
{
    for (const QString &path : m_pending.keys())
        forget(path);
    m_bus.send(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
    m_session.clear();
    m_triggers.clear();
    for (const QString &name : std::as_const(m_offered)) {
        if (m_wanted.contains(name))
            m_fallback.bind(name, m_wanted.value(name));
    }
    m_offered.clear();
    unavailable(reason);
    emit assignmentChanged();
}

void PortalGlobalShortcuts::listed(uint response, const QVariantMap &results)
{
    if (response != 0)
        return;
    m_triggers = triggersFrom(results.value(QStringLiteral("shortcuts")));
    emit assignmentChanged();
}

void PortalGlobalShortcuts::onActivated(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (m_state != State::Open || args.size() < 2 || pathFrom(args[0]) != m_session)
        return;
    const QString name = args[1].toString();
    if (m_offered.contains(name) && m_wanted.contains(name))
        emit activated(name);
}

void PortalGlobalShortcuts::onShortcutsChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (m_state != State::Open || args.size() != 2 || pathFrom(args[0]) != m_session)
        return;
    // Only the shortcuts named here changed.
    const QHash<QString, QString> changed = triggersFrom(args[1]);
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        m_triggers.insert(it.key(), it.value());
    emit assignmentChanged();
}
