// Start-up and idle figures of the real binary (not a test): process start -> tray item
// registered and -> ready for a selection (median of 10), then CPU over 30 s idle and resident
// memory (RSS, PSS) with the selection monitor on. Run under the x11 harness:
//   tests/run-x11.sh build-rel/tests/app/bench_startup

#include "devbackendprocess.h"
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

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    DevBackendProcess backend;
    if (!backend.isReady())
        qFatal("%s", qPrintable(backend.errorString()));
    SniWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
            | QDBusConnection::ExportAllProperties);
    bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    QSettings settings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"), QStringLiteral("Corvelle"));
    settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    settings.sync();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVELLE_API_BASE_URL"), backend.baseUrl().toString());
    env.insert(QStringLiteral("CORVELLE_AUTH_URL"), backend.baseUrl().toString());

    QList<double> toTray, toReady;
    std::unique_ptr<QProcess> last;
    const int runs = 10;
    for (int i = 0; i <= runs; ++i) {
        watcher.itemService.clear();
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer clock;
        QString output;
        bool ready = false;
        QProcess *running = process.get();
        QObject::connect(running, &QProcess::readyRead, running, [&output, &ready, running] {
            output += QString::fromUtf8(running->readAll());
            ready = output.contains(QLatin1String("[AppDelegate] Launched; the selection monitor is on"));
        });
        clock.start();
        process->start(QStringLiteral(CORVELLE_APP_PATH), {});
        double tray = -1, readyMs = -1;
        waitUntil(
            [&] {
                if (tray < 0 && !watcher.itemService.isEmpty())
                    tray = clock.nsecsElapsed() / 1e6;
                if (readyMs < 0 && ready)
                    readyMs = clock.nsecsElapsed() / 1e6;
                return tray >= 0 && readyMs >= 0;
            },
            20000);
        if (i > 0) { // the first start warms the caches
            toTray << tray;
            toReady << readyMs;
        }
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
                return !bus.interface()
                            ->isServiceRegistered(QStringLiteral("com.tamberlow.Corvelle"))
                            .value();
            },
            5000);
    }

    std::printf("Corvelle start-up (%s build), %d starts after one warm-up\n", CORVELLE_BUILD_TYPE, runs);
    std::printf("  process start -> tray item registered:   median %.1f ms (min %.1f, max %.1f)\n",
        median(toTray), *std::min_element(toTray.begin(), toTray.end()),
        *std::max_element(toTray.begin(), toTray.end()));
    std::printf("  process start -> ready for a selection:  median %.1f ms (min %.1f, max %.1f)\n",
        median(toReady), *std::min_element(toReady.begin(), toReady.end()),
        *std::max_element(toReady.begin(), toReady.end()));

    const qint64 pid = last->processId();
    waitUntil([] { return false; }, 3000); // settle
    const qint64 before = cpuTicks(pid);
    QElapsedTimer idle;
    idle.start();
    waitUntil([] { return false; }, 30000);
    const double seconds = idle.nsecsElapsed() / 1e9;
    const double cpu = double(cpuTicks(pid) - before) / double(sysconf(_SC_CLK_TCK));
    std::printf("Idle after start-up, selection monitor on, %.1f s:\n", seconds);
    std::printf("  CPU time %.3f s (%.2f %% of one core)\n", cpu, 100.0 * cpu / seconds);
    std::printf("  RSS %lld KiB, PSS %lld KiB\n", kib(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:"),
        kib(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:"));
    last->terminate();
    last->waitForFinished(5000);
    return 0;
}
