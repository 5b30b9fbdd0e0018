// Under a real window manager: the island comes up without taking the focus (and so the
// selection) from the application the user works in, and takes it only for the questions; with
// no compositor its rounded corners show the windows below, not black.

#include "islandfixture.h"

#include "core/onboardingmanager.h"
#include "island/floatingislandwindowcontroller.h"
#include "island/quickislandpanel.h"
#include "platform/fake/fakeplatform.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11workspace.h"
#include "platform/platform.h"

#include "../platform/fixtureapp.h"

#include <QCoroTask>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;

class TestIslandX11 : public QObject
{
    Q_OBJECT

private slots:
    void islandLeavesFocusWhereItIs()
    {
        IslandFixture f;
        FakePlatform platform;
        // The fixture's clock and settings, the rest fakes.
        Platform p = platform.ports();
        p.clock = f.clock.get();
        p.settings = f.settings.get();
        Platform::install(p);
        SystemClock realClock;
        X11Workspace workspace(realClock);
        OnboardingManager onboarding(f.settings.get());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));

        FixtureApp app;
        QVERIFY(app.isReady());
        const quint64 target = app.windowId(QStringLiteral("line"));
        QVERIFY(QCoro::waitFor(workspace.activate(WindowInfo { target, app.pid(), {}, {} })));
        QVERIFY(!app.ask(QStringLiteral("focus line"), QStringLiteral("FOCUSED")).isEmpty());

        {
            QuickIslandPanel panel(f.state.get(), &engine);
            FloatingIslandWindowController controller(
                &panel, f.state.get(), f.prompts.get(), f.access.get(), &onboarding, f.clock.get());
            controller.show(QStringLiteral("make it better"), 60000);
            QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
            QTest::qWait(500);
            QCOMPARE(workspace.activeWindow()->id, target);

            controller.viewModel()->setState(FloatingIslandState::context());
            QTRY_COMPARE_WITH_TIMEOUT(workspace.activeWindow()->id, quint64(panel.window()->winId()), 5000);

            // Done typing: the user's window gets its focus back by its own activation.
            controller.viewModel()->setState(FloatingIslandState::processing(GenerationPhase::Polishing));
            QTRY_VERIFY(panel.window()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
            QVERIFY(QCoro::waitFor(workspace.activate(WindowInfo { target, app.pid(), {}, {} })));
            controller.hide();
            f.clock->advance(100ms);
            QTRY_VERIFY(!panel.window()->isVisible());
            QCOMPARE(workspace.activeWindow()->id, target);
        }
    }

    // The harness's window manager composites nothing: what the island leaves transparent is
    // drawn by the window below only when the island is shaped. With a compositor the island
    // keeps its soft, unshaped edge.
    void cornersShowTheWindowBelow()
    {
        IslandFixture f;
        FakePlatform platform;
        Platform p = platform.ports();
        p.clock = f.clock.get();
        p.settings = f.settings.get();
        Platform::install(p);
        SystemClock realClock;
        X11Workspace workspace(realClock);
        QVERIFY(!workspace.hasCompositor());
        OnboardingManager onboarding(f.settings.get());
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));

        const QColor magenta(255, 0, 255);
        QQuickWindow below;
        below.setFlags(Qt::FramelessWindowHint);
        below.setColor(magenta);
        // Where the island shows: the top centre (not the whole screen, which the window
        // manager would stack as a full-screen window).
        below.setGeometry(QRect(340, 0, 600, 200));
        below.show();
        QVERIFY(QTest::qWaitForWindowExposed(&below));

        const auto pixel = [](QPoint at) {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, at.x(), at.y(), 1, 1)
                .toImage()
                .pixelColor(0, 0);
        };
        {
            QuickIslandPanel panel(f.state.get(), &engine);
            panel.setWorkspace(&workspace);
            FloatingIslandWindowController controller(
                &panel, f.state.get(), f.prompts.get(), f.access.get(), &onboarding, f.clock.get());
            controller.show(QStringLiteral("make it better"), 60000);
            QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
            const QRect frame = panel.window()->geometry();
            QTRY_COMPARE_WITH_TIMEOUT(pixel(frame.topLeft() + QPoint(1, 1)), magenta, 5000);
            QTRY_COMPARE(pixel(frame.bottomRight() - QPoint(1, 1)), magenta);
            // The pill itself is the island's.
            QTRY_VERIFY(pixel(QPoint(frame.left() + 2, frame.center().y())) != magenta);
            QTRY_VERIFY(pixel(frame.center()) != magenta);
        }
        {
            QuickIslandPanel panel(f.state.get(), &engine);
            panel.setWorkspace(&platform.workspace);
            platform.workspace.compositor = true;
            FloatingIslandWindowController controller(
                &panel, f.state.get(), f.prompts.get(), f.access.get(), &onboarding, f.clock.get());
            controller.show(QStringLiteral("make it better"), 60000);
            QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
            QVERIFY(panel.window()->mask().isEmpty());
        }
    }
};

QTEST_MAIN(TestIslandX11)
#include "tst_islandx11.moc"
