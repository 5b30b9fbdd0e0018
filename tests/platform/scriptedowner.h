#pragma once
// Another X client holding CLIPBOARD with text and a PNG, answering as scripted: at once, in
// parts (INCR), slowly, or not at all. Served from its own connection and thread.

#include <QByteArray>
#include <QSemaphore>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <atomic>

class ScriptedOwner : public QThread
{
public:
    enum class Answer {
        Whole, // every format in one reply
        Silent, // never answers, not even the list of formats
        SilentOnData, // lists its formats, never delivers one
        Refuses, // lists its formats, refuses to convert them
        Parts, // the PNG in parts, each at once
        PartsStall, // the PNG in parts: the first part, then nothing
        SilentOnImage, // delivers its text, never answers for the PNG it lists
        RefusesImage, // delivers its text, refuses the PNG it lists
    };

    // `advertised`: the size the first incremental transfer announces (0: the PNG's real size);
    // later ones announce the real size.
    ScriptedOwner(Answer answer, QByteArray png, quint32 advertised = 0)
        : m_answer(answer)
        , m_png(std::move(png))
        , m_advertised(advertised ? advertised : quint32(m_png.size()))
    {
        start();
        m_ready.acquire(); // the thread owns the clipboard, or failed to
    }
    ~ScriptedOwner() override
    {
        m_stop = true;
        wait();
    }

    static QByteArray text() { return QByteArrayLiteral("text from a scripted owner"); }
    bool owns() const { return m_owns; }
    // Parts the requestor asked for (deleted the property), and bytes sent in parts.
    int partsAsked() const { return m_partsAsked; }

protected:
    void run() override
    {
        Display *d = XOpenDisplay(nullptr);
        if (!d) {
            m_ready.release();
            return;
        }
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(d, "CLIPBOARD", False);
        m_targets = XInternAtom(d, "TARGETS", False);
        m_utf8 = XInternAtom(d, "UTF8_STRING", False);
        m_pngAtom = XInternAtom(d, "image/png", False);
        m_incr = XInternAtom(d, "INCR", False);
        XSetSelectionOwner(d, m_clipboard, w, CurrentTime);
        m_owns = XGetSelectionOwner(d, m_clipboard) == w;
        m_ready.release();
        while (!m_stop) {
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == SelectionRequest)
                    serve(d, ev.xselectionrequest);
                else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete
                    && ev.xproperty.window == m_incrRequestor && ev.xproperty.atom == m_incrProperty)
                    sendPart(d);
            }
            pollfd fd { ConnectionNumber(d), POLLIN, 0 };
            ::poll(&fd, 1, 20);
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    }

private:
    void serve(Display *d, const XSelectionRequestEvent &request)
    {
        if (m_answer == Answer::Silent)
            return;
        XSelectionEvent reply {};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = request.property;
        if (request.target == m_targets) {
            const Atom offered[] = { m_targets, m_utf8, m_pngAtom };
            XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(offered), 3);
        } else if (m_answer == Answer::SilentOnData
            || (m_answer == Answer::SilentOnImage && request.target == m_pngAtom)) {
            return;
        } else if (m_answer == Answer::RefusesImage && request.target == m_pngAtom) {
            reply.property = None;
        } else if (m_answer == Answer::Refuses) {
            reply.property = None;
        } else if (request.target == m_utf8) {
            XChangeProperty(d, request.requestor, request.property, m_utf8, 8, PropModeReplace,
                reinterpret_cast<const unsigned char *>(text().constData()), int(text().size()));
        } else if (request.target == m_pngAtom && m_answer == Answer::Whole) {
            XChangeProperty(d, request.requestor, request.property, m_pngAtom, 8, PropModeReplace,
                reinterpret_cast<const unsigned char *>(m_png.constData()), int(m_png.size()));
        } else if (request.target == m_pngAtom) {
            m_incrRequestor = request.requestor;
            m_incrProperty = request.property;
            m_sent = 0;
            XSelectInput(d, request.requestor, PropertyChangeMask);
            const long size = long(m_transfers++ == 0 ? m_advertised : quint32(m_png.size()));
            XChangeProperty(d, request.requestor, request.property, m_incr, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(&size), 1);
        } else {
            reply.property = None;
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(d);
    }

    void sendPart(Display *d)
    {
        ++m_partsAsked;
        if (m_answer == Answer::PartsStall && m_partsAsked > 1)
            return;
        if (m_sent > m_png.size())
            return; // the closing empty part went already
        const qsizetype n = qMin<qsizetype>(64 * 1024, m_png.size() - m_sent);
        XChangeProperty(d, m_incrRequestor, m_incrProperty, m_pngAtom, 8, PropModeReplace,
            reinterpret_cast<const unsigned char *>(m_png.constData() + m_sent), int(n));
        m_sent += n == 0 ? 1 : n;
        XFlush(d);
    }

    const Answer m_answer;
    const QByteArray m_png;
    const quint32 m_advertised;
    QSemaphore m_ready;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_owns { false };
    std::atomic<int> m_partsAsked { 0 };
    Atom m_clipboard = None, m_targets = None, m_utf8 = None, m_pngAtom = None, m_incr = None;
    Window m_incrRequestor = None;
    Atom m_incrProperty = None;
    qsizetype m_sent = 0;
    int m_transfers = 0;
};
