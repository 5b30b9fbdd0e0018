/*
 * Implements the accessibility interface over AT-SPI. The accessibility bus address is asked of
 * the session bus, and each instance opens it as a named connection of its own, registering for
 * focus events there. AtSpiFocusWatch records the last element each application reported focused.
 * findFocus tries that record, then the path under the pointer kept by elementAt, then a
 * level-by-level search of the application's tree. readSelection reads role, state and selection
 * together and resolves embedded-object characters through Hypertext links, recursively. The
 * per-service pid and toolkit caches and the per-element role cache are emptied on every
 * reconnect.
 */
#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/embeddedtext.h"
#include "platform/wakeup.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QPointer>

#include <QAtomicInt>

namespace {

// An object reference as AT-SPI marshals it: (so).
struct ObjectRef
{
    // The owning application's bus name. An empty one, or the null path, stands for no object in
    // the parsers below.
    QString service;
    QDBusObjectPath path;
};

// Writes a structure of a string and an object path, the (so) signature. The constructor registers
// it for QDBusArgument.
QDBusArgument &operator<<(QDBusArgument &arg, const ObjectRef &ref)
{
    arg.beginStructure();
    arg << ref.service << ref.path;
    arg.endStructure();
    return arg;
}

// Lets qdbus_cast read ObjectRef and QList<ObjectRef> out of replies.
const QDBusArgument &operator>>(const QDBusArgument &arg, ObjectRef &ref)
{
    arg.beginStructure();
    arg >> ref.service >> ref.path;
    arg.endStructure();
    return arg;
}

} // namespace

// Lets QVariant hold ObjectRef; qDBusRegisterMetaType in the constructor ties it to its D-Bus
// signature.
Q_DECLARE_METATYPE(ObjectRef)

namespace {

// The registry's root object is the desktop, whose children are the applications.
const QString RegistryService = QStringLiteral("org.a11y.atspi.Registry");
// Also each application's own root object: its children are that application's windows.
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// The path AT-SPI uses for no object; every parser here treats it as absent.
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString AccessibleIface = QStringLiteral("org.a11y.atspi.Accessible");
const QString TextIface = QStringLiteral("org.a11y.atspi.Text");
const QString EditableTextIface = QStringLiteral("org.a11y.atspi.EditableText");
const QString ComponentIface = QStringLiteral("org.a11y.atspi.Component");
const QString HypertextIface = QStringLiteral("org.a11y.atspi.Hypertext");
const QString HyperlinkIface = QStringLiteral("org.a11y.atspi.Hyperlink");
const QString PropertiesIface = QStringLiteral("org.freedesktop.DBus.Properties");

// AT-SPI enumeration values (atspi-constants.h).
enum : uint {
    // Only roles that roleFor maps or selectedParts tests are listed; roleFor turns any other
    // value into AccessibleRole::Other.
    RoleCanvas = 6,
    RoleCheckMenuItem = 8,
    RoleComboBox = 11,
    RoleDialog = 16,
    RoleFrame = 23,
    RoleIcon = 26,
    RoleImage = 27,
    RoleLabel = 29,
    RoleLayeredPane = 30,
    RoleMenu = 33,
    RoleMenuBar = 34,
    RoleMenuItem = 35,
    RolePasswordText = 40,
    RolePopupMenu = 41,
    RolePushButton = 43,
    RoleRadioMenuItem = 45,
    RoleScrollBar = 48,
    RoleSlider = 51,
    RoleTerminal = 60,
    RoleText = 61,
    RoleToggleButton = 62,
    RoleToolBar = 63,
    RoleUnknown = 67,
    RoleWindow = 69,
    RoleParagraph = 73,
    RoleEditbar = 77,
    RoleEntry = 79,
    RoleDocumentFrame = 82,
    RoleLink = 88,
    RoleDocumentText = 94,
    RoleDocumentWeb = 95,
    RoleTitleBar = 104,
    RoleStatic = 116,
};
// Bit positions in the 64-bit state set that GetState returns as two 32-bit words.
enum : int { StateActive = 1, StateFocused = 12, StateMultiLine = 17, StateShowing = 25, StateVisible = 30 };

bool hasState(quint64 states, int state)
{
    // StateFocused (12) tests 1<<12 = 0x1000.
    return states & (quint64(1) << state);
}

// Numbers the instances so each gets its own named connection. The destructor then closes only its
// own.
QAtomicInt g_connectionCounter;

// Passed to RegisterEvent. The signal match in connectBus is wider, so stateChanged filters on the
// detail itself.
const QString FocusEvent = QStringLiteral("object:state-changed:focused");

// GetState answers a list of words, low word first: [0x1000, 0] gives 0x1000, focused. No answer
// gives nullopt, kept apart from an empty state set, which is 0.
std::optional<quint64> parseStates(const std::optional<QDBusMessage> &reply)
{
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const auto words = qdbus_cast<QList<uint>>(reply->arguments().constFirst());
    quint64 bits = 0;
    if (words.size() > 0)
        bits |= words[0];
    if (words.size() > 1)
        bits |= quint64(words[1]) << 32;
    return bits;
}

QList<AccessibleRef> parseChildren(const std::optional<QDBusMessage> &reply)
{
    // No answer gives an empty list, the same as an element without children.
    QList<AccessibleRef> out;
    if (!reply || reply->arguments().isEmpty())
        return out;
    const auto refs = qdbus_cast<QList<ObjectRef>>(reply->arguments().constFirst());
    for (const ObjectRef &r : refs) {
        // Null and nameless references are dropped, so every returned reference can be asked
        // further.
        if (r.path.path() != NullPath && !r.service.isEmpty())
            out.append({ r.service, r.path.path() });
    }
    return out;
}

// The object path an answer starts with; absent for none or the null object.
std::optional<AccessibleRef> firstRef(const std::optional<QDBusMessage> &reply)
{
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const auto ref = qdbus_cast<ObjectRef>(reply->arguments().constFirst());
    if (ref.service.isEmpty() || ref.path.path() == NullPath)
        return std::nullopt;
    return AccessibleRef { ref.service, ref.path.path() };
}

// The number an answer starts with, bare or in a variant.
std::optional<int> firstInt(const std::optional<QDBusMessage> &reply)
{
    if (!reply || reply->arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply->arguments().constFirst();
    if (value.canConvert<QDBusVariant>())
        return value.value<QDBusVariant>().variant().toInt();
    return value.toInt();
}

} // namespace

// Listens to the applications' focus events on the accessibility bus and keeps, per
// application, the element that last gained the focus.
class AtSpiConnectAttempt : public QObject
{
    Q_OBJECT
signals:
    // Emitted by connectBus's End guard when an attempt finishes, successful or not, to wake
    // callers waiting their turn.
    void ended();
};

// Listens to the applications' focus events on the accessibility bus and keeps, per application,
// the element that last gained the focus.
class AtSpiFocusWatch : public QObject
{
    Q_OBJECT
public:
    // At most one path per application: a newer focus replaces the older one.
    QHash<QString, QString> focusedPath; // bus name -> object path

public slots:
    void stateChanged(const QDBusMessage &message)
    {
        const QVariantList args = message.arguments();
        // The first argument is the state name and the second is detail1, nonzero on gaining the
        // state and 0 on losing it.
        if (args.size() < 2 || args.at(0).toString() != QLatin1String("focused"))
            return;
        const QString service = message.service();
        const QString path = message.path();
        // A loss removes the record only while it still names that path, so a late loss from the
        // previous element keeps the newer focus.
        if (args.at(1).toInt() != 0)
            focusedPath.insert(service, path);
        else if (focusedPath.value(service) == path)
            focusedPath.remove(service);
    }
};

// The counter increments atomically, so instances made on different threads still get distinct
// names. The metatypes are registered before any call marshals an ObjectRef.
AtSpiAccessibility::AtSpiAccessibility()
    : m_connectionName(QStringLiteral("corvelle-a11y-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
    , m_focusWatch(std::make_unique<AtSpiFocusWatch>())
    , m_connectAttempt(std::make_unique<AtSpiConnectAttempt>())
{
    qDBusRegisterMetaType<ObjectRef>();
    qDBusRegisterMetaType<QList<ObjectRef>>();
}

// Only a connection this instance opened is closed, by its name.
AtSpiAccessibility::~AtSpiAccessibility()
{
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

// multiLine tells multi-line text from one-line entries for the editable roles: RoleEntry gives
// Text when multi-line and Entry otherwise. RoleDocumentText is always Text.
AccessibleRole AtSpiAccessibility::roleFor(uint role, bool multiLine)
{
    switch (role) {
    case RoleText:
    case RoleEntry:
    case RoleEditbar:
        return multiLine ? AccessibleRole::Text : AccessibleRole::Entry;
    case RoleDocumentText:
        return AccessibleRole::Text;
    case RoleDocumentWeb:
    case RoleDocumentFrame:
        return AccessibleRole::DocumentFrame;
    case RoleComboBox:
        return AccessibleRole::ComboBox;
    case RoleLabel:
    case RoleStatic:
    case RoleParagraph:
        return AccessibleRole::Paragraph;
    case RolePasswordText:
        return AccessibleRole::PasswordText;
    case RoleTerminal:
        return AccessibleRole::Terminal;
    case RoleScrollBar:
        return AccessibleRole::ScrollBar;
    case RoleMenu:
    case RolePopupMenu:
        return AccessibleRole::Menu;
    case RoleMenuBar:
        return AccessibleRole::MenuBar;
    case RoleMenuItem:
    case RoleCheckMenuItem:
    case RoleRadioMenuItem:
        return AccessibleRole::MenuItem;
    case RoleSlider:
        return AccessibleRole::Slider;
    case RoleToolBar:
        return AccessibleRole::ToolBar;
    case RoleTitleBar:
        return AccessibleRole::TitleBar;
    case RoleFrame:
    case RoleWindow:
    case RoleDialog:
        return AccessibleRole::Frame;
    case RolePushButton:
    case RoleToggleButton:
        return AccessibleRole::PushButton;
    case RoleImage:
    case RoleIcon:
        return AccessibleRole::Image;
    case RoleCanvas:
        return AccessibleRole::Canvas;
    case RoleLayeredPane:
        return AccessibleRole::LayeredPane;
    case RoleUnknown:
        return AccessibleRole::Unknown;
    default:
        return AccessibleRole::Other;
    }
}

// Returns whether a live accessibility bus connection exists, making it at most once at a time.
QCoro::Task<bool> AtSpiAccessibility::connectBus()
{
    // One attempt at a time: a second would replace the connection that the first caller's
    // requests already wait on, and their replies would never come.
    while (m_connecting) {
        // Ends with this reader too: then there is nothing left to connect.
        const QPointer<AtSpiConnectAttempt> attempt(m_connectAttempt.get());
        Wakeup wakeup { attempt.get() };
        QObject::connect(attempt.get(), &AtSpiConnectAttempt::ended, &wakeup, &Wakeup::fire);
        co_await wakeup;
        // m_connectAttempt is owned by this instance, so a null pointer means the instance was
        // destroyed while waiting.
        if (!attempt)
            co_return false;
    }
    // A live connection is reused. A dropped one falls through and is replaced.
    if (m_bus && m_bus->isConnected())
        co_return true;
    m_connecting = true;
    // Runs at every co_return from here on, so an early failure still clears the flag and wakes
    // the waiters.
    struct End
    {
        AtSpiAccessibility *self;
        ~End()
        {
            self->m_connecting = false;
            emit self->m_connectAttempt->ended();
        }
    } end { this };
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return false;
    // AT-SPI traffic runs on a bus of its own, whose address this method of the session bus gives.
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
        QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply
        = co_await qCoro(session.asyncCall(ask, int(CallTimeout.count()))).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const QString address = reply.arguments().constFirst().toString();
    // The old connection is dropped first: connectToBus returns any connection already open under
    // the same name.
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
    m_bus = QDBusConnection::connectToBus(address, m_connectionName);
    // A failed connection stays registered under its name until disconnected, and would otherwise
    // be returned on the next try.
    if (!m_bus->isConnected()) {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        co_return false;
    }
    // A new bus may carry other processes under the same bus names, so every per-service and
    // per-element answer is forgotten.
    m_pidOfService.clear();
    m_toolkitOfService.clear();
    m_focusWatch->focusedPath.clear();
    m_roleOfElement.clear();
    // Applications send focus events only while someone has registered for them; every new
    // connection registers again.
    m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
        QStringLiteral("StateChanged"), m_focusWatch.get(), SLOT(stateChanged(QDBusMessage)));
    QDBusMessage registration
        = QDBusMessage::createMethodCall(RegistryService, QStringLiteral("/org/a11y/atspi/registry"),
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
    registration << FocusEvent;
    // The reply is not awaited, so connecting does not wait on the registry.
    m_bus->asyncCall(registration, int(CallTimeout.count()));
    co_return true;
}

// Starts a call without awaiting it, so several can be in flight. m_bus must already be set, which
// every caller ensures by an earlier connectBus or call.
QDBusPendingCall AtSpiAccessibility::send(
    const AccessibleRef &target, const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(target.service, target.path, interface, method);
    message.setArguments(args);
    return m_bus->asyncCall(message, int(CallTimeout.count()));
}

// Error replies and time-outs both become nullopt.
QCoro::Task<std::optional<QDBusMessage>> AtSpiAccessibility::await(QDBusPendingCall pending)
{
    const QDBusMessage reply = co_await qCoro(pending).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

// An invalid target gives nullopt without touching the bus. Otherwise the bus is connected first,
// so call works from a fresh instance.
QCoro::Task<std::optional<QDBusMessage>> AtSpiAccessibility::call(
    AccessibleRef target, QString interface, QString method, QVariantList args)
{
    if (!target.isValid() || !co_await connectBus())
        co_return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(target.service, target.path, interface, method);
    message.setArguments(args);
    const QDBusMessage reply
        = co_await qCoro(m_bus->asyncCall(message, int(CallTimeout.count()))).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

// Reads the IsEnabled property of org.a11y.Status on the session bus. True only when it is set and
// the accessibility bus then connects.
QCoro::Task<bool> AtSpiAccessibility::isTrusted()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return false;
    QDBusMessage get
        = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply
        = co_await qCoro(session.asyncCall(get, int(CallTimeout.count()))).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const bool enabled = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    co_return enabled &&co_await connectBus();
}

// Sets IsEnabled to true. The result only says the Set call was answered without error.
QCoro::Task<bool> AtSpiAccessibility::enable()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return false;
    QDBusMessage set
        = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply
        = co_await qCoro(session.asyncCall(set, int(CallTimeout.count()))).waitForFinished();
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<QList<AccessibleRef>> AtSpiAccessibility::children(AccessibleRef element)
{
    co_return parseChildren(co_await call(element, AccessibleIface, QStringLiteral("GetChildren")));
}

QCoro::Task<std::optional<quint64>> AtSpiAccessibility::states(AccessibleRef element)
{
    co_return parseStates(co_await call(element, AccessibleIface, QStringLiteral("GetState")));
}

QCoro::Task<QStringList> AtSpiAccessibility::interfaces(AccessibleRef element)
{
    // No answer gives an empty list, the same as an element with no interfaces.
    const auto reply = co_await call(element, AccessibleIface, QStringLiteral("GetInterfaces"));
    if (!reply || reply->arguments().isEmpty())
        co_return QStringList();
    co_return qdbus_cast<QStringList>(reply->arguments().constFirst());
}

// The registry's children are the applications. Each one's pid is asked in turn, cached by pidOf,
// until one matches. The application's root object is returned.
QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::applicationOf(qint64 pid)
{
    if (pid <= 0)
        co_return std::nullopt;
    const AccessibleRef registry { RegistryService, RootPath };
    const QList<AccessibleRef> apps = co_await children(registry);
    for (const AccessibleRef &app : apps) {
        // An unknown pid is nullopt and never equals `pid`.
        if (co_await pidOf(app.service) == std::optional<qint64>(pid))
            co_return AccessibleRef { app.service, RootPath };
    }
    co_return std::nullopt;
}

// Answers are cached per bus name. A failure is not cached, so it is asked again next time.
QCoro::Task<std::optional<qint64>> AtSpiAccessibility::pidOf(QString service)
{
    const auto known = m_pidOfService.constFind(service);
    if (known != m_pidOfService.cend())
        co_return *known;
    // Asked of the accessibility bus's own daemon, because the service names belong to that bus.
    const AccessibleRef busDaemon { QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus") };
    const QVariantList args { service };
    const auto reply = co_await call(busDaemon, QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("GetConnectionUnixProcessID"), args);
    if (!reply || reply->arguments().isEmpty())
        co_return std::nullopt;
    const qint64 pid = qint64(reply->arguments().constFirst().toUInt());
    m_pidOfService.insert(service, pid);
    co_return pid;
}

QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::focusedElement(qint64 pid)
{
    co_return co_await findFocus(pid, std::nullopt);
}

QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::focusedElementWithin(
    qint64 pid, std::chrono::milliseconds budget)
{
    co_return co_await findFocus(pid, budget);
}

// Three sources, cheapest first: the element an event reported, then the path under the last
// press, then a search of the whole tree. Only the search is bound by `budget`. The found
// element's raw role is cached so readSelection can skip asking it.
QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::findFocus(
    qint64 pid, std::optional<std::chrono::milliseconds> budget)
{
    if (pid <= 0 || !co_await connectBus())
        co_return std::nullopt;
    std::optional<AccessibleRef> found = co_await confirmedFocus(pid);
    if (!found)
        found = co_await pointedFocus(pid);
    if (!found) {
        const auto app = co_await applicationOf(pid);
        if (!app)
            co_return std::nullopt;
        found = co_await searchFocus(*app, budget);
    }
    if (found)
        co_await rememberRole(*found);
    co_return found;
}

// Asks `method` of every element, SearchBatch calls in flight at a time. The answers keep the
// elements' order, one each, with nullopt for a failure, so callers index both lists together.
QCoro::Task<QList<std::optional<QDBusMessage>>> AtSpiAccessibility::askEach(
    QList<AccessibleRef> elements, QString method)
{
    QList<std::optional<QDBusMessage>> answers;
    for (qsizetype from = 0; from < elements.size(); from += SearchBatch) {
        QList<QDBusPendingCall> pending;
        for (qsizetype i = from; i < qMin(elements.size(), from + SearchBatch); ++i)
            pending << send(elements[i], AccessibleIface, method);
        for (const QDBusPendingCall &call : pending)
            answers << co_await await(call);
    }
    co_return answers;
}

QCoro::Task<std::optional<qint64>> AtSpiAccessibility::activeApplication()
{
    if (!co_await connectBus())
        co_return std::nullopt;
    // Every application's windows, then every window's state, each level asked at once: the
    // wait follows the slowest application, not their number.
    const AccessibleRef registry { RegistryService, RootPath };
    QList<AccessibleRef> apps = co_await children(registry);
    // Registry children name each application's bus name; its windows hang below its root object.
    for (AccessibleRef &app : apps)
        app.path = RootPath;
    const QString getChildren = QStringLiteral("GetChildren");
    const QList<std::optional<QDBusMessage>> appWindows = co_await askEach(apps, getChildren);
    QList<AccessibleRef> windows;
    for (const std::optional<QDBusMessage> &answer : appWindows)
        windows += parseChildren(answer);
    // At most SearchBudget windows have their states asked.
    windows = windows.mid(0, SearchBudget);
    const QString getState = QStringLiteral("GetState");
    const QList<std::optional<QDBusMessage>> windowStates = co_await askEach(windows, getState);
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const std::optional<quint64> s = parseStates(windowStates[i]);
        // The first window, in registry order, that is active decides, and its bus name is turned
        // into a pid.
        if (s && hasState(*s, StateActive)) {
            const QString service = windows[i].service;
            co_return co_await pidOf(service);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> AtSpiAccessibility::rememberRole(AccessibleRef element)
{
    // Bus name and path joined form the key.
    const QString key = element.service + element.path;
    if (m_roleOfElement.contains(key))
        co_return;
    const auto reply = co_await call(element, AccessibleIface, QStringLiteral("GetRole"));
    if (!reply || reply->arguments().isEmpty())
        co_return;
    // Once it holds more than 256 entries it is emptied before the next insert, so it never holds
    // more than 257.
    if (m_roleOfElement.size() > 256)
        m_roleOfElement.clear();
    m_roleOfElement.insert(key, reply->arguments().constFirst().toUInt());
}

// Trusts a recorded focus only while GetState still says focused.
QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::confirmedFocus(qint64 pid)
{
    // Copied: the watch may change while we wait.
    const QHash<QString, QString> reported = m_focusWatch->focusedPath;
    for (auto it = reported.cbegin(); it != reported.cend(); ++it) {
        if (co_await pidOf(it.key()) != std::optional<qint64>(pid))
            continue;
        const AccessibleRef element { it.key(), it.value() };
        const auto s = co_await states(element);
        if (s && hasState(*s, StateFocused))
            co_return element;
        // Gone or no longer focused: a search finds the element that is.
        if (m_focusWatch->focusedPath.value(it.key()) == it.value())
            m_focusWatch->focusedPath.remove(it.key());
    }
    co_return std::nullopt;
}

// Uses the path elementAt recorded from window down to the deepest element, only when it was
// recorded for the same pid.
QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::pointedFocus(qint64 pid)
{
    // Copied: another lookup may replace it while we wait.
    const QList<AccessibleRef> path = m_pointedPath;
    if (m_pointedPid != pid || path.isEmpty())
        co_return std::nullopt;
    // All at once: a few requests, however large the window.
    QList<QDBusPendingCall> pending;
    for (const AccessibleRef &element : path)
        pending << send(element, AccessibleIface, QStringLiteral("GetState"));
    std::optional<AccessibleRef> focused;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const std::optional<quint64> s = parseStates(co_await await(pending[i]));
        // The first from the window down, as a search finds it: a focused document holds the
        // paragraph pressed.
        if (!focused && s && hasState(*s, StateFocused))
            focused = path[i];
    }
    // A Qt scroll area's viewport is found under the pointer, not the area, and says it is
    // focused with it: up to the first ancestor that is not.
    const QVariantList parent { AccessibleIface, QStringLiteral("Parent") };
    // Climbs at most 4 parents. It stops at the first one that is null, already on the path, or
    // not focused.
    for (int up = 0; focused && up < 4; ++up) {
        const auto reply = co_await call(*focused, PropertiesIface, QStringLiteral("Get"), parent);
        if (!reply || reply->arguments().isEmpty())
            break;
        // The Parent property comes inside a variant holding an (so) reference.
        const QVariant value = reply->arguments().constFirst().value<QDBusVariant>().variant();
        const auto ref = qdbus_cast<ObjectRef>(value);
        const AccessibleRef above { ref.service, ref.path.path() };
        if (ref.service.isEmpty() || ref.path.path() == NullPath || path.contains(above))
            break;
        const auto s = co_await states(above);
        if (!s || !hasState(*s, StateFocused))
            break;
        focused = above;
    }
    co_return focused;
}

QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::searchFocus(
    AccessibleRef app, std::optional<std::chrono::milliseconds> budget)
{
    // Level by level, each level's requests in flight together (in bounded batches): the cost
    // follows the depth of the focused element, not the number of elements before it. A
    // peer that stops answering ends the search at its first time-out; one that answers each
    // request late ends it at the budget, checked between batches.
    QElapsedTimer elapsed;
    elapsed.start();
    // Without a budget the search is never over time.
    const auto overTime = [&elapsed, budget] { return budget && elapsed.elapsed() >= budget->count(); };
    QList<AccessibleRef> level = co_await children(app);
    // True only for the first level, the application's windows, where the Active state decides the
    // order.
    bool windows = true;
    int visited = 0;
    // visited counts over all levels. Each level is cut so the total never passes SearchBudget.
    while (!level.isEmpty() && visited < SearchBudget) {
        level = level.mid(0, SearchBudget - visited);
        visited += int(level.size());
        QList<std::optional<quint64>> levelStates;
        for (qsizetype from = 0; from < level.size(); from += SearchBatch) {
            if (overTime())
                co_return std::nullopt;
            QList<QDBusPendingCall> pending;
            for (qsizetype i = from; i < qMin(level.size(), from + SearchBatch); ++i)
                pending << send(level[i], AccessibleIface, QStringLiteral("GetState"));
            for (const QDBusPendingCall &call : pending)
                levelStates << parseStates(co_await await(call));
        }
        QList<AccessibleRef> parents;
        QList<AccessibleRef> inactive;
        QList<AccessibleRef> unshown;
        for (qsizetype i = 0; i < level.size(); ++i) {
            // An element that does not answer (gone, or a hung peer's time-out) is passed over.
            const std::optional<quint64> s = levelStates[i];
            if (!s)
                continue;
            // The first focused element in level order wins, so shallower elements come before
            // deeper ones.
            if (hasState(*s, StateFocused))
                co_return level[i];
            // The active window's elements come first, then those of other showing windows.
            // Inside a window, GTK 4 marks its containers visible but not showing: they come
            // after the showing ones, where a hidden page of GTK 3 would be.
            if (windows && hasState(*s, StateActive))
                parents << level[i];
            else if (hasState(*s, StateShowing))
                (windows ? inactive : parents) << level[i];
            else if (!windows && hasState(*s, StateVisible))
                unshown << level[i];
        }
        parents += inactive;
        parents += unshown;
        // From here on, children are ordered by showing first, then visible.
        windows = false;
        QList<AccessibleRef> next;
        for (qsizetype from = 0; from < parents.size(); from += SearchBatch) {
            if (overTime())
                co_return std::nullopt;
            QList<QDBusPendingCall> pending;
            for (qsizetype i = from; i < qMin(parents.size(), from + SearchBatch); ++i)
                pending << send(parents[i], AccessibleIface, QStringLiteral("GetChildren"));
            for (const QDBusPendingCall &call : pending)
                next += parseChildren(co_await await(call));
        }
        // The next level holds the children of all chosen parents in that order.
        level = next;
    }
    co_return std::nullopt;
}

// Finds the first window of the application whose Component contains the point. Then
// GetAccessibleAtPoint is followed down at most 32 steps. The path is kept for pointedFocus.
QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::elementAt(qint64 pid, QPoint pos)
{
    const auto app = co_await applicationOf(pid);
    if (!app)
        co_return std::nullopt;
    const QVariantList where { pos.x(), pos.y(), uint(0) /* screen coordinates */ };
    for (const AccessibleRef &window : co_await children(*app)) {
        const auto contains = co_await call(window, ComponentIface, QStringLiteral("Contains"), where);
        if (!contains || contains->arguments().isEmpty() || !contains->arguments().constFirst().toBool())
            continue;
        AccessibleRef current = window;
        QList<AccessibleRef> path { window };
        // At most 32 steps down, so a tree that keeps answering with new children still ends.
        for (int depth = 0; depth < 32; ++depth) {
            const auto reply
                = co_await call(current, ComponentIface, QStringLiteral("GetAccessibleAtPoint"), where);
            if (!reply || reply->arguments().isEmpty())
                break;
            const auto child = qdbus_cast<ObjectRef>(reply->arguments().constFirst());
            // An element that names itself is the deepest at the point.
            if (child.service.isEmpty() || child.path.path() == NullPath || child.path.path() == current.path)
                break;
            current = { child.service, child.path.path() };
            path << current;
        }
        // Recorded for pointedFocus, replacing the path of any earlier lookup.
        m_pointedPid = pid;
        m_pointedPath = path;
        co_return current;
    }
    co_return std::nullopt;
}

// The state is asked only for the editable roles, because roleFor uses multiLine only for them.
QCoro::Task<std::optional<AccessibleRole>> AtSpiAccessibility::role(AccessibleRef element)
{
    const auto reply = co_await call(element, AccessibleIface, QStringLiteral("GetRole"));
    if (!reply || reply->arguments().isEmpty())
        co_return std::nullopt;
    const uint atspiRole = reply->arguments().constFirst().toUInt();
    bool multiLine = false;
    if (atspiRole == RoleText || atspiRole == RoleEntry || atspiRole == RoleEditbar) {
        const auto s = co_await states(element);
        multiLine = s && hasState(*s, StateMultiLine);
    }
    co_return roleFor(atspiRole, multiLine);
}

// Role, state and the first selection are asked together, the role only when not cached. Without
// role or state nothing is filled in. An empty selection leaves only role and focus.
QCoro::Task<SelectionRead> AtSpiAccessibility::readSelection(AccessibleRef element)
{
    SelectionRead read;
    if (!element.isValid() || !co_await connectBus())
        co_return read;
    // A busy application answers one request after another: ask only what is not known. An
    // element without a selection reports an empty first selection.
    const QVariantList first { 0 };
    const auto knownRole = m_roleOfElement.constFind(element.service + element.path);
    std::optional<uint> atspiRole;
    if (knownRole != m_roleOfElement.cend())
        atspiRole = *knownRole;
    std::optional<QDBusPendingCall> rolePending;
    if (!atspiRole)
        rolePending = send(element, AccessibleIface, QStringLiteral("GetRole"));
    const QDBusPendingCall statePending = send(element, AccessibleIface, QStringLiteral("GetState"));
    const QDBusPendingCall selectionPending = send(element, TextIface, QStringLiteral("GetSelection"), first);
    if (rolePending) {
        const QDBusPendingCall pending = *rolePending;
        const auto roleReply = co_await await(pending);
        if (roleReply && !roleReply->arguments().isEmpty())
            atspiRole = roleReply->arguments().constFirst().toUInt();
    }
    const auto s = parseStates(co_await await(statePending));
    const auto selection = co_await await(selectionPending);
    // Without role or state the read is returned with none of its fields set.
    if (!atspiRole || !s)
        co_return read;
    read.role = roleFor(*atspiRole, hasState(*s, StateMultiLine));
    read.focused = hasState(*s, StateFocused);
    if (!selection || selection->arguments().size() < 2)
        co_return read;
    const int start = selection->arguments().at(0).toInt();
    const int end = selection->arguments().at(1).toInt();
    if (start == end)
        co_return read;
    // Normalised: start 10 and end 4 give location 4, length 6.
    read.range = TextRange { qMin(start, end), qAbs(end - start) };
    // Password fields are not ours to read, whatever the application exposes.
    if (read.role == AccessibleRole::PasswordText)
        co_return read;
    read.text = co_await text(element, *read.range);
    // A rich editor's text: one object character for each paragraph the selection touches.
    if (read.text && read.text->contains(ObjectCharacter)) {
        const QString raw = *read.text;
        const int from = read.range->location;
        // If composing fails, text stays empty rather than keeping the object characters.
        read.text.reset();
        if (const std::optional<Composed> composed = co_await resolveObjects(element, from, raw, 0)) {
            read.text = composed->text;
            read.composedFrom = composed->origin;
        }
    }
    co_return read;
}

// One answer per call, in the calls' order, with nullopt for a failure.
QCoro::Task<QList<std::optional<QDBusMessage>>> AtSpiAccessibility::awaitAll(QList<QDBusPendingCall> pending)
{
    QList<std::optional<QDBusMessage>> answers;
    for (const QDBusPendingCall &call : pending)
        answers << co_await await(call);
    co_return answers;
}

// Checks the character just before `start` and the one at `end`. Start 5, end 9 reads [4,5) and
// [9,10). Start 0 skips -1. Returns the offsets holding an ObjectCharacter.
QCoro::Task<QList<int>> AtSpiAccessibility::objectsAtEdges(AccessibleRef element, int start, int end)
{
    QList<int> edges;
    for (const int edge : { start - 1, end }) {
        if (edge < 0)
            continue;
        const QVariantList span { edge, edge + 1 };
        const auto reply = co_await call(element, TextIface, QStringLiteral("GetText"), span);
        if (reply && !reply->arguments().isEmpty()
            && reply->arguments().constFirst().toString() == QString(ObjectCharacter))
            edges << edge;
    }
    co_return edges;
}

// Three rounds, each in flight together: link index per offset, link per index, object per link.
// Any gap fails the whole, so the result lines up with `offsets`.
QCoro::Task<std::optional<QList<AccessibleRef>>> AtSpiAccessibility::embeddedObjects(
    AccessibleRef element, QList<int> offsets)
{
    // Character offset -> link -> the object itself, each level asked at once.
    QList<QDBusPendingCall> pending;
    for (int offset : offsets)
        pending << send(element, HypertextIface, QStringLiteral("GetLinkIndex"), { offset });
    QList<std::optional<QDBusMessage>> answers = co_await awaitAll(pending);
    pending.clear();
    for (const std::optional<QDBusMessage> &answer : answers) {
        const std::optional<int> index = firstInt(answer);
        // A negative index means no link at that offset.
        if (!index || *index < 0)
            co_return std::nullopt;
        pending << send(element, HypertextIface, QStringLiteral("GetLink"), { *index });
    }
    answers = co_await awaitAll(pending);
    pending.clear();
    for (const std::optional<QDBusMessage> &answer : answers) {
        const std::optional<AccessibleRef> link = firstRef(answer);
        if (!link)
            co_return std::nullopt;
        pending << send(*link, HyperlinkIface, QStringLiteral("GetObject"), { 0 });
    }
    answers = co_await awaitAll(pending);
    QList<AccessibleRef> objects;
    for (const std::optional<QDBusMessage> &answer : answers) {
        const std::optional<AccessibleRef> object = firstRef(answer);
        if (!object)
            co_return std::nullopt;
        objects << *object;
    }
    co_return objects;
}

// Three answers per object: role at 3i, character count at 3i+1, selection at 3i+2. Objects from
// `inside` on are the edge objects. A non-empty selection in one of them means the selection runs
// into unread text, and nullopt is returned. Parts are built only for the objects inside.
QCoro::Task<std::optional<QList<EmbeddedPart>>> AtSpiAccessibility::selectedParts(
    QList<AccessibleRef> objects, QList<int> offsets, qsizetype inside, TextRange range, bool whole)
{
    const int start = range.location, end = range.location + range.length;
    QList<QDBusPendingCall> pending;
    const QVariantList countProperty { TextIface, QStringLiteral("CharacterCount") };
    for (const AccessibleRef &object : std::as_const(objects)) {
        pending << send(object, AccessibleIface, QStringLiteral("GetRole"));
        pending << send(object, PropertiesIface, QStringLiteral("Get"), countProperty);
        pending << send(object, TextIface, QStringLiteral("GetSelection"), { 0 });
    }
    const QList<std::optional<QDBusMessage>> answers = co_await awaitAll(pending);
    for (qsizetype i = inside; i < objects.size(); ++i) {
        const std::optional<QDBusMessage> &selection = answers[3 * i + 2];
        if (selection && selection->arguments().size() >= 2
            && selection->arguments().at(0).toInt() != selection->arguments().at(1).toInt())
            co_return std::nullopt;
    }
    QList<EmbeddedPart> parts;
    for (qsizetype i = 0; i < inside; ++i) {
        const std::optional<int> role = firstInt(answers[3 * i]);
        const std::optional<int> length = firstInt(answers[3 * i + 1]);
        const std::optional<QDBusMessage> &selection = answers[3 * i + 2];
        if (!role || !length)
            co_return std::nullopt;
        EmbeddedPart part;
        // Links, images, icons, static text and labels are inline. Any other role marks a block.
        part.block = *role != RoleLink && *role != RoleImage && *role != RoleIcon && *role != RoleStatic
            && *role != RoleLabel;
        part.length = *length;
        // For range 5 to 9, the object at 5 is first and the one at 8 is last. Only those two ask
        // their own selection, unless `whole`.
        const bool first = offsets[i] == start, last = offsets[i] == end - 1;
        if ((first || last) && !whole) {
            if (!selection || selection->arguments().size() < 2)
                co_return std::nullopt;
            const int a = selection->arguments().at(0).toInt(), b = selection->arguments().at(1).toInt();
            part.selectionStart = qMin(a, b);
            part.selectionEnd = qMax(a, b);
        } else {
            // An object between the first and the last is taken whole, up to its character count.
            part.selectionEnd = part.length;
        }
        parts << part;
    }
    co_return parts;
}

// Replaces each ObjectCharacter in `raw`, which starts at offset `start` of `element`, with the
// selected text of the object it stands for, recursing into objects that embed more. Fails when
// too deep, when nothing or too much is embedded, or when any answer is missing.
QCoro::Task<std::optional<AtSpiAccessibility::Composed>> AtSpiAccessibility::resolveObjects(
    AccessibleRef element, int start, QString raw, int depth, bool whole)
{
    // Offsets count characters, not UTF-16 units. For start 10, a raw of three characters whose
    // second is ObjectCharacter gives offsets [11] and end 13.
    const QList<uint> characters = raw.toUcs4();
    const int end = start + int(characters.size());
    QList<int> offsets;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (characters[i] == ObjectCharacter.unicode())
            offsets << start + int(i);
    }
    if (depth >= EmbeddingDepth || offsets.isEmpty() || offsets.size() > SearchBudget)
        co_return std::nullopt;

    // The characters just outside the range: an object there that holds part of the selection
    // was not read (a toolkit that counts an end inside an object before its character).
    const qsizetype inside = offsets.size();
    // `whole` reads the entire text, so nothing lies outside it.
    if (!whole) {
        const QList<int> edges = co_await objectsAtEdges(element, start, end);
        offsets += edges;
    }
    std::optional<QList<AccessibleRef>> found = co_await embeddedObjects(element, offsets);
    if (!found)
        co_return std::nullopt;

    // Each object's role, length and own selection. Where the selection begins or ends inside
    // an object only that object knows where; the objects between are selected whole.
    const TextRange selection { start, end - start };
    std::optional<QList<EmbeddedPart>> selected
        = co_await selectedParts(*found, offsets, inside, selection, whole);
    if (!selected)
        co_return std::nullopt;
    // The edge objects served only for the check in selectedParts and are dropped here.
    const QList<AccessibleRef> objects = found->mid(0, inside);
    offsets = offsets.mid(0, inside);
    QList<EmbeddedPart> &parts = *selected;
    QList<QDBusPendingCall> textPending;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Each object's own selected span is read, all at once.
        const QVariantList span { parts[i].selectionStart, parts[i].selectionEnd };
        textPending << send(objects[i], TextIface, QStringLiteral("GetText"), span);
    }
    const QList<std::optional<QDBusMessage>> texts = co_await awaitAll(textPending);
    std::optional<SelectionRead::Origin> origin;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (!texts[i] || texts[i]->arguments().isEmpty())
            co_return std::nullopt;
        QString text = texts[i]->arguments().constFirst().toString();
        const TextRange range { parts[i].selectionStart, parts[i].selectionEnd - parts[i].selectionStart };
        std::optional<SelectionRead::Origin> inner;
        // Objects nested inside are resolved the same way, one level deeper, with the same
        // `whole`.
        if (text.contains(ObjectCharacter)) {
            const std::optional<Composed> nested
                = co_await resolveObjects(objects[i], parts[i].selectionStart, text, depth + 1, whole);
            if (!nested)
                co_return std::nullopt;
            inner = nested->origin;
            text = nested->text;
        }
        // When the selection begins at an object at its very start, the origin is that object, or
        // the deepest one below it. Otherwise it is `element` itself.
        if (i == 0 && offsets[0] == start)
            origin = inner.value_or(
                SelectionRead::Origin { objects[0], range, texts[0]->arguments().constFirst().toString() });
        parts[i].text = text;
    }
    const std::optional<QString> composed = composeSelection(raw, parts);
    if (!composed)
        co_return std::nullopt;
    co_return Composed { *composed,
        origin.value_or(SelectionRead::Origin { element, TextRange { start, end - start }, raw }) };
}

// True when the element offers the Text interface, or when its role is a text role.
QCoro::Task<bool> AtSpiAccessibility::supportsTextSelection(AccessibleRef element)
{
    if ((co_await interfaces(element)).contains(TextIface))
        co_return true;
    const auto r = co_await role(element);
    co_return r &&isTextRole(*r);
}

// The first selection, normalised. With none, the caret offset as an empty range.
QCoro::Task<std::optional<TextRange>> AtSpiAccessibility::selectedRange(AccessibleRef element)
{
    const auto count = co_await call(element, TextIface, QStringLiteral("GetNSelections"));
    if (!count || count->arguments().isEmpty())
        co_return std::nullopt;
    if (count->arguments().constFirst().toInt() > 0) {
        const QVariantList first { 0 };
        const auto sel = co_await call(element, TextIface, QStringLiteral("GetSelection"), first);
        if (!sel || sel->arguments().size() < 2)
            co_return std::nullopt;
        const int start = sel->arguments().at(0).toInt();
        const int end = sel->arguments().at(1).toInt();
        co_return TextRange { qMin(start, end), qAbs(end - start) };
    }
    // Nothing selected: the caret, as an empty range.
    QVariantList args { TextIface, QStringLiteral("CaretOffset") };
    const auto caret = co_await call(
        element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), args);
    if (!caret || caret->arguments().isEmpty())
        co_return std::nullopt;
    co_return TextRange { caret->arguments().constFirst().value<QDBusVariant>().variant().toInt(), 0 };
}

QCoro::Task<std::optional<QString>> AtSpiAccessibility::text(AccessibleRef element, TextRange range)
{
    // A negative length reads to the end of the text.
    const QVariantList span { range.location, range.length < 0 ? -1 : range.location + range.length };
    const auto reply = co_await call(element, TextIface, QStringLiteral("GetText"), span);
    if (!reply || reply->arguments().isEmpty())
        co_return std::nullopt;
    co_return reply->arguments().constFirst().toString();
}

// The element's whole text, with embedded objects resolved whole. Text without an ObjectCharacter
// is returned as read.
QCoro::Task<std::optional<QString>> AtSpiAccessibility::composedText(AccessibleRef element)
{
    const std::optional<QString> raw = co_await text(element, TextRange { 0, -1 });
    if (!raw || !raw->contains(ObjectCharacter))
        co_return raw;
    const std::optional<Composed> composed = co_await resolveObjects(element, 0, *raw, 0, true);
    if (!composed)
        co_return std::nullopt;
    co_return composed->text;
}

// A caret, which has length 0, gives nullopt rather than an empty string.
QCoro::Task<std::optional<QString>> AtSpiAccessibility::selectedText(AccessibleRef element)
{
    const auto range = co_await selectedRange(element);
    if (!range || range->length <= 0)
        co_return std::nullopt;
    co_return co_await text(element, *range);
}

// Length 0 removes an existing selection and places the caret. Otherwise it replaces the first
// selection or adds one. Only the last call's boolean answer is the result. The RemoveSelection
// answer is not checked.
QCoro::Task<bool> AtSpiAccessibility::setSelectedRange(AccessibleRef element, TextRange range)
{
    const auto count = co_await call(element, TextIface, QStringLiteral("GetNSelections"));
    if (!count || count->arguments().isEmpty())
        co_return false;
    const int start = range.location;
    const int end = range.location + range.length;
    std::optional<QDBusMessage> reply;
    const QVariantList first { 0 };
    const QVariantList caret { start };
    const QVariantList replaceFirst { 0, start, end };
    const QVariantList span { start, end };
    if (range.length == 0) {
        if (count->arguments().constFirst().toInt() > 0)
            co_await call(element, TextIface, QStringLiteral("RemoveSelection"), first);
        reply = co_await call(element, TextIface, QStringLiteral("SetCaretOffset"), caret);
    } else if (count->arguments().constFirst().toInt() > 0) {
        reply = co_await call(element, TextIface, QStringLiteral("SetSelection"), replaceFirst);
    } else {
        reply = co_await call(element, TextIface, QStringLiteral("AddSelection"), span);
    }
    co_return reply && !reply->arguments().isEmpty() && reply->arguments().constFirst().toBool();
}

// Cached per bus name. A failure gives an empty name and is not cached.
QCoro::Task<QString> AtSpiAccessibility::toolkitOf(QString service)
{
    const auto known = m_toolkitOfService.constFind(service);
    if (known != m_toolkitOfService.cend())
        co_return *known;
    const QVariantList args { QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName") };
    const AccessibleRef app { service, RootPath };
    const auto reply
        = co_await call(app, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), args);
    if (!reply || reply->arguments().isEmpty())
        co_return QString();
    const QString name = reply->arguments().constFirst().value<QDBusVariant>().variant().toString();
    m_toolkitOfService.insert(service, name);
    co_return name;
}

// Deletes the selected range, checks that it went, then inserts `text` at its start. With only a
// caret, the text is inserted there.
QCoro::Task<bool> AtSpiAccessibility::replaceSelectedText(AccessibleRef element, QString text)
{
    const QStringList ifaces = co_await interfaces(element);
    if (!ifaces.contains(EditableTextIface))
        co_return false;
    const auto range = co_await selectedRange(element);
    if (!range)
        co_return false;
    // Toolkits disagree on the unit of InsertText's length: Qt takes UTF-16 units (and pads a
    // longer one with NULs), GTK bytes, the protocol characters.
    const QString toolkit = co_await toolkitOf(element.service);
    const auto insertAt = [this, &toolkit, &element](int offset, const QString &piece) {
        // For one code point outside the BMP, Qt gets 2, GTK 4 and others 1. A lone "é" gets 1, 2
        // and 1.
        int length = int(piece.toUcs4().size());
        if (toolkit.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0)
            length = int(piece.size());
        else if (toolkit.startsWith(QLatin1String("GTK"), Qt::CaseInsensitive)
            || toolkit.compare(QLatin1String("GAIL"), Qt::CaseInsensitive) == 0)
            length = int(piece.toUtf8().size());
        const QVariantList insertion { offset, piece, length };
        return call(element, EditableTextIface, QStringLiteral("InsertText"), insertion);
    };
    const auto succeeded = [](const std::optional<QDBusMessage> &reply) {
        return reply && !reply->arguments().isEmpty() && reply->arguments().constFirst().toBool();
    };

    // Keep what is deleted so a failed insertion can put it back: the user's text is never lost.
    std::optional<QString> removedText;
    if (range->length > 0) {
        removedText = co_await this->text(element, *range);
        if (!removedText)
            co_return false;
        const QVariantList span { range->location, range->location + range->length };
        const auto removed = co_await call(element, EditableTextIface, QStringLiteral("DeleteText"), span);
        if (!succeeded(removed))
            co_return false;
        // An element that answers yes and deletes nothing would take the insert beside the
        // selection, not over it.
        const TextRange deleted = *range;
        // If the same text still reads at the range, the deletion did not happen.
        if (co_await this->text(element, deleted) == removedText)
            co_return false;
    }
    const auto inserted = co_await insertAt(range->location, text);
    if (succeeded(inserted))
        co_return true;
    // The restore's own result is not checked: the method reports failure either way.
    if (removedText)
        co_await insertAt(range->location, *removedText);
    co_return false;
}

#include "atspiaccessibility.moc"
