#include "platform/linux/x11permissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace {

// A short-lived connection per probe: a cached one would make Xlib exit the process if the
// server went away between probes. Opening a local connection takes well under a millisecond.
struct DisplayCloser
{
    void operator()(Display *d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay()
{
    return DisplayPtr(XOpenDisplay(nullptr));
}

// The desktop's accessibility switch: while it is off, applications publish no accessibility
// tree and no selection can be read. A local round trip on the session bus (well under a
// millisecond), bounded in case the bus launcher hangs.
bool accessibilityBusEnabled()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return false;
    QDBusMessage get
        = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = session.call(get, QDBus::Block, 250);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

bool X11Permissions::accessibilityTrusted()
{
    return selectionAccessAvailable() && accessibilityBusEnabled();
}

bool X11Permissions::selectionAccessAvailable()
{
    DisplayPtr display = openDisplay();
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor);
}

bool X11Permissions::inputMonitoringGranted()
{
    DisplayPtr display = openDisplay();
    if (!display)
        return false;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error))
        return false;
    // Raw events on the root window need XInput 2.0 or later.
    int major = 2, minor = 0;
    return XIQueryVersion(display.get(), &major, &minor) == Success && major >= 2;
}

X11Permissions::X11Permissions(std::function<bool()> audioInputExists)
    : m_audioInputExists(std::move(audioInputExists))
{
}

bool X11Permissions::microphoneGranted()
{
    return m_audioInputExists && m_audioInputExists();
}
