#pragma once
// Another X client pasting from CLIPBOARD with a window of its own (the paste target), taking
// the answer as scripted: whole, in part, or not at all (it gave up waiting before the answer).

#include <QByteArray>
#include <QDeadlineTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

class ScriptedRequestor
{
public:
    enum class Taking {
        Whole, // reads the whole property and deletes it, as ICCCM asks
        Part, // reads the first bytes only (deleting nothing: more are left)
        Nothing, // leaves the answer unread
    };

    ScriptedRequestor()
        : m_display(XOpenDisplay(nullptr))
    {
        if (m_display) {
            m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
            XFlush(m_display);
        }
    }
    ~ScriptedRequestor()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    unsigned long window() const { return m_window; }

    // Asks for `target` and waits up to `ceilingMs` for the answer; what it read (empty when
    // refused, unanswered or left unread). The answer goes into a property of its own, or with
    // `sameProperty` into the one every request uses (as Chromium asks).
    QByteArray fetch(const char *target, Taking taking, int ceilingMs, bool sameProperty = false)
    {
        if (!m_display)
            return {};
        const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        // Deleting an answer left unread would pass for reading it: none is deleted unread.
        const QByteArray name
            = "CORVELLE_PASTED_" + (sameProperty ? QByteArray("SAME") : QByteArray::number(++m_requests));
        const Atom property = XInternAtom(m_display, name.constData(), False);
        XConvertSelection(
            m_display, clipboard, XInternAtom(m_display, target, False), property, m_window, CurrentTime);
        XFlush(m_display);
        const QDeadlineTimer deadline(ceilingMs);
        for (;;) {
            while (XPending(m_display)) {
                XEvent ev;
                XNextEvent(m_display, &ev);
                if (ev.type != SelectionNotify || ev.xselection.property == None)
                    continue;
                if (taking == Taking::Nothing)
                    return {};
                return read(property, taking == Taking::Whole ? 1 << 20 : 1);
            }
            if (deadline.hasExpired())
                return {};
            pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
            ::poll(&fd, 1, int(qMin<qint64>(deadline.remainingTime(), 50)));
        }
    }

private:
    QByteArray read(Atom property, long words)
    {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *value = nullptr;
        XGetWindowProperty(m_display, m_window, property, 0, words, True, AnyPropertyType, &type, &format,
            &items, &after, &value);
        QByteArray out;
        if (value) {
            out = QByteArray(reinterpret_cast<const char *>(value), qsizetype(items) * (format / 8));
            XFree(value);
        }
        XFlush(m_display);
        return out;
    }

    Display *m_display = nullptr;
    Window m_window = 0;
    int m_requests = 0;
};
