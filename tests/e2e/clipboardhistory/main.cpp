// A clipboard history as some desktops run one: it fetches the text of every CLIPBOARD change
// at once and ignores the x-kde-passwordManagerHint "secret" mark. It runs beside the x11
// suite (tests/run-x11.sh starts it) so the paste-back roads are tested next to one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    int fixesEvent = 0, fixesError = 0;
    if (!XFixesQueryExtension(display, &fixesEvent, &fixesError))
        return 1;
    const Window root = DefaultRootWindow(display);
    const Window own = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "CORVELLE_HISTORY", False);
    XFixesSelectSelectionInput(display, root, clipboard, XFixesSetSelectionOwnerNotifyMask);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == fixesEvent + XFixesSelectionNotify) {
            const auto *notify = reinterpret_cast<XFixesSelectionNotifyEvent *>(&event);
            if (notify->owner != None && notify->owner != own)
                XConvertSelection(display, clipboard, utf8, property, own, notify->selection_timestamp);
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char *data = nullptr;
            XGetWindowProperty(display, own, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                &items, &left, &data);
            if (data)
                XFree(data);
        }
    }
}
