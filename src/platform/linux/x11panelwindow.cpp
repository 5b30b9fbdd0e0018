#include "platform/linux/x11panelwindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QWindow>

// Xlib's macros (Bool, None, ...) after every Qt header.
#include "platform/linux/x11support.h"

#include <X11/Xatom.h>

namespace x11 {

namespace {

bool g_unmanagedPanels = false;

// Our own connection, flushed before Qt maps the window on its connection.
Display *display()
{
    static Display *const d = openDisplay();
    return d;
}

void addSkipStates(Window window)
{
    Display *d = display();
    if (!d)
        return;
    const Atom state = atom(d, "_NET_WM_STATE");
    QList<Atom> wanted { atom(d, "_NET_WM_STATE_SKIP_TASKBAR"), atom(d, "_NET_WM_STATE_SKIP_PAGER") };
    ErrorTrap trap(d);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32) {
        const auto *present = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < count; ++i)
            wanted.removeAll(present[i]);
    }
    if (data)
        XFree(data);
    if (!wanted.isEmpty())
        XChangeProperty(d, window, state, XA_ATOM, 32, PropModeAppend,
            reinterpret_cast<const unsigned char *>(wanted.constData()), int(wanted.size()));
    trap.sync();
}

class SkipTaskbarFilter : public QObject
{
public:
    using QObject::QObject;
    // Show comes after the native window is made and before it is mapped.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            addSkipStates(Window(static_cast<QWindow *>(watched)->winId()));
        return false;
    }
};

} // namespace

void keepOutOfTaskbar(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    window->installEventFilter(new SkipTaskbarFilter(window));
}

} // namespace x11

namespace x11 {

void setUnmanagedPanels(bool unmanaged)
{
    g_unmanagedPanels = unmanaged;
}

Qt::WindowFlags panelFlags(Qt::WindowFlags flags)
{
    return g_unmanagedPanels ? flags | Qt::X11BypassWindowManagerHint : flags;
}

} // namespace x11
