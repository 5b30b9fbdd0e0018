// Under a real window manager: the island comes up without taking the focus (and so the
// selection) from the application the user works in, and takes it only for the questions; with
// no compositor its rounded corners show the windows below, not black, and its rounded ends
// have no dark rim; once a compositor runs, the next island is unshaped.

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

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace std::chrono_literals;

namespace {

// A compositing manager as window managers see one: the owner of _NET_WM_CM_S0.
class FakeCompositor
{
public:
    FakeCompositor()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, 0, 0);
        const Atom selection = XInternAtom(m_display, "_NET_WM_CM_S0", False);
        XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
        XSync(m_display, False);
        m_running = XGetSelectionOwner(m_display, selection) == m_window;
    }
    ~FakeCompositor()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isRunning() const { return m_running; }

private:
    Display *m_display;
    Window m_window = 0;
    bool m_running = false;
};

// Whether the X server holds a bounding shape for the window.
bool boundingShaped(WId window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Bool bounding = False, clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned int w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(display, Window(window), &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
    XCloseDisplay(display);
    return bounding;
}

} // namespace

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

            // The rounded ends, row by row: the island's first and last pixel are its border's or
            // its fill's colour, never the dark half-drawn edge of a soft outline shown as drawn.
            const QImage shot = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                    .toImage();
            const int border = qGray(shot.pixel(frame.width() / 2, 0));
            const int fill = qGray(shot.pixel(frame.width() / 2, 3));
            QVERIFY2(fill > 160, "the island is drawn light here");
            const int darkest = qMin(border, fill) - 24;
            int rows = 0;
            for (int y = 0; y < shot.height(); ++y) {
                int first = -1, last = -1;
                for (int x = 0; x < shot.width(); ++x) {
                    if (shot.pixelColor(x, y) == magenta)
                        continue;
                    if (first < 0)
                        first = x;
                    last = x;
                }
                if (first < 0)
                    continue;
                ++rows;
                for (int x : { first, last })
                    QVERIFY2(qGray(shot.pixel(x, y)) >= darkest,
                        qPrintable(QStringLiteral("a dark rim at %1,%2: grey %3, the island's %4 and %5")
                                       .arg(x)
                                       .arg(y)
                                       .arg(qGray(shot.pixel(x, y)))
                                       .arg(border)
                                       .arg(fill)));
            }
            QCOMPARE(rows, frame.height());

            // A compositor starts: the next island is unshaped, its soft edge drawn by it.
            controller.hide();
            f.clock->advance(1s);
            QTRY_VERIFY(!panel.window()->isVisible());
            FakeCompositor compositor;
            QVERIFY(compositor.isRunning());
            QVERIFY(workspace.hasCompositor());
            controller.show(QStringLiteral("make it better"), 60000);
            QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
            QVERIFY(panel.window()->mask().isEmpty());
            QTRY_VERIFY(!boundingShaped(panel.window()->winId()));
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
