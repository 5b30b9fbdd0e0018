// Figures of the selection monitor on a real X server; prints them and never fails on them.
//
//   cmake --build build --target bench_mainroad && tests/run-x11.sh build/tests/e2e/bench_mainroad
//
// 1. Latency from the mouse-up of a drag to the island being shown, over 24 drags in the
//    fixture, split into the debounce (mouse-up to the start of the selection check) and the
//    read (check start to show).
// 2. The process's CPU time per 1,000 raw pointer motions above its idle rate: with no button
//    held (motion is not even selected then) and during a held left drag.
// 3. The process's CPU time over 10 s without input, with the monitor on and with it off.
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "support/mainroad.h"

#include <QApplication>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

namespace {

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

bool xdotool(const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString num(int v)
{
    return QString::number(v);
}

// 1,000 relative pointer moves in one xdotool run, back and forth (absolute moves are
// warps, which make no raw motion at all).
QStringList motions(QPoint)
{
    QStringList args;
    for (int i = 0; i < 1000; ++i)
        args << "mousemove_relative" << "--" << (i % 2 ? "-7" : "7") << "0";
    return args;
}

void line(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

double maximum(const QList<double> &v)
{
    return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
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

    FixtureApp fixture;
    if (!fixture.isReady()) {
        line("fixture did not start");
        return 1;
    }
    const quint64 windowId = fixture.windowId("edit");
    QCoro::waitFor(road.workspace.activate(WindowInfo{windowId, fixture.pid(), {}, {}}));
    fixture.ask("focus edit", "FOCUSED");
    const QRect edit = fixture.geometry("edit");

    // 1. Latency.
    QElapsedTimer clock;
    clock.start();
    qint64 mouseUpNs = -1, checkNs = -1, shownNs = -1;
    QObject::connect(&road.input, &InputMonitor::buttonReleased, [&](Qt::MouseButton b, QPoint, int) {
        if (b == Qt::LeftButton) {
            mouseUpNs = clock.nsecsElapsed();
            checkNs = -1;
        }
    });
    road.workspace.onActiveWindow = [&] {
        if (mouseUpNs >= 0 && checkNs < 0)
            checkNs = clock.nsecsElapsed();
    };
    road.island->onShow = [&] { shownNs = clock.nsecsElapsed(); };

    QList<double> total, debounce, read;
    const int y = edit.top() + 14;
    for (int i = 0; i < 24; ++i) {
        fixture.ask(QStringLiteral("set edit benchmark sentence number %1").arg(i), "OK");
        road.hideIsland();
        mouseUpNs = checkNs = shownNs = -1;
        // Step by step, as a hand moves: the pointer is where the monitor finds it.
        xdotool({"mousemove", num(edit.left() + 3), num(y), "mousedown", "1"});
        for (int s = 1; s <= 8; ++s) {
            QTest::qWait(15);
            xdotool({"mousemove", num(edit.left() + 3 + (edit.width() - 9) * s / 8), num(y)});
        }
        xdotool({"mouseup", "1"});
        (void)QTest::qWaitFor([&] { return shownNs >= 0; }, 3000);
        if (shownNs < 0 || mouseUpNs < 0 || checkNs < 0) {
            line(QStringLiteral("gesture %1: island not shown (up %2 check %3 queries %4 chords %5)").arg(i).arg(mouseUpNs).arg(checkNs).arg(road.a11y.focusQueries).arg(road.keys.asked.size()));
            continue;
        }
        total << (shownNs - mouseUpNs) / 1e6;
        debounce << (checkNs - mouseUpNs) / 1e6;
        read << (shownNs - checkNs) / 1e6;
        QTest::qWait(100);
    }
    line(QStringLiteral("latency mouse-up -> island shown over %1 drags (ms): median %2, max %3")
             .arg(total.size()).arg(median(total), 0, 'f', 1).arg(maximum(total), 0, 'f', 1));
    line(QStringLiteral("  debounce (mouse-up -> check starts): median %1, max %2")
             .arg(median(debounce), 0, 'f', 1).arg(maximum(debounce), 0, 'f', 1));
    line(QStringLiteral("  read (check starts -> shown): median %1, max %2")
             .arg(median(read), 0, 'f', 1).arg(maximum(read), 0, 'f', 1));
    road.hideIsland();

    // 3 first: the idle rate, monitor on and off, is also the baseline for the motions.
    road.hideIsland();
    QTest::qWait(500);
    double before = cpuMs();
    QTest::qWait(10000);
    const double idleOn = cpuMs() - before;
    road.monitor->setIsEnabled(false);
    QTest::qWait(500);
    before = cpuMs();
    QTest::qWait(10000);
    const double idleOff = cpuMs() - before;
    road.monitor->setIsEnabled(true);
    line(QStringLiteral("idle CPU over 10 s without input: %1 ms with the monitor on, %2 ms with it off "
                        "(the rest of the process: Qt, accessibility bus, clipboard watch)")
             .arg(idleOn, 0, 'f', 2).arg(idleOff, 0, 'f', 2));
    const double idlePerMs = idleOn / 10000.0;

    // 2. CPU per 1,000 raw motions, less the idle rate over the same time. xdotool runs in its
    // own process; what we measure is ours.
    const QPoint origin(edit.left(), edit.bottom() - 10);
    auto measure = [&] {
        QElapsedTimer wall;
        wall.start();
        const double start = cpuMs();
        xdotool(motions(origin));
        QTest::qWait(300);
        return (cpuMs() - start) - idlePerMs * wall.elapsed();
    };
    xdotool({"mousemove", num(origin.x()), num(origin.y())});
    QTest::qWait(300);
    const double buttonUp = measure();
    int dragSignals = 0;
    QObject::connect(&road.input, &InputMonitor::leftDragged, [&] { ++dragSignals; });
    xdotool({"mousedown", "1"});
    QTest::qWait(300);
    const double buttonDown = measure();
    xdotool({"mouseup", "1"});
    QTest::qWait(800);
    line(QStringLiteral("CPU per 1,000 raw motions above idle: %1 ms with no button held, %2 ms during a left drag "
                        "(%3 drag reports reached the monitor)")
             .arg(buttonUp, 0, 'f', 2).arg(buttonDown, 0, 'f', 2).arg(dragSignals));
    return 0;
}
