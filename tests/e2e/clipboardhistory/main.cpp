// A clipboard history as some desktops run one: it fetches the text of every CLIPBOARD change
// at once and ignores the x-kde-passwordManagerHint "secret" mark. It runs beside the x11
// suite (tests/run-x11.sh starts it) so the paste-back roads are tested next to one.
//
// With --reown it also takes every change over, as managers that keep the clipboard alive do
// (xfce4-clipman, GPaste, parcellite): it fetches every format of the new content, owns the
// clipboard itself (at the current time, as they do) and serves what it fetched; it prints
// "REOWNED <n>" once the n-th change is its own, "MISSED" when it fetched nothing of one.
//
// With --reown-late it is such a manager on a busy machine, scheduled late: it fetches each
// change at once, but takes it over only once the next owner change has come (whoever made it),
// which is the latest a late take-over lands, and keeps fetching a change that the next one
// overtook. The first change it takes over at once, so it holds the clipboard the user starts
// with as --reown does.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Format
{
    Atom target = None;
    Atom type = None;
    int format = 8;
    std::vector<unsigned char> data;
};

// Transfer targets: the owner answers them itself, they are no content.
bool isTransport(Display *display, Atom target)
{
    for (const char *name :
        { "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION" }) {
        if (target == XInternAtom(display, name, False))
            return true;
    }
    return false;
}

// The property's bytes, deleted as read; false for an incremental transfer (not kept).
bool takeProperty(Display *display, Window window, Atom property, Atom incr, Format &out)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
            &items, &left, &data)
        != Success)
        return false;
    const bool whole = type != None && type != incr && left == 0;
    if (whole) {
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        out.type = type;
        out.format = format;
        out.data.assign(data, data + items * unit);
    }
    if (data)
        XFree(data);
    return whole;
}

} // namespace

int main(int argc, char **argv)
{
    const bool late = argc > 1 && std::strcmp(argv[1], "--reown-late") == 0;
    const bool reown = late || (argc > 1 && std::strcmp(argv[1], "--reown") == 0);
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
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    const Atom property = XInternAtom(display, "CORVELLE_HISTORY", False);
    XFixesSelectSelectionInput(display, root, clipboard, XFixesSetSelectionOwnerNotifyMask);

    // The change being taken over: its time, the targets still to fetch, what was fetched.
    Time changeTime = CurrentTime;
    bool inFetch = false;
    std::vector<Atom> toFetch;
    std::vector<Format> fetching;
    std::vector<Format> served;
    int reowned = 0;
    // Late: a change came after the one being fetched; what was fetched waits for the next one.
    bool overtaken = false;
    std::vector<Format> waiting;
    auto takeOver = [&](std::vector<Format> content) {
        served = std::move(content);
        XSetSelectionOwner(display, clipboard, own, CurrentTime);
        if (XGetSelectionOwner(display, clipboard) == own) {
            std::printf("REOWNED %d\n", ++reowned);
            std::fflush(stdout);
        }
    };
    auto fetchNext = [&] {
        if (!toFetch.empty()) {
            XConvertSelection(display, clipboard, toFetch.back(), property, own, changeTime);
            return;
        }
        inFetch = false;
        std::vector<Format> fetched = std::move(fetching);
        fetching.clear();
        if (fetched.empty()) {
            std::printf("MISSED\n");
            std::fflush(stdout);
        } else if (!late || reowned == 0 || overtaken) {
            takeOver(std::move(fetched));
        } else {
            waiting = std::move(fetched);
        }
    };

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == fixesEvent + XFixesSelectionNotify) {
            const auto *notify = reinterpret_cast<XFixesSelectionNotifyEvent *>(&event);
            if (notify->owner == None || notify->owner == own)
                continue;
            if (late && !waiting.empty()) {
                takeOver(std::move(waiting));
                waiting.clear();
                continue;
            }
            if (late && inFetch) {
                overtaken = true;
                continue;
            }
            changeTime = notify->selection_timestamp;
            toFetch.clear();
            fetching.clear();
            // A newer change replaces one still being fetched.
            inFetch = reown;
            overtaken = false;
            XConvertSelection(display, clipboard, reown ? targets : utf8, property, own, changeTime);
        } else if (event.type == SelectionNotify) {
            const XSelectionEvent &answer = event.xselection;
            if (answer.time != changeTime && answer.time != CurrentTime)
                continue; // an answer for a change already replaced
            Format got;
            const bool whole = answer.property != None && takeProperty(display, own, property, incr, got);
            if (!reown)
                continue;
            if (answer.target == targets) {
                if (whole && got.format == 32) {
                    const auto *atoms = reinterpret_cast<const long *>(got.data.data());
                    for (size_t i = 0; i < got.data.size() / sizeof(long); ++i) {
                        if (!isTransport(display, Atom(atoms[i])))
                            toFetch.push_back(Atom(atoms[i]));
                    }
                }
            } else if (!toFetch.empty() && answer.target == toFetch.back()) {
                toFetch.pop_back();
                if (whole) {
                    got.target = answer.target;
                    fetching.push_back(std::move(got));
                }
            } else {
                continue;
            }
            fetchNext();
        } else if (event.type == SelectionRequest) {
            const XSelectionRequestEvent &request = event.xselectionrequest;
            XSelectionEvent reply {};
            reply.type = SelectionNotify;
            reply.display = display;
            reply.requestor = request.requestor;
            reply.selection = request.selection;
            reply.target = request.target;
            reply.time = request.time;
            reply.property = None;
            const Atom into = request.property != None ? request.property : request.target;
            if (request.target == targets) {
                std::vector<long> list { long(targets) };
                for (const Format &f : served)
                    list.push_back(long(f.target));
                XChangeProperty(display, request.requestor, into, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(list.data()), int(list.size()));
                reply.property = into;
            } else {
                for (const Format &f : served) {
                    if (f.target != request.target)
                        continue;
                    const size_t unit = f.format == 32 ? sizeof(long) : size_t(f.format / 8);
                    XChangeProperty(display, request.requestor, into, f.type, f.format, PropModeReplace,
                        f.data.data(), int(f.data.size() / unit));
                    reply.property = into;
                    break;
                }
            }
            XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
            XFlush(display);
        } else if (event.type == SelectionClear) {
            served.clear();
        }
    }
}
