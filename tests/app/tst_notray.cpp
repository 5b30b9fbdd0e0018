// The real `corvelle` binary on a desktop without a tray: the popover (opened by starting it
// again) offers Quit, a tray that starts after Corvelle (a status-notifier panel or an XEmbed
// tray) gets the icon, one that quits gives Quit back to the popover, and what a start says is
// said once.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "processlog.h"
#include "screenreader.h"
#include "sniwatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using appbinary::visibleWindows;
using Window = appbinary::Window;

} // namespace

class TestNoTray : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> m_backend;
    QProcess m_app;
    ProcessLog m_log { m_app };

    void start(bool wayland = false)
    {
        m_log.clear();
        QProcessEnvironment env = appbinary::environment(m_backend->baseUrl());
        // A Wayland session as Corvelle tells one (its XWayland is this display); no compositor
        // answers, so the Wayland ports stay unused.
        if (wayland)
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log.contains(QStringLiteral(
                "[AppDelegate] No system tray: the popover opens when Corvelle is started again")),
            StepCeilingMs);
    }
    void expectCleanExit()
    {
        QVERIFY(m_app.waitForFinished(appbinary::kProcessCeiling));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
    bool launched() { return !m_log.lines().filter(QStringLiteral("[AppDelegate] Launched")).isEmpty(); }
    // The names of our windows on screen now, the alerts' among them.
    QStringList windowNames()
    {
        QStringList names;
        for (const Window &w : visibleWindows(m_app.processId()))
            names << w.name;
        return names;
    }
    // Starts Corvelle again (which shows the popover) and quits it by the popover's Quit, found
    // as a screen reader finds it and clicked where it is drawn.
    void quitFromThePopover(const QString &picture = {})
    {
        QProcess second;
        second.setProcessEnvironment(appbinary::environment(m_backend->baseUrl()));
        second.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(second.waitForFinished(appbinary::kProcessCeiling));
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = popover()).has_value(), StepCeilingMs);
        screenreader::Reader reader;
        std::optional<screenreader::Element> quit;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (quit = reader.find(m_app.processId(), QStringLiteral("Quit Corvelle"))).has_value(),
            qPrintable(screenreader::Reader::describe(reader.elements(m_app.processId()))), StepCeilingMs);
        if (!picture.isEmpty())
            appbinary::saveScreen(picture);
        const QPoint centre = quit->rect.center();
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()),
            QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1") }));
        expectCleanExit();
    }
    std::optional<Window> popover()
    {
        for (const Window &w : visibleWindows(m_app.processId()))
            if (w.geometry.size() == QSize(500, 520))
                return w;
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.sync();
        QVERIFY(!QDBusConnection::sessionBus()
                     .interface()
                     ->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"))
                     .value());
    }
    void cleanup()
    {
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(5000);
        }
    }

    // A first start: the notice about the missing tray opens over the onboarding window, not
    // behind it.
    void noticeOverOnboarding()
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), false);
        settings.sync();
        start();
        const auto find = [this](const QString &name) -> std::optional<Window> {
            for (const Window &w : visibleWindows(m_app.processId()))
                if (w.name == name)
                    return w;
            return std::nullopt;
        };
        std::optional<Window> onboarding, notice;
        QTRY_VERIFY_WITH_TIMEOUT(
            (onboarding = find(QStringLiteral("Welcome to Corvelle"))).has_value(), StepCeilingMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            (notice = find(QStringLiteral("Corvelle is running"))).has_value(), StepCeilingMs);
        QTest::qWait(500); // the window manager has stacked them
        appbinary::saveScreen(QStringLiteral("notray_notice_over_onboarding"));
        // Kept above it by the window manager, and above it now: later in the stacking order.
        const QString transientFor
            = appbinary::windowProperty(notice->id, QStringLiteral("WM_TRANSIENT_FOR"));
        QVERIFY2(transientFor.endsWith(QStringLiteral("0x%1").arg(onboarding->id.toULongLong(), 0, 16)),
            qPrintable(transientFor));
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
            { QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING") });
        QVERIFY(xprop.waitForFinished(10000));
        const QString stacking = QString::fromUtf8(xprop.readAllStandardOutput());
        const qsizetype below
            = stacking.indexOf(QStringLiteral("0x%1").arg(onboarding->id.toULongLong(), 0, 16));
        const qsizetype above = stacking.indexOf(QStringLiteral("0x%1").arg(notice->id.toULongLong(), 0, 16));
        QVERIFY2(below >= 0 && above > below, qPrintable(stacking));
        m_app.kill();
        m_app.waitForFinished(5000);
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.sync();
    }

    // Started again, Corvelle shows its popover, and the popover's Quit ends it.
    void popoverOffersQuit()
    {
        start();
        quitFromThePopover(QStringLiteral("notray_popover"));
    }

    // Without a tray, in a Wayland session: the first start explains the missing icon in one
    // alert, and says nothing of Wayland in an alert (the popover has that line); the next
    // start puts no window in front of the user.
    void startsSayItOnce()
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.remove(QStringLiteral("noTrayExplained"));
        settings.remove(QStringLiteral("waylandNoticeShown"));
        settings.sync();
        start(true);
        QTRY_VERIFY_WITH_TIMEOUT(
            windowNames().contains(QStringLiteral("Corvelle is running")), StepCeilingMs);
        QTest::qWait(1000); // no marker: a second notice would be mapped by the window manager in its time
        QCOMPARE(windowNames().filter(QStringLiteral("Corvelle ")), QStringList { "Corvelle is running" });
        appbinary::saveScreen(QStringLiteral("notray_wayland_first_start"));
        cleanup();

        start(true);
        QTRY_VERIFY_WITH_TIMEOUT(launched(), StepCeilingMs);
        // No marker: an alert shown before that line is mapped by the window manager in its time.
        QTest::qWait(1500);
        QCOMPARE(windowNames().filter(QStringLiteral("Corvelle ")), QStringList());
    }

    // A panel that starts after Corvelle: its watcher appears on the bus, and the icon registers
    // with it, with its menu. When the panel quits, the popover offers Quit again.
    void lateStatusNotifierTrayComesAndGoes()
    {
        start();
        auto watcher = std::make_unique<SniWatcher>();
        QSignalSpy registered(watcher.get(), &SniWatcher::StatusNotifierItemRegistered);
        QVERIFY(watcher->publish());
        QVERIFY(registered.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher->menu().isEmpty(), StepCeilingMs);
        QVERIFY(
            QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QDBusConnection::sessionBus().unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        watcher.reset();
        // The tray's going is seen where the user sees it: Quit in the popover.
        quitFromThePopover();
    }

    // An XEmbed tray (tint2) started after Corvelle gets the icon, embedded in it; when it
    // quits, the popover offers Quit again.
    void lateXEmbedTrayComesAndGoes()
    {
        start();
        QTemporaryDir scratch;
        QFile config(scratch.filePath(QStringLiteral("tint2rc")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("panel_items = S\npanel_size = 160 32\npanel_position = top right horizontal\n"
                     "wm_menu = 0\nstrut_policy = none\nsystray_icon_size = 24\n");
        config.close();
        QProcess tint2;
        tint2.start(QStringLiteral("tint2"), { QStringLiteral("-c"), config.fileName() });
        QVERIFY2(tint2.waitForStarted(5000), "tint2 is not installed");
        // The icon: a small window of ours inside the panel at the top right.
        const auto icon = [this] {
            for (const Window &w : visibleWindows(m_app.processId(), false))
                if (w.geometry.width() <= 48 && w.geometry.height() <= 48 && w.geometry.top() < 40
                    && w.geometry.left() > 1000)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(icon(), StepCeilingMs);
        appbinary::saveScreen(QStringLiteral("notray_late_xembed_icon"));
        tint2.terminate();
        QVERIFY(tint2.waitForFinished(10000));
        quitFromThePopover();
    }
};

QTEST_MAIN(TestNoTray)
#include "tst_notray.moc"
