// Figures of the selection road on a real X server; prints them as tables and never fails on them.
// Build it optimised (-DCMAKE_BUILD_TYPE=Release) for figures worth comparing, and measure on
// quiet cores:
//
//   cmake --build build-rel --target bench_mainroad corvelle-app
//   taskset -c 6,7 tests/run-x11.sh build-rel/tests/e2e/bench_mainroad
//   options: --runs <n> (drags per variant, 24),
//            --variant small|large|large-search|slow|large-search-slow|mousepad|firefox (all),
//            --latency-only (skips the CPU figures)
//
// Every wait runs the event loop itself and wakes on the awaited event or a precise timer (never
// QTest::qWait, which sleeps 10 ms between passes and would add its own delay and CPU).
//
// 1. Latency from the mouse-up of a drag to the island's first frame, for fixture variants:
//    small (the plain fixture), large (200 buttons in the window, the fields a level below them;
//    it reports its focus, so no search), large-search (the large one sending no accessibility
//    events: the focused field is not reported, so the road searches for it past the 200
//    buttons), slow (the large one, reporting its focus, answering every accessibility request
//    2.5 ms late) and large-search-slow (no events and slow answers: the search's cost shows past
//    the debounce), then in two real applications in the same run: mousepad (GTK 3) and a
//    Firefox ESR <textarea> (tests/realapps). The mouse-up is the X server's time of the raw
//    release (read on a connection of its own, 1 ms resolution, truncated), not the time this
//    process hears of it; where the server's clock is not this machine's monotonic clock the
//    bench says so and stamps the release when it arrives.
//    Printed as p50, p95 and max, with the accessibility requests each fixture answered per
//    gesture, and the steps: debounce (mouse-up to the selection check), read (check to the
//    island's show), show (the show call itself), map (show returned to the window mapped) and
//    paint (mapped to the first frame), and `uptime` beside each variant's figures. Every gesture's island
//    must hold the text the drag selected (a wrong or missing one is counted, not measured). The first island
//    after the road is built (prepared as the application prepares it) is its own line, before the variants.
// 2. The application's CPU (the real binary, signed in, on its own) per 1,000 raw pointer motions
//    above its idle rate: with no button held and during a held left drag.
// 3. The application's CPU over 10 s without input, with its selection monitor on and, in a
//    second start, off.
#include "app/application.h"
#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "realapps.h"
#include "sniwatcher.h"
#include "support/mainroad.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

// CLOCK_MONOTONIC in ns: the clock an X server stamps its events with (in ms).
qint64 monoNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The server's 32-bit millisecond time `serverMs` on the monotonic clock in ns, taken as the
// latest such time not after now (it wraps every 49 days).
qint64 serverTimeNs(quint32 serverMs)
{
    const qint64 nowMs = monoNs() / 1000000;
    const qint64 ms = nowMs - qint64(quint32(quint32(nowMs) - serverMs));
    return ms * 1000000;
}

// The X server's time of every raw left-button release, read on a connection of its own by a
// thread that only waits for them: the stamp is the server's, whatever this process is doing.
class ReleaseStamps
{
public:
    ReleaseStamps()
    {
        m_display = XOpenDisplay(nullptr);
        int event = 0, error = 0;
        if (!m_display || !XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error))
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        m_offsetMs = clockOffsetMs();
        XFlush(m_display);
        if (pipe(m_stop) != 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~ReleaseStamps()
    {
        if (m_thread.joinable()) {
            const char c = 0;
            [[maybe_unused]] const auto n = write(m_stop[1], &c, 1);
            m_thread.join();
        }
        if (m_stop[0] >= 0) {
            close(m_stop[0]);
            close(m_stop[1]);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }
    // Whether the server's clock is this machine's monotonic one (within 2 ms): only then are its
    // times comparable with ours.
    bool serverClockIsOurs() const { return m_thread.joinable() && std::abs(m_offsetMs) <= 2; }
    qint64 offsetMs() const { return m_offsetMs; }
    // Releases seen so far and the server time of the last one, in monotonic ns.
    int count() const { return m_count; }
    qint64 lastNs() const { return m_lastNs; }

private:
    // The server's time now (a property change it stamps) less the monotonic time then, in ms.
    qint64 clockOffsetMs()
    {
        const Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -1, -1, 1, 1, 0, 0, 0);
        XSelectInput(m_display, w, PropertyChangeMask);
        const Atom stamp = XInternAtom(m_display, "_BENCH_TIME", False);
        const qint64 before = monoNs() / 1000000;
        XChangeProperty(m_display, w, stamp, XA_STRING, 8, PropModeReplace, nullptr, 0);
        XEvent ev;
        XWindowEvent(m_display, w, PropertyChangeMask, &ev);
        const qint64 after = monoNs() / 1000000;
        XDestroyWindow(m_display, w);
        const auto server = qint64(quint32(ev.xproperty.time));
        const auto low = qint64(quint32(before)), high = qint64(quint32(after));
        // Within [before, after] the clocks agree; otherwise by how far they are apart.
        if (server < low)
            return server - low;
        if (server > high)
            return server - high;
        return 0;
    }
    void run()
    {
        pollfd fds[2] = { { ConnectionNumber(m_display), POLLIN, 0 }, { m_stop[0], POLLIN, 0 } };
        for (;;) {
            while (XPending(m_display)) {
                XEvent ev;
                XNextEvent(m_display, &ev);
                XGenericEventCookie *cookie = &ev.xcookie;
                if (cookie->type == GenericEvent && cookie->extension == m_xiOpcode
                    && XGetEventData(m_display, cookie)) {
                    const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
                    if (cookie->evtype == XI_RawButtonRelease && raw->detail == 1) {
                        m_lastNs = serverTimeNs(quint32(raw->time));
                        ++m_count;
                    }
                    XFreeEventData(m_display, cookie);
                }
            }
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
        }
    }

    Display *m_display = nullptr;
    int m_xiOpcode = 0;
    qint64 m_offsetMs = 0;
    int m_stop[2] = { -1, -1 };
    std::thread m_thread;
    std::atomic<int> m_count { 0 };
    std::atomic<qint64> m_lastNs { -1 };
};

ReleaseStamps *releaseStamps = nullptr;

double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Another process's CPU time so far, every thread, in ms (the scheduler's nanosecond count).
double cpuMsOf(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(f.readAll()).section(' ', 0, 0).toDouble() / 1e6;
    }
    return total;
}

// Runs the event loop for `ms`, sleeping in it until events come.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds (checked after every millisecond) or `timeoutMs`.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= timeoutMs)
            loop.quit();
    });
    check.start(1);
    loop.exec();
    return done();
}

// 1,000 relative pointer moves in one xdotool run, back and forth (absolute moves are
// warps, which make no raw motion at all).
QStringList motions()
{
    QStringList args;
    for (int i = 0; i < 1000; ++i)
        args << "mousemove_relative"
             << "--" << (i % 2 ? "-7" : "7") << "0";
    return args;
}

void line(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// `uptime` as the machine prints it: the figures beside it are only as good as it is quiet.
QString uptime()
{
    QProcess p;
    p.start(QStringLiteral("uptime"), {});
    if (!p.waitForFinished(5000))
        return QStringLiteral("uptime: no answer");
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

QString cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    QStringList list;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                list << QString::number(c);
    return list.join(',');
}

// Nearest-rank percentile; -1 when there is nothing.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    const auto rank = qsizetype(std::ceil(p / 100.0 * double(v.size())));
    return v[qBound<qsizetype>(0, rank - 1, v.size() - 1)];
}

QString ms(double v)
{
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', 1);
}

// A table printed as it is filled: the first column left-aligned, the others right-aligned.
class Table
{
public:
    Table(const QString &title, QList<QPair<QString, int>> columns)
        : m_columns(std::move(columns))
    {
        line(QString());
        line(title);
        QStringList names;
        for (const auto &c : m_columns)
            names << c.first;
        add(names);
        QString rule = QStringLiteral("|");
        for (const auto &c : m_columns)
            rule += QString(c.second + 2, QLatin1Char('-')) + QLatin1Char('|');
        line(rule);
    }
    void add(const QStringList &cells) const
    {
        QString text = QStringLiteral("|");
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            const QString cell = cells.value(i);
            const int width = m_columns[i].second;
            text += QLatin1Char(' ') + (i == 0 ? cell.leftJustified(width) : cell.rightJustified(width))
                + QStringLiteral(" |");
        }
        line(text);
    }

private:
    QList<QPair<QString, int>> m_columns;
};

struct Variant
{
    QString name;
    QStringList args;
};

// What one latency run drags in: a window, the row to drag along, and how to put the text back
// (and unselect it) before each drag.
struct Target
{
    QString name;
    quint64 window = 0;
    qint64 pid = 0;
    QPoint from, to;
    std::function<void(int)> reset;
    // The text gesture `i` selects.
    std::function<QString(int)> expected;
    // The accessibility requests the target has answered so far, where it counts them.
    std::function<int()> requests;
};

// One line of the latency tables.
struct Figures
{
    QString name;
    int asked = 0, wrongText = 0, requests = -1;
    QList<double> total, heard, debounce, read, show, map, paint;
    QString uptime;
    double cpuMs = 0;
};

QList<Figures> results;

// Tells when the island's window is mapped: the X server's MapNotify, as this process reads it.
class MapWatch : public QAbstractNativeEventFilter
{
public:
    quint32 window = 0;
    std::function<void()> onMap;
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || !onMap)
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY
            && reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == window)
            onMap();
        return false;
    }
};

void measureLatency(MainRoad &road, const Target &target, int runs);

void measureLatency(MainRoad &road, const Variant &variant, int runs, bool firstOnly = false)
{
    FixtureApp fixture(variant.args);
    if (!fixture.isReady()) {
        line(variant.name + ": fixture did not start");
        return;
    }
    Target target;
    target.name = variant.name;
    target.window = fixture.windowId("edit");
    target.pid = fixture.pid();
    QCoro::waitFor(road.workspace.activate(WindowInfo { target.window, target.pid, {}, {} }));
    fixture.ask("focus edit", "FOCUSED");
    const QRect edit = fixture.geometry("edit");
    target.from = QPoint(edit.left() + 3, edit.top() + 14);
    target.to = QPoint(edit.right() - 6, edit.top() + 14);
    const auto sentence = [](int i) { return QStringLiteral("benchmark sentence number %1").arg(i); };
    target.reset = [&fixture, sentence](int i) { fixture.ask("set edit " + sentence(i), "OK"); };
    // The drag runs past the end of the line: all of it.
    target.expected = sentence;
    target.requests = [&fixture] {
        return fixture.ask(QStringLiteral("a11y-calls"), QStringLiteral("A11Y ")).mid(5).toInt();
    };
    if (firstOnly)
        target.name = QStringLiteral("first island (") + target.name + QStringLiteral(")");
    measureLatency(road, target, firstOnly ? 1 : runs);
}

// A real application's text field, found over the accessibility bus once it holds `text`.
// Before each drag the field gets its text back (typed where the application ignores an
// accessible reset), the focus confirmed (a browser just started misses its first clicks) and
// no selection.
void measureLatency(
    MainRoad &road, const QString &name, realapps::RealApp &app, const QString &text, int runs)
{
    using namespace realapps;
    A11yBus bus;
    std::optional<AccessibleRef> field;
    if (!activate(road, app)) {
        line(name + ": no window");
        return;
    }
    spinUntil(
        [&] {
            field = QCoro::waitFor(road.realA11y.focusedElement(app.pid()));
            return field && bus.text(*field) == text;
        },
        30000);
    if (!field || bus.text(*field) != text) {
        line(name + ": text field not found over accessibility");
        return;
    }
    const AccessibleRef e = *field;
    const QString ready = prepareField(road, bus, app, e, text);
    if (!ready.isEmpty()) {
        line(name + ": " + ready);
        return;
    }
    Target target;
    target.name = name;
    target.window = app.window();
    target.pid = app.pid();
    const QRect first = bus.extents(e, 4), last = bus.extents(e, 14);
    target.from = QPoint(first.left() + 1, first.center().y());
    target.to = QPoint(last.right() - 1, last.center().y());
    target.reset = [&road, &bus, &app, e, text, name](int i) {
        const QString ready = prepareField(road, bus, app, e, text);
        if (!ready.isEmpty())
            line(QStringLiteral("  %1 gesture %2: %3").arg(name).arg(i).arg(ready));
    };
    // What the application itself reports selected after the drag.
    target.expected = [&bus, e, text](int) {
        const QStringList range = bus.selection(e).split(QLatin1Char('-'));
        if (range.size() != 2)
            return QString();
        return text.mid(range[0].toInt(), range[1].toInt() - range[0].toInt());
    };
    measureLatency(road, target, runs);
}

void measureLatency(MainRoad &road, const Target &target, int runs)
{
    QCoro::waitFor(road.workspace.activate(WindowInfo { target.window, target.pid, {}, {} }));

    qint64 mouseUpNs = -1, heardUpNs = -1, checkNs = -1, showingNs = -1, shownNs = -1, mapNs = -1;
    std::atomic<qint64> frameNs { -1 };
    QMetaObject::Connection frameWatch;
    MapWatch mapWatch;
    qApp->installNativeEventFilter(&mapWatch);
    mapWatch.onMap = [&] {
        if (mapNs < 0)
            mapNs = monoNs();
    };
    const auto upWatch
        = QObject::connect(&road.input, &InputMonitor::buttonReleased, [&](Qt::MouseButton b, QPoint, int) {
              if (b == Qt::LeftButton)
                  heardUpNs = monoNs();
          });
    const auto checkWatch = QObject::connect(road.monitor.get(), &ClipboardMonitor::checkStarted, [&] {
        if (heardUpNs >= 0 && checkNs < 0)
            checkNs = monoNs();
    });
    road.island->onShowing = [&] {
        showingNs = monoNs();
        if (QQuickWindow *window = road.panel->window())
            mapWatch.window = quint32(window->winId());
    };
    road.island->onShow = [&] {
        shownNs = monoNs();
        // The first frame may be swapped on the render thread.
        if (QQuickWindow *window = road.panel->window())
            frameWatch = QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [&] {
                    qint64 none = -1;
                    frameNs.compare_exchange_strong(none, monoNs());
                },
                Qt::DirectConnection);
    };

    Figures figures;
    figures.name = target.name;
    figures.asked = runs;
    const int requestsBefore = target.requests ? target.requests() : -1;
    const double cpuBefore = cpuMs();
    for (int i = 0; i < runs; ++i) {
        road.hideIsland();
        target.reset(i);
        spin(50);
        mouseUpNs = heardUpNs = checkNs = showingNs = shownNs = mapNs = -1;
        frameNs = -1;
        // Step by step, as a hand moves: the pointer is where the monitor finds it.
        xdotool({ "mousemove", num(target.from.x()), num(target.from.y()), "mousedown", "1" });
        for (int s = 1; s <= 8; ++s) {
            spin(15);
            const QPoint p = target.from + (target.to - target.from) * s / 8;
            xdotool({ "mousemove", num(p.x()), num(p.y()) });
        }
        const int releasesBefore = releaseStamps->count();
        xdotool({ "mouseup", "1" });
        spinUntil([&] { return frameNs >= 0; }, 4000);
        QObject::disconnect(frameWatch);
        if (!releaseStamps->serverClockIsOurs())
            mouseUpNs = heardUpNs;
        else if (spinUntil([&] { return releaseStamps->count() > releasesBefore; }, 2000))
            mouseUpNs = releaseStamps->lastNs();
        if (mouseUpNs >= 0 && heardUpNs >= 0)
            figures.heard << (heardUpNs - mouseUpNs) / 1e6;
        if (frameNs < 0 || mouseUpNs < 0 || checkNs < 0 || showingNs < 0) {
            line(QStringLiteral("  %1 gesture %2: island not shown (up %3 check %4 show %5)")
                     .arg(target.name)
                     .arg(i)
                     .arg(mouseUpNs >= 0)
                     .arg(checkNs >= 0)
                     .arg(showingNs >= 0));
            continue;
        }
        const QString shown = road.island->showings.isEmpty() ? QString() : road.island->showings.last().text;
        const QString wanted = target.expected ? target.expected(i) : shown;
        if (shown != wanted) {
            ++figures.wrongText;
            line(QStringLiteral("  %1 gesture %2: the island holds \"%3\", the drag selected \"%4\"")
                     .arg(target.name)
                     .arg(i)
                     .arg(shown, wanted));
            continue;
        }
        figures.total << (frameNs - mouseUpNs) / 1e6;
        figures.debounce << (checkNs - mouseUpNs) / 1e6;
        figures.read << (showingNs - checkNs) / 1e6;
        figures.show << (shownNs - showingNs) / 1e6;
        // Mapped while still in the show call counts as no wait.
        const qint64 frame = frameNs;
        const qint64 mapped = mapNs >= 0 ? std::max(mapNs, shownNs) : frame;
        figures.map << (mapped - shownNs) / 1e6;
        figures.paint << (frame - mapped) / 1e6;
        spin(100);
    }
    figures.cpuMs = cpuMs() - cpuBefore;
    if (target.requests)
        figures.requests = target.requests() - requestsBefore;
    road.hideIsland();
    road.island->onShowing = {};
    road.island->onShow = {};
    qApp->removeNativeEventFilter(&mapWatch);
    QObject::disconnect(checkWatch);
    QObject::disconnect(upWatch);
    figures.uptime = uptime();
    line(QStringLiteral("%1: %2 of %3 drags measured; %4")
             .arg(figures.name)
             .arg(figures.total.size())
             .arg(runs)
             .arg(figures.uptime));
    results << figures;
}

void printLatency()
{
    const Table totals(QStringLiteral("Mouse-up -> the island's first frame (ms), drags with the right text"),
        { { QStringLiteral("variant"), 26 }, { QStringLiteral("drags"), 7 }, { QStringLiteral("wrong"), 5 },
            { QStringLiteral("a11y req/drag"), 13 }, { QStringLiteral("p50"), 6 },
            { QStringLiteral("p95"), 6 }, { QStringLiteral("max"), 6 },
            { QStringLiteral("bench CPU/drag"), 14 } });
    for (const Figures &f : results)
        totals.add(
            { f.name, QStringLiteral("%1/%2").arg(f.total.size()).arg(f.asked), QString::number(f.wrongText),
                f.requests < 0 ? QStringLiteral("-") : QString::number(double(f.requests) / f.asked, 'f', 1),
                ms(percentile(f.total, 50)), ms(percentile(f.total, 95)), ms(percentile(f.total, 100)),
                ms(f.cpuMs / f.asked) });
    const Table steps(
        QStringLiteral("Steps (ms, p50 / p95): heard = the server's mouse-up -> this process hears it, "
                       "debounce = mouse-up -> check, read = check -> show "
                       "called, show = the call, map = -> window mapped, paint = mapped -> first frame"),
        { { QStringLiteral("variant"), 26 }, { QStringLiteral("heard"), 11 },
            { QStringLiteral("debounce"), 13 }, { QStringLiteral("read"), 13 },
            { QStringLiteral("show"), 11 }, { QStringLiteral("map"), 11 }, { QStringLiteral("paint"), 11 } });
    const auto pair = [](const QList<double> &v) {
        return ms(percentile(v, 50)) + QStringLiteral(" / ") + ms(percentile(v, 95));
    };
    for (const Figures &f : results)
        steps.add({ f.name, pair(f.heard), pair(f.debounce), pair(f.read), pair(f.show), pair(f.map),
            pair(f.paint) });
    line(QString());
    line(QStringLiteral("The machine's load as each variant ended (uptime):"));
    for (const Figures &f : results)
        line(QStringLiteral("  %1: %2").arg(f.name, f.uptime));
}

// The real application, signed in, on this desktop, with its selection monitor on or off.
class RunningApp
{
public:
    RunningApp(DevBackendProcess &backend, bool monitorOn)
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.setValue(QStringLiteral("showSelectionPopup"), monitorOn);
        settings.sync();
        m_process.setProcessEnvironment(appbinary::environment(backend.baseUrl()));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process,
            [this] { m_output += QString::fromUtf8(m_process.readAll()); });
        m_process.start(buildPath(CORVELLE_APP_PATH), {});
        m_ready = spinUntil(
            [this] {
                return m_output.contains(QLatin1String("[Application] The windows are ready"))
                    && m_output.contains(QLatin1String("Auth event: initialSession"));
            },
            30000);
    }
    ~RunningApp()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool isReady() const { return m_ready; }
    qint64 pid() const { return m_process.processId(); }
    QString output() const { return m_output; }

private:
    QProcess m_process;
    QString m_output;
    bool m_ready = false;
};

} // namespace

int main(int argc, char **argv)
{
    // The application's renderer (and its overrides).
    Application::chooseRenderer();
    QApplication app(argc, argv);
    int runs = 24;
    QString only;
    bool latencyOnly = false;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == "--variant" && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == "--latency-only")
            latencyOnly = true;
    }

    // The real applications start while the backend and the fixture variants run.
    const bool withApps = only.isEmpty() || only == "mousepad" || only == "firefox";
    QTemporaryDir appHome;
    std::unique_ptr<realapps::RealApp> mousepad, firefox;
    if (withApps) {
        realapps::switchAccessibilityOn();
        if (only != "mousepad")
            firefox = realapps::startFirefox(appHome.path());
        if (only != "firefox")
            mousepad = realapps::startMousepad(appHome.path());
    }

    DevBackendProcess backend;
    if (!backend.isReady()) {
        line("development backend: " + backend.errorString());
        return 1;
    }
    MainRoad road(backend.baseUrl());
    QCoro::waitFor(road.realA11y.enable());
    if (!road.signIn(backend.accessTokenFor(QStringLiteral("bench@example.com")))) {
        line("sign-in failed");
        return 1;
    }
    road.monitor->setIsEnabled(true);
    // As the application does after its tray is up.
    road.controller->prepare();
    line(QStringLiteral("Main road (%1 build, renderer %2); cores %3; at start: %4")
             .arg(QStringLiteral(CORVELLE_BUILD_TYPE),
                 qEnvironmentVariableIsSet("CORVELLE_RENDERER") ? qEnvironmentVariable("CORVELLE_RENDERER")
                                                                : QStringLiteral("default"),
                 cores(), uptime()));
    ReleaseStamps stamps;
    releaseStamps = &stamps;
    if (stamps.serverClockIsOurs())
        line(QStringLiteral("mouse-up: the X server's time of the raw release"));
    else
        line(QStringLiteral("mouse-up: when this process hears it (the server's clock is %1 ms off ours)")
                 .arg(stamps.offsetMs()));

    // 1. Latency, per variant.
    const QList<Variant> variants {
        { QStringLiteral("small"), {} },
        { QStringLiteral("large"), { QStringLiteral("--controls"), QStringLiteral("200") } },
        // No focus events: the road finds the field by searching past the 200 controls.
        { QStringLiteral("large-search"),
            { QStringLiteral("--controls"), QStringLiteral("200"), QStringLiteral("--no-a11y-events") } },
        { QStringLiteral("slow"),
            { QStringLiteral("--controls"), QStringLiteral("200"), QStringLiteral("--answer-delay-us"),
                QStringLiteral("2500") } },
        // The search and slow answers together: the search outlasts the debounce.
        { QStringLiteral("large-search-slow"),
            { QStringLiteral("--controls"), QStringLiteral("200"), QStringLiteral("--no-a11y-events"),
                QStringLiteral("--answer-delay-us"), QStringLiteral("2500") } },
    };
    // The real applications' windows first: a window that comes up takes the focus, and a
    // gesture whose window has lost it gets no island. Side by side, nothing covering another:
    // a drag lands where it is aimed.
    if (mousepad && spinUntil([&] { return mousepad->window() != 0; }, 30000))
        mousepad->place({ 780, 0, 480, 240 });
    if (firefox && spinUntil([&] { return firefox->window() != 0; }, 60000))
        firefox->place({ 0, 0, 0, 0 });
    measureLatency(road, variants.constFirst(), runs, true);
    for (const Variant &variant : variants) {
        if (only.isEmpty() || only == variant.name)
            measureLatency(road, variant, runs);
    }
    if (mousepad)
        measureLatency(road, QStringLiteral("mousepad (GTK 3)"), *mousepad, realapps::FirstText, runs);
    if (firefox)
        measureLatency(road, QStringLiteral("firefox-esr <textarea>"), *firefox, realapps::FirstText, runs);
    firefox.reset();
    mousepad.reset();
    printLatency();
    line(QStringLiteral("after the drags: %1").arg(uptime()));
    if (latencyOnly)
        return 0;

    // 2 and 3: the application's own CPU, the bench's road switched off.
    road.hideIsland();
    road.monitor->setIsEnabled(false);
    FixtureApp fixture;
    if (!fixture.isReady()) {
        line("fixture did not start");
        return 1;
    }
    const QRect edit = fixture.geometry("edit");
    SniWatcher watcher;
    watcher.publish();
    if (!appbinary::storeSession(
            backend.signIn(QStringLiteral("bench@example.com"), QStringLiteral("password-1")))) {
        line("no session to store for the application");
        return 1;
    }
    const auto idleMs = [](qint64 pid) {
        spin(1000);
        const double before = cpuMsOf(pid);
        spin(10000);
        return cpuMsOf(pid) - before;
    };
    double idleOn = -1, idleOff = -1, buttonUp = -1, buttonDown = -1;
    {
        RunningApp corvelle(backend, true);
        if (!corvelle.isReady()) {
            line("the application did not start:\n" + corvelle.output());
            return 1;
        }
        idleOn = idleMs(corvelle.pid());
        const double idlePerMs = idleOn / 10000.0;
        // CPU per 1,000 raw motions, less the idle rate over the same time. xdotool runs in its
        // own process; what is measured is the application's.
        const QPoint origin(edit.left(), edit.bottom() - 10);
        auto measure = [&] {
            QElapsedTimer wall;
            wall.start();
            const double start = cpuMsOf(corvelle.pid());
            xdotool(motions());
            spin(300);
            return (cpuMsOf(corvelle.pid()) - start) - idlePerMs * double(wall.elapsed());
        };
        xdotool({ "mousemove", num(origin.x()), num(origin.y()) });
        spin(300);
        buttonUp = measure();
        xdotool({ "mousedown", "1" });
        spin(300);
        buttonDown = measure();
        xdotool({ "mouseup", "1" });
        spin(800);
    }
    {
        RunningApp corvelle(backend, false);
        if (corvelle.isReady())
            idleOff = idleMs(corvelle.pid());
    }
    const Table cpu(QStringLiteral("The application's CPU (ms; the real binary, signed in)"),
        { { QStringLiteral("what"), 58 }, { QStringLiteral("CPU"), 8 } });
    const auto cpuMsText = [](double v) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', 2); };
    cpu.add({ QStringLiteral("idle, 10 s, selection monitor on"), cpuMsText(idleOn) });
    cpu.add({ QStringLiteral("idle, 10 s, selection monitor off"), cpuMsText(idleOff) });
    cpu.add({ QStringLiteral("1,000 raw motions above idle, no button held"), cpuMsText(buttonUp) });
    cpu.add({ QStringLiteral("1,000 raw motions above idle, left button held"), cpuMsText(buttonDown) });
    line(QStringLiteral("at the end: %1").arg(uptime()));
    return 0;
}
