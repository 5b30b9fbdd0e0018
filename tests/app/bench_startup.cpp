// Start-up, island, memory and idle figures of the real binary for a signed-in user (not a test),
// printed as tables:
// 1. Starts: process start -> tray item registered (and the CPU spent until then), -> the tray
//    item answering its host, -> the session signed in and -> the windows built; before each, a
//    minimal Qt Quick tray program (minimaltray.cpp) timed the same way: the toolkit's floor. The first start
//    of the run (a fresh home: no user caches yet) on its own line, then p50, p95 and max of the 20 after it.
// 2. Islands of the last start, timed from outside on the X server: the mouse-up of a drag in the
//    fixture -> the island's window mapped (its MapNotify) -> its first paint (the first damage
//    report after which its pixels are no longer what was there before). Nothing is polled: the
//    bench sleeps on its X connection until the server reports. Each island must hold the text
//    the drag selected (the application's own log line says how many characters it read; a
//    wrong count is counted, not measured). The first island after start on its own line, then
//    the 19 after it.
// 3. Resident memory (RSS, PSS) after start, after those 20 selections and after opening the
//    popover and the settings window 5 times (each closed as the window manager closes it).
// 4. CPU over 30 s idle with the selection monitor on.
// Run under the x11 harness, on the measuring cores:
//   taskset -c 6,7 tests/run-x11.sh build-rel/tests/app/bench_startup [--runs N]
// Every table is printed with `uptime` beside it.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "sniwatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <cmath>

#include <poll.h>
#include <sched.h>
#include <unistd.h>

// Last: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

namespace {

// Nearest rank.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    const auto rank = qsizetype(std::ceil(p / 100.0 * double(v.size())));
    return v[qBound<qsizetype>(0, rank - 1, v.size() - 1)];
}

// Waits in the event loop without sleeping between passes.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
}

// A process's CPU time so far, every thread, in ms (the scheduler's nanosecond count).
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

qint64 kib(const QString &file, const QByteArray &key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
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

QString ms(double v)
{
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', 1);
}

void row(const QStringList &cells, const QList<int> &widths)
{
    QString text = QStringLiteral("|");
    for (qsizetype i = 0; i < cells.size(); ++i)
        text += QLatin1Char(' ')
            + (i == 0 ? cells[i].leftJustified(widths.value(i)) : cells[i].rightJustified(widths.value(i)))
            + QStringLiteral(" |");
    std::printf("%s\n", qPrintable(text));
}

void rule(const QList<int> &widths)
{
    QString text = QStringLiteral("|");
    for (int w : widths)
        text += QString(w + 2, QLatin1Char('-')) + QLatin1Char('|');
    std::printf("%s\n", qPrintable(text));
}

// The test desktop's X server on a connection of our own: input without a process per step, and
// the application's windows read as a window manager or a screen reader would.
class XServer
{
public:
    XServer()
        : m_display(XOpenDisplay(nullptr))
    {
        // A window that goes between two requests is an answer, not a fatal error.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        int error = 0;
        m_hasDamage = m_display && XDamageQueryExtension(m_display, &m_damageEvent, &error);
    }
    ~XServer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    bool isOpen() const { return m_display != nullptr && m_hasDamage; }

    // Reports the windows' maps and every drawing into them (as raw rectangles) to waitFor.
    void watch(const QList<quint64> &windows)
    {
        for (quint64 w : windows) {
            XSelectInput(m_display, Window(w), StructureNotifyMask);
            XDamageCreate(m_display, Window(w), XDamageReportRawRectangles);
        }
        XSync(m_display, False);
    }

    enum class Report { Mapped, Drawn, TimedOut };
    // Sleeps on the connection until one of the watched windows is mapped or drawn into; `window`
    // is which. Other events are dropped.
    Report waitFor(quint64 *window, const QDeadlineTimer &deadline)
    {
        for (;;) {
            while (XPending(m_display)) {
                XEvent ev;
                XNextEvent(m_display, &ev);
                if (ev.type == MapNotify) {
                    *window = ev.xmap.window;
                    return Report::Mapped;
                }
                if (ev.type == m_damageEvent + XDamageNotify) {
                    *window = reinterpret_cast<XDamageNotifyEvent *>(&ev)->drawable;
                    return Report::Drawn;
                }
            }
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return Report::TimedOut;
            pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
            poll(&fd, 1, int(qMin<qint64>(left < 0 ? 1000 : left, 1000)));
        }
    }
    // Drops the reports so far (the island's hiding, the fixture's redraws).
    void dropReports()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent ev;
            XNextEvent(m_display, &ev);
        }
    }

    // Each returns once the server has handled it.
    void moveTo(QPoint p)
    {
        XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
        XSync(m_display, False);
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_display, 1, down ? True : False, 0);
        XSync(m_display, False);
    }

    // The window's frame on screen when it is mapped, else an empty one.
    QRect mappedFrame(quint64 window)
    {
        XWindowAttributes a {};
        if (!XGetWindowAttributes(m_display, Window(window), &a) || a.map_state != IsViewable)
            return {};
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, Window(window), DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }

    // The screen's pixels in `area` (RGB), empty when it cannot be read.
    QList<quint32> pixels(QRect area)
    {
        QList<quint32> out;
        XImage *image = XGetImage(m_display, DefaultRootWindow(m_display), area.x(), area.y(),
            uint(area.width()), uint(area.height()), AllPlanes, ZPixmap);
        if (!image)
            return out;
        out.reserve(qsizetype(area.width()) * area.height());
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x)
                out << quint32(XGetPixel(image, x, y) & 0xffffff);
        XDestroyImage(image);
        return out;
    }

    // Closes the window as its title bar's close button does: the window manager asks the
    // application (WM_DELETE_WINDOW), which decides what closing means.
    void closeAsWindowManager(quint64 window)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = Window(window);
        e.xclient.message_type = XInternAtom(m_display, "_NET_CLOSE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = CurrentTime;
        e.xclient.data.l[1] = 2; // a pager or taskbar, as a user's click
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(m_display, False);
    }

private:
    Display *m_display;
    bool m_hasDamage = false;
    int m_damageEvent = 0;
};

// Every top-level window of the process, mapped or not (the island's is made at start).
QList<quint64> windowsOf(qint64 pid)
{
    QList<quint64> ids;
    QString found;
    xdotool({ QStringLiteral("search"), QStringLiteral("--pid"), QString::number(pid) }, &found);
    for (const QString &id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids << id.toULongLong();
    return ids;
}

// The island sits at the top centre of the 1280-wide test screen.
bool islandPlace(QRect frame)
{
    return !frame.isEmpty() && frame.top() < 60 && qAbs(frame.center().x() - 640) < 60
        && frame.height() < 200;
}

// Painted: most of the island's pixels differ from what the screen held there before, and they
// are not one flat colour (a window mapped but not yet drawn shows what was below it, or its
// background).
bool painted(const QList<quint32> &before, const QList<quint32> &now)
{
    if (now.isEmpty() || now.size() != before.size())
        return false;
    qsizetype changed = 0;
    QSet<quint32> colours;
    for (qsizetype i = 0; i < now.size(); ++i) {
        changed += now[i] != before[i];
        if (colours.size() <= 8)
            colours.insert(now[i]);
    }
    return changed * 10 >= now.size() * 3 && colours.size() > 8;
}

struct IslandTiming
{
    double mapped = -1, painted = -1; // ms after the mouse-up
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    int runs = 20;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--runs"))
            runs = qMax(1, args[i + 1].toInt());
    DevBackendProcess backend;
    if (!backend.isReady())
        qFatal("%s", qPrintable(backend.errorString()));
    SniWatcher watcher;
    if (!watcher.publish())
        qFatal("the status-notifier watcher's name is taken");
    XServer x;
    if (!x.isOpen())
        qFatal("no X server");
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"), QStringLiteral("Corvelle"));
    settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    settings.sync();
    // A returning user: the session is in the keychain.
    QJsonObject session = backend.signIn(QStringLiteral("startup@example.com"), QStringLiteral("password-1"));
    if (session.isEmpty())
        session
            = backend.signUpConfirmed(QStringLiteral("startup@example.com"), QStringLiteral("password-1"));
    if (!appbinary::storeSession(session))
        qFatal("no session to store");

    const QProcessEnvironment env = appbinary::environment(backend.baseUrl());
    QString affinity;
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set))
                    affinity += (affinity.isEmpty() ? QString() : QStringLiteral(",")) + QString::number(c);
    }
    std::printf("Corvelle start-up (%s build, renderer %s), signed in; cores %s; %s\n", CORVELLE_BUILD_TYPE,
        env.contains(QStringLiteral("CORVELLE_RENDERER")) ? qPrintable(env.value("CORVELLE_RENDERER"))
                                                          : "default",
        qPrintable(affinity), qPrintable(uptime()));

    struct Start
    {
        double tray = -1, answering = -1, signedIn = -1, windows = -1;
        // The CPU time (every thread) spent before the tray item registered.
        double trayCpu = -1;
        // The minimal Qt Quick tray program started just before: its tray item and CPU.
        double floorTray = -1, floorCpu = -1;
    };
    // The minimal program's tray item registered, timed as Corvelle's is; then it quits.
    const auto startFloor = [&](Start &start) {
        watcher.itemService.clear();
        QProcess floor;
        QElapsedTimer clock;
        clock.start();
        floor.start(buildPath(CORVELLE_MINIMALTRAY_PATH), {});
        if (waitUntil([&] { return !watcher.itemService.isEmpty(); }, 20000)) {
            start.floorTray = clock.nsecsElapsed() / 1e6;
            start.floorCpu = cpuMsOf(floor.processId());
        }
        const QString service = watcher.itemService;
        floor.terminate();
        floor.waitForFinished(5000);
        waitUntil(
            [&] {
                return service.isEmpty()
                    || !QDBusConnection::sessionBus().interface()->isServiceRegistered(service).value();
            },
            5000);
        watcher.itemService.clear();
    };
    QList<Start> starts;
    std::unique_ptr<QProcess> last;
    QString lastOutput;
    for (int i = 0; i <= runs; ++i) {
        Start start;
        startFloor(start);
        watcher.itemService.clear();
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment startEnv = env;
        // The last start, whose islands are timed, says how many characters each one read.
        if (i == runs)
            startEnv.insert(
                QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvelle.selection.debug=true"));
        process->setProcessEnvironment(startEnv);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        QString output;
        QProcess *running = process.get();
        QObject::connect(running, &QProcess::readyRead, running, [&output, &start, &clock, running] {
            output += QString::fromUtf8(running->readAll());
            const double now = clock.nsecsElapsed() / 1e6;
            if (start.signedIn < 0 && output.contains(QLatin1String("Auth event: initialSession")))
                start.signedIn = now;
            if (start.windows < 0 && output.contains(QLatin1String("[Application] The windows are ready")))
                start.windows = now;
        });
        clock.start();
        process->start(buildPath(CORVELLE_APP_PATH), {});
        waitUntil(
            [&] {
                if (start.tray < 0 && !watcher.itemService.isEmpty()) {
                    start.tray = clock.nsecsElapsed() / 1e6;
                    start.trayCpu = cpuMsOf(running->processId());
                }
                // What a tray host does next: read the item's icon. Answered once the
                // application's event loop is free.
                if (start.tray >= 0 && start.answering < 0
                    && watcher
                            .callItem(QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"),
                                { QStringLiteral("org.kde.StatusNotifierItem"),
                                    QStringLiteral("IconPixmap") })
                            .type()
                        == QDBusMessage::ReplyMessage)
                    start.answering = clock.nsecsElapsed() / 1e6;
                return start.answering >= 0 && start.signedIn >= 0 && start.windows >= 0;
            },
            20000);
        starts << start;
        if (i == runs) {
            // Its output is still read (a full pipe would stall it) and kept for the islands' texts.
            running->disconnect();
            lastOutput = output;
            QObject::connect(running, &QProcess::readyRead, running,
                [running, &lastOutput] { lastOutput += QString::fromUtf8(running->readAll()); });
            last = std::move(process);
            break;
        }
        process->terminate();
        process->waitForFinished(5000);
        waitUntil(
            [&] {
                return !QDBusConnection::sessionBus()
                            .interface()
                            ->isServiceRegistered(QStringLiteral("com.tamberlow.Corvelle"))
                            .value();
            },
            5000);
    }

    const Start first = starts.takeFirst();
    const QList<int> startWidths { 44, 8, 8, 8, 8 };
    std::printf("\nStarts (ms after the process start)\n");
    row({ QStringLiteral("step"), QStringLiteral("first"), QStringLiteral("p50"), QStringLiteral("p95"),
            QStringLiteral("max") },
        startWidths);
    rule(startWidths);
    const auto startRow = [&](const QString &name, double Start::*field) {
        QList<double> v;
        for (const Start &s : starts)
            v << s.*field;
        row({ name, ms(first.*field), ms(percentile(v, 50)), ms(percentile(v, 95)), ms(percentile(v, 100)) },
            startWidths);
    };
    startRow(QStringLiteral("tray item registered"), &Start::tray);
    startRow(QStringLiteral("  its CPU time until then (ms)"), &Start::trayCpu);
    startRow(QStringLiteral("minimal Qt Quick tray program: tray item"), &Start::floorTray);
    startRow(QStringLiteral("  its CPU time until then (ms)"), &Start::floorCpu);
    startRow(QStringLiteral("tray item answering its host"), &Start::answering);
    startRow(QStringLiteral("signed in"), &Start::signedIn);
    startRow(QStringLiteral("island, toast, popover built (ready)"), &Start::windows);
    std::printf("(first: the first start of the run, in a fresh home; p50/p95/max: the %d after it); %s\n",
        int(starts.size()), qPrintable(uptime()));
    {
        QList<double> tray, floor;
        for (const Start &s : starts) {
            tray << s.tray;
            floor << s.floorTray;
        }
        std::printf("start -> tray p50: Corvelle / the minimal program = %.2f\n",
            percentile(tray, 50) / percentile(floor, 50));
    }

    const qint64 pid = last->processId();
    const auto memory = [pid] {
        return QStringList { QString::number(
                                 kib(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:") / 1024.0, 'f', 1),
            QString::number(kib(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:") / 1024.0, 'f', 1) };
    };
    waitUntil([] { return false; }, 2000); // settle
    QList<QStringList> memoryRows;
    memoryRows << (QStringList { QStringLiteral("after start") } + memory());

    // 20 selections in the fixture, each timed from its mouse-up to the island mapped and painted;
    // a click in the field then ends the selection and the island goes.
    FixtureApp fixture;
    QList<IslandTiming> islands;
    int missing = 0, wrongText = 0;
    if (fixture.isReady()) {
        const QRect field = fixture.geometry(QStringLiteral("edit"));
        xdotool({ "windowactivate", "--sync", QString::number(fixture.windowId(QStringLiteral("edit"))) });
        fixture.ask(QStringLiteral("focus edit"), QStringLiteral("FOCUSED"));
        const QList<quint64> candidates = windowsOf(pid);
        x.watch(candidates);
        quint64 island = 0;
        const QRect band(0, 0, 1280, 160);
        const QRegularExpression readLine(QStringLiteral("Read (\\d+) characters; showing the island"));
        for (int i = 0; i < 20; ++i) {
            const QString sentence = QStringLiteral("memory sentence number %1").arg(i);
            fixture.ask(QStringLiteral("set edit ") + sentence, QStringLiteral("OK"));
            const int y = field.top() + 14;
            x.moveTo({ field.left() + 3, y });
            x.button(true);
            for (int s = 1; s <= 8; ++s) {
                QThread::msleep(15);
                x.moveTo({ field.left() + 3 + (field.width() - 9) * s / 8, y });
            }
            const QList<quint32> before = x.pixels(band);
            const qsizetype readsBefore = lastOutput.count(readLine);
            x.dropReports();
            QElapsedTimer clock;
            clock.start();
            x.button(false);
            IslandTiming timing;
            QRect frame;
            QList<quint32> under;
            const QDeadlineTimer deadline(5000);
            quint64 reported = 0;
            for (;;) {
                const XServer::Report report = x.waitFor(&reported, deadline);
                const double now = clock.nsecsElapsed() / 1e6;
                if (report == XServer::Report::TimedOut)
                    break;
                if (report == XServer::Report::Mapped && timing.mapped < 0 && (!island || reported == island)
                    && candidates.contains(reported)) {
                    const QRect f = x.mappedFrame(reported);
                    if (islandPlace(f)) {
                        timing.mapped = now;
                        island = reported;
                        frame = f.intersected(band);
                        for (int line = frame.top(); line <= frame.bottom(); ++line)
                            under += before.mid(qsizetype(line) * band.width() + frame.left(), frame.width());
                    }
                }
                // Drawn into while mapped: painted once its pixels show it.
                if (report == XServer::Report::Drawn && timing.mapped >= 0 && reported == island
                    && painted(under, x.pixels(frame))) {
                    timing.painted = now;
                    break;
                }
            }
            // The island's text: as many characters as the drag selected (the whole line).
            waitUntil([&] { return lastOutput.count(readLine) > readsBefore; }, 5000);
            QRegularExpressionMatchIterator reads = readLine.globalMatch(lastOutput);
            int read = -1;
            while (reads.hasNext())
                read = reads.next().captured(1).toInt();
            if (timing.painted >= 0 && lastOutput.count(readLine) == readsBefore + 1
                && read == sentence.size())
                islands << timing;
            else if (timing.painted >= 0)
                ++wrongText;
            else
                ++missing;
            x.moveTo({ field.left() + 20, field.bottom() - 10 });
            x.button(true);
            x.button(false);
            waitUntil([&] { return !island || x.mappedFrame(island).isEmpty(); }, 8000);
            waitUntil([] { return false; }, 300);
        }
    }
    memoryRows << (QStringList { QStringLiteral("after 20 selections (%1 islands)").arg(islands.size()) }
        + memory());

    const auto settingsWindow = [&]() -> quint64 {
        for (const appbinary::Window &w : appbinary::visibleWindows(pid))
            if (w.name.contains(QLatin1String("Settings")))
                return w.id.toULongLong();
        return 0;
    };
    int popovers = 0, settingsWindows = 0;
    for (int i = 0; i < 5; ++i) {
        watcher.activate();
        if (waitUntil([&] { return appbinary::popoverShown(pid); }, 5000))
            ++popovers;
        watcher.clickMenu(QStringLiteral("Settings..."));
        quint64 shown = 0;
        if (waitUntil([&] { return (shown = settingsWindow()) != 0; }, 5000))
            ++settingsWindows;
        if (shown)
            x.closeAsWindowManager(shown);
        waitUntil([&] { return !settingsWindow() && !appbinary::popoverShown(pid); }, 5000);
    }
    memoryRows << (QStringList { QStringLiteral("after popover and settings 5 times (%1, %2 shown)")
                                     .arg(popovers)
                                     .arg(settingsWindows) }
        + memory());

    if (!islands.isEmpty()) {
        const IslandTiming firstIsland = islands.takeFirst();
        QList<double> mapped, paint;
        for (const IslandTiming &t : islands) {
            mapped << t.mapped;
            paint << t.painted;
        }
        const QList<int> widths { 40, 8, 8, 9 };
        std::printf("\nIslands of the last start, from outside (ms after the mouse-up), %d not seen, "
                    "%d with another text; %s\n",
            missing, wrongText, qPrintable(uptime()));
        row({ QStringLiteral("island"), QStringLiteral("mapped"), QStringLiteral("painted"),
                QStringLiteral("paint-map") },
            widths);
        rule(widths);
        row({ QStringLiteral("first after start"), ms(firstIsland.mapped), ms(firstIsland.painted),
                ms(firstIsland.painted - firstIsland.mapped) },
            widths);
        QList<double> gap;
        for (const IslandTiming &t : islands)
            gap << t.painted - t.mapped;
        for (double p : { 50.0, 95.0, 100.0 })
            row({ QStringLiteral("the %1 after it, %2")
                        .arg(islands.size())
                        .arg(p == 100 ? QStringLiteral("max") : QStringLiteral("p%1").arg(p)),
                    ms(percentile(mapped, p)), ms(percentile(paint, p)), ms(percentile(gap, p)) },
                widths);
    } else {
        std::printf("\nNo island with the selected text was seen (%d not seen, %d with another text)\n",
            missing, wrongText);
    }

    const QList<int> memWidths { 48, 8, 8 };
    std::printf("\nMemory of the last start (MiB)\n");
    row({ QStringLiteral("when"), QStringLiteral("RSS"), QStringLiteral("PSS") }, memWidths);
    rule(memWidths);
    for (const QStringList &r : memoryRows)
        row(r, memWidths);

    waitUntil([] { return false; }, 3000); // settle
    const qint64 before = cpuTicks(pid);
    QElapsedTimer idle;
    idle.start();
    waitUntil([] { return false; }, 30000);
    const double seconds = idle.nsecsElapsed() / 1e9;
    const double cpu = double(cpuTicks(pid) - before) / double(sysconf(_SC_CLK_TCK));
    std::printf(
        "\nIdle, selection monitor on, %.1f s: the application's CPU time %.3f s (%.2f %% of one core); "
        "%s\n",
        seconds, cpu, 100.0 * cpu / seconds, qPrintable(uptime()));
    last->terminate();
    last->waitForFinished(5000);
    return 0;
}
