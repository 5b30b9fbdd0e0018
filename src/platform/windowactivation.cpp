/*
 * Brings a window to front and asks for focus.
 */
#include "platform/windowactivation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

void raiseAndActivate(QWindow *window)
{
    if (!window)
        return;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // This applies only under xcb, where the native interface exposes a server timestamp and
    // setters for the app and user times.
    if (native && screen && QGuiApplication::platformName() == QLatin1String("xcb")) {
        using SetTime = void (*)(QScreen *, quint32);
        // The timestamp comes back encoded in a pointer-sized value. A result of 0 means none was
        // obtained, and then neither setter is called.
        const auto now = quint32(quintptr(native->nativeResourceForScreen("gettimestamp", screen)));
        const auto setAppTime = reinterpret_cast<SetTime>(
            reinterpret_cast<void *>(native->nativeResourceFunctionForScreen("setapptime")));
        const auto setUserTime = reinterpret_cast<SetTime>(
            reinterpret_cast<void *>(native->nativeResourceFunctionForScreen("setappusertime")));
        if (now && setAppTime)
            setAppTime(screen, now);
        if (now && setUserTime)
            setUserTime(screen, now);
    }
    // The order matters: the window is shown before it is raised, and raised before activation is
    // requested.
    window->show();
    window->raise();
    window->requestActivate();
}
