#include "platform/wayland/portalremotedesktop.h"

#include "log/console.h"
#include "platform/clock.h"
#include "platform/securestorage.h"
#include "platform/wakeup.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QPointer>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

constexpr LogTag portalRemoteDesktopLog { "PortalRemoteDesktop", lcPlatform };

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint Keyboard = 1; // the device type bit
constexpr uint PersistUntilRevoked = 2;

// Request and session paths are per bus connection, so per process is unique enough.
int g_tokens = 0;

QString nextToken()
{
    return QStringLiteral("corvellerd%1").arg(++g_tokens);
}

// An object path sent as "o" (the documented type) or as "s" (older portals).
QString pathFrom(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.userType() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

struct PortalRemoteDesktop::Pending
{
    Wakeup &wakeup;
    std::optional<Answer> answer;
};

PortalRemoteDesktop::PortalRemoteDesktop(
    SecureStorage *storage, Clock &clock, QDBusConnection bus, QObject *parent)
    : TypingConsent(parent)
    , m_storage(storage)
    , m_clock(clock)
    , m_bus(std::move(bus))
{
}

PortalRemoteDesktop::~PortalRemoteDesktop()
{
    releaseHeld();
    closeSession();
}

void PortalRemoteDesktop::setAsking(bool asking)
{
    if (asking == m_asking)
        return;
    m_asking = asking;
    emit askingChanged();
}

QCoro::Task<PortalRemoteDesktop::Opening> PortalRemoteDesktop::open()
{
    QPointer<PortalRemoteDesktop> self(this);
    while (m_state == State::Starting) {
        Wakeup wakeup { this };
        connect(this, &PortalRemoteDesktop::settled, &wakeup, &Wakeup::fire);
        co_await wakeup;
        if (!self)
            co_return Opening::Failed;
    }
    if (m_state == State::Started)
        co_return Opening::WasOpen;
    if (m_state != State::Idle || !m_bus.isConnected())
        co_return Opening::Failed;
    m_state = State::Starting;
    const State reached = co_await startSession();
    if (!self)
        co_return Opening::Failed;
    m_state = reached;
    emit settled();
    co_return reached == State::Started ? Opening::Opened : Opening::Failed;
}

QCoro::Task<PortalRemoteDesktop::State> PortalRemoteDesktop::startSession()
{
    QPointer<PortalRemoteDesktop> self(this);
    const std::optional<bool> keyboard = co_await keyboardOffered();
    if (!self || !keyboard)
        co_return State::Unavailable;
    const bool persists = *keyboard;
    std::optional<QString> token;
    if (persists) {
        token = co_await storedToken();
        if (!self)
            co_return State::Unavailable;
    }

    const bool opened = co_await createSession();
    if (!self || !opened)
        co_return State::Unavailable;
    const QVariant session = QVariant::fromValue(QDBusObjectPath(m_session));

    QVariantMap selectOptions { { QStringLiteral("types"), Keyboard } };
    if (persists) {
        selectOptions.insert(QStringLiteral("persist_mode"), PersistUntilRevoked);
        if (token && !token->isEmpty())
            selectOptions.insert(QStringLiteral("restore_token"), *token);
    }
    const QString selectDevices = QStringLiteral("SelectDevices");
    const QList<QVariant> selectArguments { session, selectOptions };
    const std::optional<Answer> selected = co_await ask(selectDevices, selectArguments, CallWait);
    if (!self)
        co_return State::Unavailable;
    if (!selected || selected->response != 0) {
        portalRemoteDesktopLog.warning(u"The desktop took no keyboard");
        closeSession();
        co_return State::Unavailable;
    }

    // The user's question, unless the token stands for their earlier answer.
    const QString start = QStringLiteral("Start");
    const QList<QVariant> startArguments { session, QString(), QVariantMap() };
    setAsking(!selectOptions.contains(QStringLiteral("restore_token")));
    const std::optional<Answer> started = co_await ask(start, startArguments, ConsentWait);
    if (!self)
        co_return State::Unavailable;
    setAsking(false);
    if (!started) {
        portalRemoteDesktopLog.info(u"The desktop's question went unanswered");
        closeSession();
        co_return State::Idle;
    }
    if (started->response != 0 || !(started->results.value(QStringLiteral("devices")).toUInt() & Keyboard)) {
        portalRemoteDesktopLog.info(started->response == 2 ? QStringLiteral("The session failed to start")
                                                           : QStringLiteral("The user gave no keyboard"));
        closeSession();
        co_return started->response == 2 ? State::Unavailable : State::Refused;
    }
    if (persists) {
        const QString next = started->results.value(QStringLiteral("restore_token")).toString();
        co_await keepToken(next);
        if (!self)
            co_return State::Unavailable;
    }
    // The desktop may have closed it while the token was stored.
    co_return m_session.isEmpty() ? State::Idle : State::Started;
}

// Whether the desktop offers a remote keyboard at all (nullopt when not, or without the
// interface); if so, whether it keeps the permission: version 2 does, with a restore token that
// each start hands out anew.
QCoro::Task<std::optional<bool>> PortalRemoteDesktop::keyboardOffered()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << kInterface;
    const std::optional<QDBusMessage> properties = co_await call(get);
    const QVariantMap offered = properties && !properties->arguments().isEmpty()
        ? qdbus_cast<QVariantMap>(properties->arguments().constFirst())
        : QVariantMap();
    if (!(offered.value(QStringLiteral("AvailableDeviceTypes")).toUInt() & Keyboard)) {
        portalRemoteDesktopLog.info(u"The desktop offers no remote keyboard");
        co_return std::nullopt;
    }
    co_return offered.value(QStringLiteral("version")).toUInt() >= 2;
}

// The session the keyboard is asked for, watched for the desktop closing it.
QCoro::Task<bool> PortalRemoteDesktop::createSession()
{
    QPointer<PortalRemoteDesktop> self(this);
    // Arguments as named variables: GCC 12 destroys a temporary of a co_await's call twice.
    const QString method = QStringLiteral("CreateSession");
    const QList<QVariant> arguments { QVariantMap {
        { QStringLiteral("session_handle_token"), nextToken() } } };
    const std::optional<Answer> created = co_await ask(method, arguments, CallWait);
    if (!self)
        co_return false;
    m_session = created && created->response == 0
        ? pathFrom(created->results.value(QStringLiteral("session_handle")))
        : QString();
    if (m_session.isEmpty()) {
        portalRemoteDesktopLog.warning(u"The desktop opened no session");
        co_return false;
    }
    m_bus.connect(
        kService, m_session, kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    co_return true;
}

QCoro::Task<bool> PortalRemoteDesktop::sendControlChord(quint32 keysym)
{
    if (m_state != State::Started)
        co_return false;
    QPointer<PortalRemoteDesktop> self(this);
    // However the chord ends (a key refused, the caller gone), no key of it stays down: a
    // desktop repeats a held key into whatever has the keyboard.
    struct ReleaseHeld
    {
        QPointer<PortalRemoteDesktop> owner;
        ~ReleaseHeld()
        {
            if (owner)
                owner->releaseHeld();
        }
    } guard { self };
    // One key at a time, each once the desktop took the one before: sent together, a release
    // may overtake its press on the way to the compositor.
    const std::pair<quint32, bool> keys[]
        = { { XKB_KEY_Control_L, true }, { keysym, true }, { keysym, false }, { XKB_KEY_Control_L, false } };
    for (const auto &[sym, pressed] : keys) {
        const bool taken = co_await sendKey(sym, pressed);
        if (!self)
            co_return false;
        if (!taken) {
            portalRemoteDesktopLog.warning(u"The desktop refused our keys");
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> PortalRemoteDesktop::sendKey(quint32 keysym, bool pressed)
{
    QPointer<PortalRemoteDesktop> self(this);
    // Held from the moment it is sent: a press whose answer is lost may still have gone in.
    if (pressed)
        m_held << keysym;
    QDBusMessage key
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("NotifyKeyboardKeysym"));
    key << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << int(keysym)
        << uint(pressed ? 1 : 0);
    const std::optional<QDBusMessage> reply = co_await call(key);
    if (!self || !reply)
        co_return false;
    if (!pressed)
        m_held.removeOne(keysym);
    co_return true;
}

void PortalRemoteDesktop::releaseHeld()
{
    const QList<quint32> held = std::exchange(m_held, {});
    if (m_session.isEmpty())
        return;
    // Last pressed first, without waiting for answers: this may run at destruction.
    for (auto it = held.crbegin(); it != held.crend(); ++it) {
        QDBusMessage release = QDBusMessage::createMethodCall(
            kService, kPath, kInterface, QStringLiteral("NotifyKeyboardKeysym"));
        release << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << int(*it) << uint(0);
        m_bus.asyncCall(release, int(std::chrono::milliseconds(CallWait).count()));
    }
}

QCoro::Task<std::optional<PortalRemoteDesktop::Answer>> PortalRemoteDesktop::ask(
    QString method, QList<QVariant> arguments, std::chrono::milliseconds ceiling)
{
    QPointer<PortalRemoteDesktop> self(this);
    // The last argument is the options map; its handle token names the Request object.
    const QString token = nextToken();
    QVariantMap options = arguments.takeLast().toMap();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;

    Wakeup wakeup { this };
    Pending pending { wakeup, std::nullopt };
    const auto listen = [this, &pending](const QString &path) {
        m_pending.insert(path, &pending);
        m_bus.connect(
            kService, path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    };
    const auto forget = [this](const QString &path) {
        m_pending.remove(path);
        m_bus.disconnect(
            kService, path, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
    };
    // Listening before the call: the answer may come before the call's reply is read.
    listen(request);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message));
    bool failed = false;
    connect(&watcher, &QDBusPendingCallWatcher::finished, &wakeup, [&](QDBusPendingCallWatcher *w) {
        const QDBusMessage reply = w->reply();
        const QString handle = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            ? pathFrom(reply.arguments().constFirst())
            : QString();
        if (handle.isEmpty()) {
            failed = true;
            emit wakeup.fire();
        } else if (handle != request) {
            // A portal may pick another path (older ones did): follow it.
            forget(request);
            request = handle;
            listen(request);
        }
    });
    std::unique_ptr<Timer> limit = m_clock.createTimer();
    bool expired = false;
    connect(limit.get(), &Timer::timeout, &wakeup, [&] {
        expired = true;
        emit wakeup.fire();
    });
    limit->start(ceiling);
    while (!pending.answer && !failed && !expired) {
        co_await wakeup;
        if (!self)
            co_return std::nullopt;
    }
    forget(request);
    if (pending.answer)
        co_return pending.answer;
    if (expired) {
        // Takes the desktop's question away: its answer would come to nobody.
        m_bus.send(QDBusMessage::createMethodCall(kService, request, kRequest, QStringLiteral("Close")));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QDBusMessage>> PortalRemoteDesktop::call(QDBusMessage message)
{
    QPointer<PortalRemoteDesktop> self(this);
    Wakeup wakeup { this };
    QDBusPendingCallWatcher watcher(
        m_bus.asyncCall(message, int(std::chrono::milliseconds(CallWait).count())));
    connect(&watcher, &QDBusPendingCallWatcher::finished, &wakeup, &Wakeup::fire);
    while (!watcher.isFinished()) {
        co_await wakeup;
        if (!self)
            co_return std::nullopt;
    }
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

void PortalRemoteDesktop::onResponse(const QDBusMessage &message)
{
    Pending *pending = m_pending.value(message.path());
    const QList<QVariant> args = message.arguments();
    if (!pending || pending->answer)
        return;
    pending->answer
        = args.size() == 2 ? Answer { args[0].toUInt(), qdbus_cast<QVariantMap>(args[1]) } : Answer {};
    emit pending->wakeup.fire();
}

void PortalRemoteDesktop::onSessionClosed(const QDBusMessage &message)
{
    if (message.path() != m_session)
        return;
    // The user stopped it (or the desktop did): the next chord opens another.
    m_bus.disconnect(
        kService, m_session, kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    m_session.clear();
    m_held.clear(); // the desktop let go of them with the session
    if (m_state == State::Started)
        m_state = State::Idle;
}

void PortalRemoteDesktop::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(
        kService, m_session, kSession, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QDBusMessage)));
    m_bus.send(QDBusMessage::createMethodCall(kService, m_session, kSession, QStringLiteral("Close")));
    m_session.clear();
}

QCoro::Task<std::optional<QString>> PortalRemoteDesktop::storedToken()
{
    if (!m_storage)
        co_return std::nullopt;
    const QString service = QString::fromLatin1(TokenService);
    const QString account = QString::fromLatin1(TokenAccount);
    try {
        const std::optional<QByteArray> bytes = co_await m_storage->read(service, account);
        if (bytes)
            co_return QString::fromUtf8(*bytes);
    } catch (const std::exception &) {
        portalRemoteDesktopLog.warning(u"Could not read the kept permission");
    }
    co_return std::nullopt;
}

QCoro::Task<> PortalRemoteDesktop::keepToken(QString token)
{
    if (!m_storage)
        co_return;
    const QString service = QString::fromLatin1(TokenService);
    const QString account = QString::fromLatin1(TokenAccount);
    const QByteArray secret = token.toUtf8();
    try {
        // The one sent is used up; none back means the desktop keeps nothing this time.
        if (token.isEmpty())
            co_await m_storage->remove(service, account);
        else
            co_await m_storage->write(service, account, secret);
    } catch (const std::exception &) {
        portalRemoteDesktopLog.warning(u"Could not keep the permission");
    }
}
