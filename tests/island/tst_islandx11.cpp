// Under a real window manager: the island comes up without taking the focus (and so the
// selection) from the application the user works in, and takes it only for the questions.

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
};

QTEST_MAIN(TestIslandX11)
#include "tst_islandx11.moc"
