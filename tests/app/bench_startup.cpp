// Start-up, memory and idle figures of the real binary for a signed-in user (not a test):
// process start -> tray item registered, -> the tray item answering its host, -> the session
// signed in and -> the windows built; the first start of the run on its own line, then the median
// of 10. Then, in the last start: resident memory (RSS, PSS) after start, after 20 selections
// in the fixture (each shows the island), and after opening the popover and the settings window
// 5 times; CPU over 30 s idle with the selection monitor on. Run under the x11 harness:
//   tests/run-x11.sh build-rel/tests/app/bench_startup

#include "appbinary.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "sniwatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <unistd.h>

namespace {

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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

QString memory(qint64 pid)
{
    return QStringLiteral("RSS %1 KiB, PSS %2 KiB")
        .arg(kib(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:"))
        .arg(kib(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:"));
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QStringLiteral("?");
}

QString figures(const QList<double> &v)
{
    if (v.isEmpty())
        return QStringLiteral("none");
    return QStringLiteral("median %1 ms (min %2, max %3)")
        .arg(median(v), 0, 'f', 1)
        .arg(*std::min_element(v.begin(), v.end()), 0, 'f', 1)
        .arg(*std::max_element(v.begin(), v.end()), 0, 'f', 1);
}

bool xdotool(const QStringList &args)
{
    bool ok = false;
    appbinary::xdotool(args, &ok);
    return ok;
}

QString num(int v)
{
    return QString::number(v);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    DevBackendProcess backend;
    if (!backend.isReady())
        qFatal("%s", qPrintable(backend.errorString()));
    SniWatcher watcher;
    if (!watcher.publish())
        qFatal("the status-notifier watcher's name is taken");
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"), QStringLiteral("Corvelle"));
    settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    settings.sync();
    // A returning user: the session is in the keychain.
    QJsonObject session = backend.signIn(QStringLiteral("startup@example.com"), QStringLiteral("password-1"));
    if (session.isEmpty())
        session = backend.signUpConfirmed(QStringLiteral("startup@example.com"), QStringLiteral("password-1"));
    if (!appbinary::storeSession(session))
        qFatal("no session to store");

    const QProcessEnvironment env = appbinary::environment(backend.baseUrl());
    std::printf("Corvelle start-up (%s build, renderer %s), signed in; load average %s\n", CORVELLE_BUILD_TYPE,
        env.contains(QStringLiteral("CORVELLE_RENDERER")) ? qPrintable(env.value("CORVELLE_RENDERER"))
                                                          : "default",
        qPrintable(loadAverage()));

    struct Start
    {
        double tray = -1, answering = -1, signedIn = -1, windows = -1;
    };
    QList<Start> starts;
    std::unique_ptr<QProcess> last;
    const int runs = 10;
    for (int i = 0; i <= runs; ++i) {
        watcher.itemService.clear();
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        QString output;
        Start start;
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
        process->start(QStringLiteral(CORVELLE_APP_PATH), {});
        waitUntil(
            [&] {
                if (start.tray < 0 && !watcher.itemService.isEmpty())
                    start.tray = clock.nsecsElapsed() / 1e6;
                // What a tray host does next: read the item's icon. Answered once the
                // application's event loop is free.
                if (start.tray >= 0 && start.answering < 0
                    && watcher
                            .callItem(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                { QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("IconPixmap") })
                            .type()
                        == QDBusMessage::ReplyMessage)
                    start.answering = clock.nsecsElapsed() / 1e6;
                return start.answering >= 0 && start.signedIn >= 0 && start.windows >= 0;
            },
            20000);
        starts << start;
        if (i == runs) {
            // Its output is no longer read: the lambda's state ends with this pass.
            running->disconnect();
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
    std::printf("  first start of the run: tray item %.1f ms, answering %.1f ms, signed in %.1f ms, windows built "
                "%.1f ms\n",
        first.tray, first.answering, first.signedIn, first.windows);
    QList<double> tray, answering, signedIn, windows;
    for (const Start &s : starts) {
        tray << s.tray;
        answering << s.answering;
        signedIn << s.signedIn;
        windows << s.windows;
    }
    std::printf("  %d starts after it:\n", runs);
    std::printf("    process start -> tray item registered:    %s\n", qPrintable(figures(tray)));
    std::printf("    process start -> tray item answering:     %s\n", qPrintable(figures(answering)));
    std::printf("    process start -> signed in:               %s\n", qPrintable(figures(signedIn)));
    std::printf("    process start -> island, toast, popover:  %s\n", qPrintable(figures(windows)));

    const qint64 pid = last->processId();
    waitUntil([] { return false; }, 2000); // settle
    std::printf("Memory of the last start:\n  after start:                         %s\n", qPrintable(memory(pid)));

    // 20 selections, each bringing up the island, then Escape-free dismissal: a click elsewhere.
    FixtureApp fixture;
    int islands = 0;
    if (fixture.isReady()) {
        const QRect field = fixture.geometry(QStringLiteral("edit"));
        xdotool({ "windowactivate", "--sync", QString::number(fixture.windowId(QStringLiteral("edit"))) });
        fixture.ask(QStringLiteral("focus edit"), QStringLiteral("FOCUSED"));
        for (int i = 0; i < 20; ++i) {
            fixture.ask(QStringLiteral("set edit memory sentence number %1").arg(i), QStringLiteral("OK"));
            const int y = field.top() + 14;
            xdotool({ "mousemove", num(field.left() + 3), num(y), "mousedown", "1" });
            for (int s = 1; s <= 8; ++s)
                xdotool({ "mousemove", num(field.left() + 3 + (field.width() - 9) * s / 8), num(y) });
            xdotool({ "mouseup", "1" });
            if (waitUntil([&] { return appbinary::islandWindow(pid).has_value(); }, 5000))
                ++islands;
            // A click in the field ends the selection; the island goes.
            xdotool({ "mousemove", num(field.left() + 20), num(field.bottom() - 10), "click", "1" });
            waitUntil([&] { return !appbinary::islandWindow(pid).has_value(); }, 8000);
        }
    }
    std::printf("  after 20 selections (%d islands):    %s\n", islands, qPrintable(memory(pid)));

    int popovers = 0, settingsWindows = 0;
    for (int i = 0; i < 5; ++i) {
        watcher.activate();
        if (waitUntil([&] { return appbinary::popoverShown(pid); }, 5000))
            ++popovers;
        watcher.clickMenu(QStringLiteral("Settings..."));
        const auto settingsShown = [&] {
            for (const appbinary::Window &w : appbinary::visibleWindows(pid))
                if (w.name.contains(QLatin1String("Settings")))
                    return true;
            return false;
        };
        if (waitUntil(settingsShown, 5000))
            ++settingsWindows;
        xdotool({ "search", "--onlyvisible", "--pid", QString::number(pid), "--name", "Settings", "windowclose" });
        waitUntil([&] { return !settingsShown() && !appbinary::popoverShown(pid); }, 5000);
    }
    std::printf("  after popover and settings 5 times (%d, %d shown): %s\n", popovers, settingsWindows,
        qPrintable(memory(pid)));

    waitUntil([] { return false; }, 3000); // settle
    const qint64 before = cpuTicks(pid);
    QElapsedTimer idle;
    idle.start();
    waitUntil([] { return false; }, 30000);
    const double seconds = idle.nsecsElapsed() / 1e9;
    const double cpu = double(cpuTicks(pid) - before) / double(sysconf(_SC_CLK_TCK));
    std::printf("Idle, selection monitor on, %.1f s: CPU time %.3f s (%.2f %% of one core); load average %s\n",
        seconds, cpu, 100.0 * cpu / seconds, qPrintable(loadAverage()));
    last->terminate();
    last->waitForFinished(5000);
    return 0;
}
