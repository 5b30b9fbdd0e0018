#include "platform/linux/atspiaccessibility.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QCoroDBusPendingCall>

#include <QAtomicInt>

namespace {

// An object reference as AT-SPI marshals it: (so).
struct ObjectRef
{
    QString service;
    QDBusObjectPath path;
};

QDBusArgument &operator<<(QDBusArgument &arg, const ObjectRef &ref)
{
    arg.beginStructure();
    arg << ref.service << ref.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, ObjectRef &ref)
{
    arg.beginStructure();
    arg >> ref.service >> ref.path;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(ObjectRef)

namespace {

const QString RegistryService = QStringLiteral("org.a11y.atspi.Registry");
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString AccessibleIface = QStringLiteral("org.a11y.atspi.Accessible");
const QString TextIface = QStringLiteral("org.a11y.atspi.Text");
const QString EditableTextIface = QStringLiteral("org.a11y.atspi.EditableText");
const QString ComponentIface = QStringLiteral("org.a11y.atspi.Component");

// AT-SPI enumeration values (atspi-constants.h).
enum : uint {
    RoleCanvas = 6, RoleCheckMenuItem = 8, RoleComboBox = 11, RoleDialog = 16, RoleFrame = 23, RoleIcon = 26,
    RoleImage = 27, RoleLabel = 29, RoleLayeredPane = 30, RoleMenu = 33, RoleMenuBar = 34, RoleMenuItem = 35,
    RolePasswordText = 40, RolePopupMenu = 41, RolePushButton = 43, RoleRadioMenuItem = 45, RoleScrollBar = 48,
    RoleSlider = 51, RoleTerminal = 60, RoleText = 61, RoleToggleButton = 62, RoleToolBar = 63, RoleUnknown = 67,
    RoleWindow = 69, RoleParagraph = 73, RoleEditbar = 77, RoleEntry = 79, RoleDocumentFrame = 82,
    RoleDocumentText = 94, RoleDocumentWeb = 95, RoleTitleBar = 104, RoleStatic = 116,
};
enum : int { StateActive = 1, StateFocused = 12, StateMultiLine = 17, StateShowing = 25 };

bool hasState(quint64 states, int state)
{
    return states & (quint64(1) << state);
}

QAtomicInt g_connectionCounter;

} // namespace

AtSpiAccessibility::AtSpiAccessibility()
    : m_connectionName(QStringLiteral("corvelle-a11y-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
    qDBusRegisterMetaType<ObjectRef>();
    qDBusRegisterMetaType<QList<ObjectRef>>();
}

AtSpiAccessibility::~AtSpiAccessibility()
{
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QString AtSpiAccessibility::roleName(uint role, bool multiLine)
{
    switch (role) {
    case RoleText:
    case RoleEntry:
    case RoleEditbar:
        return multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case RoleDocumentText: return QStringLiteral("AXTextArea");
    case RoleDocumentWeb:
    case RoleDocumentFrame: return QStringLiteral("AXWebArea");
    case RoleComboBox: return QStringLiteral("AXComboBox");
    case RoleLabel:
    case RoleStatic:
    case RoleParagraph: return QStringLiteral("AXStaticText");
    case RolePasswordText: return QStringLiteral("AXSecureTextField");
    case RoleTerminal: return QStringLiteral("AXTerminal");
    case RoleScrollBar: return QStringLiteral("AXScrollBar");
    case RoleMenu:
    case RolePopupMenu: return QStringLiteral("AXMenu");
    case RoleMenuBar: return QStringLiteral("AXMenuBar");
    case RoleMenuItem:
    case RoleCheckMenuItem:
    case RoleRadioMenuItem: return QStringLiteral("AXMenuItem");
    case RoleSlider: return QStringLiteral("AXSlider");
    case RoleToolBar: return QStringLiteral("AXToolbar");
    case RoleTitleBar: return QStringLiteral("AXTitleBar");
    case RoleFrame:
    case RoleWindow:
    case RoleDialog: return QStringLiteral("AXWindow");
    case RolePushButton:
    case RoleToggleButton: return QStringLiteral("AXButton");
    case RoleImage:
    case RoleIcon: return QStringLiteral("AXImage");
    case RoleCanvas: return QStringLiteral("AXCanvas");
    case RoleLayeredPane: return QStringLiteral("AXLayoutArea");
    case RoleUnknown: return QStringLiteral("AXUnknown");
    default: return QStringLiteral("AXGroup");
    }
}

QCoro::Task<bool> AtSpiAccessibility::connectBus()
{
    if (m_bus && m_bus->isConnected())
        co_return true;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return false;
    const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = co_await qCoro(session.asyncCall(ask, int(CallTimeout.count()))).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const QString address = reply.arguments().constFirst().toString();
    if (m_bus)
        QDBusConnection::disconnectFromBus(m_connectionName);
    m_bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!m_bus->isConnected()) {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        co_return false;
    }
    m_pidOfService.clear();
    m_toolkitOfService.clear();
    co_return true;
}

QCoro::Task<std::optional<QDBusMessage>> AtSpiAccessibility::call(AccessibleRef target, QString interface,
                                                                   QString method, QVariantList args)
{
    if (!target.isValid() || !co_await connectBus())
        co_return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(target.service, target.path, interface, method);
    message.setArguments(args);
    const QDBusMessage reply = co_await qCoro(m_bus->asyncCall(message, int(CallTimeout.count()))).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

QCoro::Task<bool> AtSpiAccessibility::isTrusted()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return false;
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = co_await qCoro(session.asyncCall(get, int(CallTimeout.count()))).waitForFinished();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    const bool enabled = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    co_return enabled && co_await connectBus();
}

QCoro::Task<bool> AtSpiAccessibility::enable()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return false;
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = co_await qCoro(session.asyncCall(set, int(CallTimeout.count()))).waitForFinished();
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<QList<AccessibleRef>> AtSpiAccessibility::children(AccessibleRef element)
{
    QList<AccessibleRef> out;
    const auto reply = co_await call(element, AccessibleIface, QStringLiteral("GetChildren"));
    if (!reply || reply->arguments().isEmpty())
        co_return out;
    const auto refs = qdbus_cast<QList<ObjectRef>>(reply->arguments().constFirst());
    for (const ObjectRef &r : refs) {
        if (r.path.path() != NullPath && !r.service.isEmpty())
            out.append({r.service, r.path.path()});
    }
    co_return out;
}

QCoro::Task<std::optional<quint64>> AtSpiAccessibility::states(AccessibleRef element)
{
    const auto reply = co_await call(element, AccessibleIface, QStringLiteral("GetState"));
    if (!reply || reply->arguments().isEmpty())
        co_return std::nullopt;
    const auto words = qdbus_cast<QList<uint>>(reply->arguments().constFirst());
    quint64 bits = 0;
    if (words.size() > 0)
        bits |= words[0];
    if (words.size() > 1)
        bits |= quint64(words[1]) << 32;
    co_return bits;
}

QCoro::Task<QStringList> AtSpiAccessibility::interfaces(AccessibleRef element)
{
    const auto reply = co_await call(element, AccessibleIface, QStringLiteral("GetInterfaces"));
    if (!reply || reply->arguments().isEmpty())
        co_return QStringList();
    co_return qdbus_cast<QStringList>(reply->arguments().constFirst());
}

QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::applicationOf(qint64 pid)
{
    if (pid <= 0)
        co_return std::nullopt;
    const AccessibleRef registry{RegistryService, RootPath};
    const AccessibleRef busDaemon{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")};
    const QList<AccessibleRef> apps = co_await children(registry);
    for (const AccessibleRef &app : apps) {
        auto known = m_pidOfService.constFind(app.service);
        if (known == m_pidOfService.cend()) {
            const QVariantList args{app.service};
            const auto reply = co_await call(busDaemon, QStringLiteral("org.freedesktop.DBus"),
                                             QStringLiteral("GetConnectionUnixProcessID"), args);
            if (!reply || reply->arguments().isEmpty())
                continue;
            known = m_pidOfService.insert(app.service, qint64(reply->arguments().constFirst().toUInt()));
        }
        if (*known == pid)
            co_return AccessibleRef{app.service, RootPath};
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::focusedElement(qint64 pid)
{
    const auto app = co_await applicationOf(pid);
    if (!app)
        co_return std::nullopt;
    // Depth-first through what is showing, active windows first. A peer that stops answering
    // ends the search at its first time-out.
    QList<AccessibleRef> stack;
    QList<AccessibleRef> windows = co_await children(*app);
    QList<AccessibleRef> inactive;
    for (const AccessibleRef &w : windows) {
        const auto s = co_await states(w);
        if (!s)
            co_return std::nullopt;
        if (hasState(*s, StateActive))
            stack.append(w);
        else if (hasState(*s, StateShowing))
            inactive.append(w);
    }
    stack = inactive + stack; // popped from the back: active ones first
    int visited = 0;
    while (!stack.isEmpty() && visited++ < SearchBudget) {
        const AccessibleRef node = stack.takeLast();
        const auto s = co_await states(node);
        if (!s)
            co_return std::nullopt;
        if (hasState(*s, StateFocused))
            co_return node;
        if (!hasState(*s, StateShowing) && visited > 1)
            continue;
        const QList<AccessibleRef> kids = co_await children(node);
        for (auto it = kids.crbegin(); it != kids.crend(); ++it)
            stack.append(*it);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AccessibleRef>> AtSpiAccessibility::elementAt(qint64 pid, QPoint pos)
{
    const auto app = co_await applicationOf(pid);
    if (!app)
        co_return std::nullopt;
    const QVariantList where{pos.x(), pos.y(), uint(0) /* screen coordinates */};
    for (const AccessibleRef &window : co_await children(*app)) {
        const auto contains = co_await call(window, ComponentIface, QStringLiteral("Contains"), where);
        if (!contains || contains->arguments().isEmpty() || !contains->arguments().constFirst().toBool())
            continue;
        AccessibleRef current = window;
        for (int depth = 0; depth < 32; ++depth) {
            const auto reply = co_await call(current, ComponentIface, QStringLiteral("GetAccessibleAtPoint"), where);
            if (!reply || reply->arguments().isEmpty())
                break;
            const auto child = qdbus_cast<ObjectRef>(reply->arguments().constFirst());
            if (child.service.isEmpty() || child.path.path() == NullPath || child.path.path() == current.path)
                break;
            current = {child.service, child.path.path()};
        }
        co_return current;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AtSpiAccessibility::role(AccessibleRef element)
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
    co_return roleName(atspiRole, multiLine);
}

QCoro::Task<bool> AtSpiAccessibility::supportsTextSelection(AccessibleRef element)
{
    if ((co_await interfaces(element)).contains(TextIface))
        co_return true;
    static const QStringList textRoles{"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField", "AXStaticText", "AXWebArea"};
    const auto r = co_await role(element);
    co_return r && textRoles.contains(*r);
}

QCoro::Task<std::optional<TextRange>> AtSpiAccessibility::selectedRange(AccessibleRef element)
{
    const auto count = co_await call(element, TextIface, QStringLiteral("GetNSelections"));
    if (!count || count->arguments().isEmpty())
        co_return std::nullopt;
    if (count->arguments().constFirst().toInt() > 0) {
        const QVariantList first{0};
        const auto sel = co_await call(element, TextIface, QStringLiteral("GetSelection"), first);
        if (!sel || sel->arguments().size() < 2)
            co_return std::nullopt;
        const int start = sel->arguments().at(0).toInt();
        const int end = sel->arguments().at(1).toInt();
        co_return TextRange{qMin(start, end), qAbs(end - start)};
    }
    // Nothing selected: the caret, as an empty range.
    QVariantList args{TextIface, QStringLiteral("CaretOffset")};
    const auto caret = co_await call(element, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), args);
    if (!caret || caret->arguments().isEmpty())
        co_return std::nullopt;
    co_return TextRange{caret->arguments().constFirst().value<QDBusVariant>().variant().toInt(), 0};
}

QCoro::Task<std::optional<QString>> AtSpiAccessibility::text(AccessibleRef element, TextRange range)
{
    const QVariantList span{range.location, range.location + range.length};
    const auto reply = co_await call(element, TextIface, QStringLiteral("GetText"), span);
    if (!reply || reply->arguments().isEmpty())
        co_return std::nullopt;
    co_return reply->arguments().constFirst().toString();
}

QCoro::Task<std::optional<QString>> AtSpiAccessibility::selectedText(AccessibleRef element)
{
    const auto range = co_await selectedRange(element);
    if (!range || range->length <= 0)
        co_return std::nullopt;
    co_return co_await text(element, *range);
}

QCoro::Task<bool> AtSpiAccessibility::setSelectedRange(AccessibleRef element, TextRange range)
{
    const auto count = co_await call(element, TextIface, QStringLiteral("GetNSelections"));
    if (!count || count->arguments().isEmpty())
        co_return false;
    const int start = range.location;
    const int end = range.location + range.length;
    std::optional<QDBusMessage> reply;
    const QVariantList first{0};
    const QVariantList caret{start};
    const QVariantList replaceFirst{0, start, end};
    const QVariantList span{start, end};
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

QCoro::Task<QString> AtSpiAccessibility::toolkitOf(QString service)
{
    const auto known = m_toolkitOfService.constFind(service);
    if (known != m_toolkitOfService.cend())
        co_return *known;
    const QVariantList args{QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName")};
    const AccessibleRef app{service, RootPath};
    const auto reply = co_await call(app, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), args);
    if (!reply || reply->arguments().isEmpty())
        co_return QString();
    const QString name = reply->arguments().constFirst().value<QDBusVariant>().variant().toString();
    m_toolkitOfService.insert(service, name);
    co_return name;
}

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
        int length = int(piece.toUcs4().size());
        if (toolkit.compare(QLatin1String("Qt"), Qt::CaseInsensitive) == 0)
            length = int(piece.size());
        else if (toolkit.startsWith(QLatin1String("GTK"), Qt::CaseInsensitive)
                 || toolkit.compare(QLatin1String("GAIL"), Qt::CaseInsensitive) == 0)
            length = int(piece.toUtf8().size());
        const QVariantList insertion{offset, piece, length};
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
        const QVariantList span{range->location, range->location + range->length};
        const auto removed = co_await call(element, EditableTextIface, QStringLiteral("DeleteText"), span);
        if (!succeeded(removed))
            co_return false;
    }
    const auto inserted = co_await insertAt(range->location, text);
    if (succeeded(inserted))
        co_return true;
    if (removedText)
        co_await insertAt(range->location, *removedText);
    co_return false;
}
