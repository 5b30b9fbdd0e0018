// Figures of the selection monitor on a real X server; prints them and never fails on them.
// Build it optimised (-DCMAKE_BUILD_TYPE=Release) for figures worth comparing.
//
//   cmake --build build-rel --target bench_mainroad && tests/run-x11.sh build-rel/tests/e2e/bench_mainroad
//   options: --runs <n> (drags per variant, 24), --variant small|large|slow|mousepad|firefox (all),
//            --latency-only (skips the CPU figures)
//
// Every wait runs the event loop itself and wakes on the awaited event or a precise timer (never
// QTest::qWait, which sleeps 10 ms between passes and would add its own delay and CPU).
//
// 1. Latency from the mouse-up of a drag to the island on screen, for three fixture variants:
//    small (the plain fixture), large (200 buttons before the field) and slow (the large one
//    answering every accessibility request 2.5 ms late), then in two real applications in the
//    same run: mousepad (GTK 3) and a Firefox ESR <textarea> (tests/realapps). Printed as p50, p95 and max,
//    with the steps: debounce (mouse-up to the selection check), read (check to the island's show), show (the
//    show call itself) and frame (show returned to the island's first frame). Every gesture's island
//    must hold the text the drag selected (a wrong or missing one is counted, not measured). The
//    first island after start (prepared as the application prepares it) is its own line.
// 2. The process's CPU time per 1,000 raw pointer motions above its idle rate: with no button
//    held and during a held left drag.
// 3. The process's CPU time over 10 s without input, with the monitor on and with it off. This
//    process holds the application's road (monitor, island, toast) with the application's renderer,
//    but not its tray and popover: bench_startup gives the application's own idle figure.
#include "app/application.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "realapps.h"
#include "support/mainroad.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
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

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// Nearest-rank percentile.
double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto rank = qsizetype(std::ceil(p / 100.0 * double(v.size())));
    return v[qBound<qsizetype>(0, rank - 1, v.size() - 1)];
}

QString figures(const QList<double> &v)
{
    return QStringLiteral("p50 %1, p95 %2, max %3")
        .arg(percentile(v, 50), 0, 'f', 1)
        .arg(percentile(v, 95), 0, 'f', 1)
        .arg(percentile(v, 100), 0, 'f', 1);
}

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
    std::function<QString()> footnote; // printed after the figures
    // The text gesture `i` selects.
    std::function<QString(int)> expected;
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
    target.name = variant.name + (variant.args.isEmpty() ? QString() : " " + variant.args.join(' '));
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
    target.footnote = [&] {
        return QStringLiteral("accessibility requests the fixture answered: %1")
            .arg(fixture.ask(QStringLiteral("a11y-calls"), QStringLiteral("A11Y ")).mid(5));
    };
    if (firstOnly)
        target.name = QStringLiteral("first island after start (") + target.name + QStringLiteral(")");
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

    QElapsedTimer clock;
    clock.start();
    qint64 mouseUpNs = -1, checkNs = -1, showingNs = -1, shownNs = -1;
    std::atomic<qint64> frameNs { -1 };
    QMetaObject::Connection frameWatch;
    const auto upWatch
        = QObject::connect(&road.input, &InputMonitor::buttonReleased, [&](Qt::MouseButton b, QPoint, int) {
              if (b == Qt::LeftButton)
                  mouseUpNs = clock.nsecsElapsed();
          });
    const auto checkWatch = QObject::connect(road.monitor.get(), &ClipboardMonitor::checkStarted, [&] {
        if (mouseUpNs >= 0 && checkNs < 0)
            checkNs = clock.nsecsElapsed();
    });
    road.island->onShowing = [&] { showingNs = clock.nsecsElapsed(); };
    road.island->onShow = [&] {
        shownNs = clock.nsecsElapsed();
        // The first frame may be swapped on the render thread.
        if (QQuickWindow *window = road.panel->window())
            frameWatch = QObject::connect(
                window, &QQuickWindow::frameSwapped, window,
                [&] {
                    qint64 none = -1;
                    frameNs.compare_exchange_strong(none, clock.nsecsElapsed());
                },
                Qt::DirectConnection);
    };

    QList<double> total, debounce, read, show, frame;
    int wrongText = 0;
    const double cpuBefore = cpuMs();
    for (int i = 0; i < runs; ++i) {
        road.hideIsland();
        target.reset(i);
        spin(50);
        mouseUpNs = checkNs = showingNs = shownNs = -1;
        frameNs = -1;
        // Step by step, as a hand moves: the pointer is where the monitor finds it.
        runXdotool({ "mousemove", num(target.from.x()), num(target.from.y()), "mousedown", "1" });
        for (int s = 1; s <= 8; ++s) {
            spin(15);
            const QPoint p = target.from + (target.to - target.from) * s / 8;
            runXdotool({ "mousemove", num(p.x()), num(p.y()) });
        }
        runXdotool({ "mouseup", "1" });
        spinUntil([&] { return frameNs >= 0; }, 4000);
        QObject::disconnect(frameWatch);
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
            ++wrongText;
            line(QStringLiteral("  %1 gesture %2: the island holds \"%3\", the drag selected \"%4\"")
                     .arg(target.name)
                     .arg(i)
                     .arg(shown, wanted));
            continue;
        }
        total << (frameNs - mouseUpNs) / 1e6;
        debounce << (checkNs - mouseUpNs) / 1e6;
        read << (showingNs - checkNs) / 1e6;
        show << (shownNs - showingNs) / 1e6;
        frame << (frameNs - shownNs) / 1e6;
        spin(100);
    }
    const double cpu = cpuMs() - cpuBefore;
    road.hideIsland();
    road.island->onShowing = {};
    road.island->onShow = {};
    QObject::disconnect(checkWatch);
    QObject::disconnect(upWatch);

    line(QStringLiteral("%1: mouse-up -> island's first frame over %2 drags with the right text (ms): %3%4")
             .arg(target.name)
             .arg(total.size())
             .arg(figures(total))
             .arg(wrongText ? QStringLiteral(" (%1 with a wrong text left out)").arg(wrongText) : QString()));
    line(QStringLiteral("  debounce (mouse-up -> check):        %1").arg(figures(debounce)));
    line(QStringLiteral("  read (check -> show called):         %1").arg(figures(read)));
    line(QStringLiteral("  show (the show call):                %1").arg(figures(show)));
    line(QStringLiteral("  frame (show returned -> first frame): %1").arg(figures(frame)));
    line(QStringLiteral("  our CPU over the drags: %1 ms%2")
             .arg(cpu, 0, 'f', 0)
             .arg(target.footnote ? "; " + target.footnote() : QString()));
}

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
    line(QStringLiteral("load average at start: %1").arg(loadAverage()));

    // 1. Latency, per variant.
    const QList<Variant> variants {
        { QStringLiteral("small"), {} },
        { QStringLiteral("large"), { QStringLiteral("--controls"), QStringLiteral("200") } },
        { QStringLiteral("slow"),
            { QStringLiteral("--controls"), QStringLiteral("200"), QStringLiteral("--answer-delay-us"),
                QStringLiteral("2500") } },
    };
    measureLatency(road, variants.constFirst(), runs, true);
    for (const Variant &variant : variants) {
        if (only.isEmpty() || only == variant.name)
            measureLatency(road, variant, runs);
    }
    // Side by side, nothing covering another: a drag lands where it is aimed.
    if (mousepad && spinUntil([&] { return mousepad->window() != 0; }, 30000))
        mousepad->place({ 780, 0, 480, 240 });
    if (firefox && spinUntil([&] { return firefox->window() != 0; }, 60000))
        firefox->place({ 0, 0, 0, 0 });
    if (mousepad)
        measureLatency(road, QStringLiteral("mousepad (GTK 3)"), *mousepad, realapps::FirstText, runs);
    if (firefox)
        measureLatency(road, QStringLiteral("firefox-esr <textarea>"), *firefox, realapps::FirstText, runs);
    firefox.reset();
    mousepad.reset();
    line(QStringLiteral("load average after the drags: %1").arg(loadAverage()));
    if (latencyOnly)
        return 0;

    FixtureApp fixture;
    if (!fixture.isReady()) {
        line("fixture did not start");
        return 1;
    }
    const QRect edit = fixture.geometry("edit");

    // 3 first: the idle rate, monitor on and off, is also the baseline for the motions.
    road.hideIsland();
    spin(500);
    double before = cpuMs();
    spin(10000);
    const double idleOn = cpuMs() - before;
    road.monitor->setIsEnabled(false);
    spin(500);
    before = cpuMs();
    spin(10000);
    const double idleOff = cpuMs() - before;
    road.monitor->setIsEnabled(true);
    line(QStringLiteral("idle CPU over 10 s without input: %1 ms with the monitor on, %2 ms with it off "
                        "(the rest of the process: Qt, accessibility bus, clipboard watch)")
             .arg(idleOn, 0, 'f', 2)
             .arg(idleOff, 0, 'f', 2));
    const double idlePerMs = idleOn / 10000.0;

    // 2. CPU per 1,000 raw motions, less the idle rate over the same time. xdotool runs in its
    // own process; what we measure is ours.
    const QPoint origin(edit.left(), edit.bottom() - 10);
    auto measure = [&] {
        QElapsedTimer wall;
        wall.start();
        const double start = cpuMs();
        runXdotool(motions());
        spin(300);
        return (cpuMs() - start) - idlePerMs * double(wall.elapsed());
    };
    runXdotool({ "mousemove", num(origin.x()), num(origin.y()) });
    spin(300);
    const double buttonUp = measure();
    int dragSignals = 0;
    QObject::connect(&road.input, &InputMonitor::leftDragged, [&] { ++dragSignals; });
    runXdotool({ "mousedown", "1" });
    spin(300);
    const double buttonDown = measure();
    runXdotool({ "mouseup", "1" });
    spin(800);
    line(QStringLiteral(
        "CPU per 1,000 raw motions above idle: %1 ms with no button held, %2 ms during a left drag "
        "(%3 drag reports reached the monitor)")
             .arg(buttonUp, 0, 'f', 2)
             .arg(buttonDown, 0, 'f', 2)
             .arg(dragSignals));
    return 0;
}
