// The real `corvelle` binary on a desktop without a tray: the popover (opened by starting it
// again) offers Quit, a panel whose status-notifier watcher starts after Corvelle gets the icon
// and its menu, and what a start says is said once.

#include "appbinary.h"
#include "devbackendprocess.h"
#include "screenreader.h"
#include "sniwatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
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
    QStringList m_log;

    bool logged(const QString &line)
    {
        while (m_app.canReadLine())
            m_log << QString::fromUtf8(m_app.readLine()).trimmed();
        return m_log.contains(line);
    }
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
        m_app.start(QStringLiteral(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(QStringLiteral(
                "[AppDelegate] No system tray: the popover opens when Corvelle is started again")),
            30000);
    }
    void expectCleanExit()
    {
        QVERIFY(m_app.waitForFinished(appbinary::kProcessCeiling));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }
    bool launched()
    {
        logged(QString());
        return !m_log.filter(QStringLiteral("[AppDelegate] Launched")).isEmpty();
    }
    // The names of our windows on screen now, the alerts' among them.
    QStringList windowNames()
    {
        QStringList names;
        for (const Window &w : visibleWindows(m_app.processId()))
            names << w.name;
        return names;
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

    // Started again, Corvelle shows its popover, and the popover's Quit ends it.
    void popoverOffersQuit()
    {
        start();
        QProcess second;
        second.setProcessEnvironment(appbinary::environment(m_backend->baseUrl()));
        second.start(QStringLiteral(CORVELLE_APP_PATH), {});
        QVERIFY(second.waitForFinished(appbinary::kProcessCeiling));
        std::optional<Window> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = popover()).has_value(), 15000);
        // Found as a screen reader finds it, clicked where it is drawn.
        screenreader::Reader reader;
        std::optional<screenreader::Element> quit;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (quit = reader.find(m_app.processId(), QStringLiteral("Quit Corvelle"))).has_value(),
            qPrintable(screenreader::Reader::describe(reader.elements(m_app.processId()))), 10000);
        appbinary::saveScreen(QStringLiteral("notray_popover"));
        const QPoint centre = quit->rect.center();
        bool clicked = false;
        appbinary::xdotool({ QStringLiteral("mousemove"), QString::number(centre.x()),
                               QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1") },
            &clicked);
        QVERIFY(clicked);
        expectCleanExit();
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
        QTRY_VERIFY_WITH_TIMEOUT(windowNames().contains(QStringLiteral("Corvelle is running")), 15000);
        QTest::qWait(1000);
        QCOMPARE(windowNames().filter(QStringLiteral("Corvelle ")), QStringList { "Corvelle is running" });
        appbinary::saveScreen(QStringLiteral("notray_wayland_first_start"));
        cleanup();

        start(true);
        QTRY_VERIFY_WITH_TIMEOUT(launched(), 30000);
        // An alert is shown before that line is written; mapped a moment later.
        QTest::qWait(1500);
        QCOMPARE(windowNames().filter(QStringLiteral("Corvelle ")), QStringList());
    }

    // A panel that starts after Corvelle: its watcher appears on the bus, and the icon registers
    // with it; the icon's menu quits.
    void lateTrayIsPickedUp()
    {
        start();
        SniWatcher watcher;
        QSignalSpy registered(&watcher, &SniWatcher::StatusNotifierItemRegistered);
        QVERIFY(watcher.publish());
        QVERIFY(registered.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.menu().isEmpty(), 10000);
        QVERIFY(watcher.clickMenu(QStringLiteral("Quit")));
        expectCleanExit();
        QDBusConnection::sessionBus().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
};

QTEST_MAIN(TestNoTray)
#include "tst_notray.moc"
