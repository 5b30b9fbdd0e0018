#pragma once

// Real pointer input (XTest) and window facts read straight from the X server, for tests that
// repeat a gesture many times: one connection of the test's own instead of a helper process per
// step, which on a busy machine costs a good part of a second each.

#include "platform/linux/x11support.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace xdesk {

struct Window
{
    quint64 id = 0;
    QString name;
    QRect geometry; // on the screen, without the window manager's frame
};

class Desk
{
public:
    Desk()
        : m_display(x11::openDisplay())
    {
    }
    ~Desk()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Desk(const Desk &) = delete;
    Desk &operator=(const Desk &) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // Each returns once the server has handled it.
    void moveTo(QPoint p)
    {
        XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
        XSync(m_display, False);
    }
    void button(bool down, unsigned int button = 1)
    {
        XTestFakeButtonEvent(m_display, button, down ? True : False, 0);
        XSync(m_display, False);
    }
    void click(QPoint p)
    {
        moveTo(p);
        button(true);
        button(false);
    }
    // Mapped, with every ancestor mapped too.
    bool viewable(quint64 window)
    {
        XWindowAttributes a {};
        x11::ErrorTrap trap(m_display);
        const Status ok = XGetWindowAttributes(m_display, ::Window(window), &a);
        return !trap.sync() && ok && a.map_state == IsViewable;
    }
    // The window's place on the screen; empty when it is gone.
    QRect geometry(quint64 window)
    {
        XWindowAttributes a {};
        int x = 0, y = 0;
        ::Window child = None;
        x11::ErrorTrap trap(m_display);
        const Status ok = XGetWindowAttributes(m_display, ::Window(window), &a)
            && XTranslateCoordinates(
                m_display, ::Window(window), DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return trap.sync() || !ok ? QRect() : QRect(x, y, a.width, a.height);
    }

    // The viewable windows that process `pid` made and named as its own (_NET_WM_PID), anywhere
    // in the tree: top-level ones, and those another program holds (an icon in a tray).
    QList<Window> windowsOf(qint64 pid)
    {
        QList<Window> out;
        collect(DefaultRootWindow(m_display), pid, out, 0);
        return out;
    }

private:
    void collect(::Window parent, qint64 pid, QList<Window> &out, int depth)
    {
        ::Window root = None, up = None, *children = nullptr;
        unsigned int n = 0;
        {
            x11::ErrorTrap trap(m_display);
            if (!XQueryTree(m_display, parent, &root, &up, &children, &n) || trap.sync()) {
                if (children)
                    XFree(children);
                return;
            }
        }
        for (unsigned int i = 0; i < n; ++i) {
            const ::Window w = children[i];
            if (!viewable(w))
                continue;
            if (pidOf(w) == pid)
                out << Window { w, nameOf(w), geometry(w) };
            else if (depth < 4)
                collect(w, pid, out, depth + 1);
        }
        if (children)
            XFree(children);
    }
    qint64 pidOf(::Window w)
    {
        const QByteArray v = property(w, x11::atom(m_display, "_NET_WM_PID"), XA_CARDINAL);
        return v.size() >= qsizetype(sizeof(long)) ? qint64(*reinterpret_cast<const long *>(v.constData()))
                                                   : 0;
    }
    QString nameOf(::Window w)
    {
        const QByteArray utf8
            = property(w, x11::atom(m_display, "_NET_WM_NAME"), x11::atom(m_display, "UTF8_STRING"));
        return QString::fromUtf8(utf8.isEmpty() ? property(w, XA_WM_NAME, XA_STRING) : utf8);
    }
    QByteArray property(::Window w, Atom name, Atom type)
    {
        Atom actual = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        x11::ErrorTrap trap(m_display);
        const int status = XGetWindowProperty(
            m_display, w, name, 0, 1024, False, type, &actual, &format, &n, &after, &data);
        QByteArray out;
        if (!trap.sync() && status == Success && data && actual != None)
            out = QByteArray(reinterpret_cast<const char *>(data),
                qsizetype(n) * (format == 32 ? qsizetype(sizeof(long)) : format / 8));
        if (data)
            XFree(data);
        return out;
    }

    Display *m_display;
};

} // namespace xdesk
