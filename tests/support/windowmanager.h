#pragma once

// A marker for the window manager (see marker.h): true once it has handled everything it was
// asked before, and what that gave back to it. It answers a frame extents request for a window
// of ours in its turn; twice, as what it did for the first (a focus it gave a window) comes back
// to it as events before the second. Requests of this process's Qt windows count, those its
// posted events still make too (they are handled and the connection synced first), another
// program's once they reached the server. XCB only:
// Xlib's macros (None, Bool, Success) would change names in Qt's headers and in ours.
#include "marker.h"
#include "stepceiling.h"

#include <QGuiApplication>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

inline bool windowManagerCaughtUp()
{
    if (!reachMarker(postedEventsHandled()))
        return false;
    auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    auto *qt = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (qt && qt->connection())
        std::free(
            xcb_get_input_focus_reply(qt->connection(), xcb_get_input_focus(qt->connection()), nullptr));

    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    xcb_connection_t *c = owned.get();
    if (xcb_connection_has_error(c))
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *reply
            = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom("_NET_FRAME_EXTENTS");
    const xcb_window_t probe = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
    bool answered = true;
    for (int round = 0; answered && round < 2; ++round) {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = probe;
        message.type = request;
        xcb_send_event(c, 0, screen->root,
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&message));
        xcb_flush(c);
        answered = QTest::qWaitFor(
            [&] {
                bool set = false;
                while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                    set = set
                        || ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->atom == extents
                            && notify->state == XCB_PROPERTY_NEW_VALUE);
                    std::free(event);
                }
                return set;
            },
            StepCeilingMs);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    return answered;
}
