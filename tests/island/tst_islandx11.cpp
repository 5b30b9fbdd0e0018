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
#include "platform/linux/x11panelwindow.h"
#include "platform/linux/x11workspace.h"
#include "platform/platform.h"

#include "../platform/fixtureapp.h"
#include "stepceiling.h"
#include "windowmanager.h"
#include "xdotool.h"

#include <QCoroTask>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>

#include <poll.h>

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

// Our windows as a taskbar sees them, read on a connection of its own.
class TaskbarView
{
public:
    TaskbarView()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~TaskbarView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    TaskbarView(const TaskbarView &) = delete;
    TaskbarView &operator=(const TaskbarView &) = delete;

    // Reparenting is the first the window manager does to a window it takes, well before it
    // sets WM_STATE.
    void watch(WId window)
    {
        XSelectInput(m_display, Window(window), StructureNotifyMask);
        XSync(m_display, False);
    }
    bool framed(WId window)
    {
        XSync(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(), False);
        QDeadlineTimer deadline(20s);
        while (!deadline.hasExpired()) {
            XEvent event;
            while (XCheckTypedWindowEvent(m_display, Window(window), ReparentNotify, &event))
                if (event.xreparent.parent != DefaultRootWindow(m_display))
                    return true;
            pollfd fd { ConnectionNumber(m_display), POLLIN, 0 };
            poll(&fd, 1, 10);
        }
        return false;
    }

    bool mapped(WId window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(m_display, Window(window), &attributes)
            && attributes.map_state == IsViewable;
    }

    QList<Atom> atoms(Window window, const char *property)
    {
        QList<Atom> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, window, atom(property), 0, 4096, False, AnyPropertyType, &type,
                &format, &count, &after, &data)
                == Success
            && data && format == 32) {
            const auto *values = reinterpret_cast<const unsigned long *>(data);
            for (unsigned long i = 0; i < count; ++i)
                out.append(Atom(values[i]));
        }
        if (data)
            XFree(data);
        return out;
    }

    // The window manager's own states for the window, by name.
    QStringList states(WId window)
    {
        QStringList names;
        for (const Atom state : atoms(Window(window), "_NET_WM_STATE")) {
            char *name = XGetAtomName(m_display, state);
            names.append(QString::fromLatin1(name));
            XFree(name);
        }
        return names;
    }

    // Where a taskbar finds its buttons: the managed windows that do not ask to be skipped.
    bool inTaskbar(WId window)
    {
        return atoms(DefaultRootWindow(m_display), "_NET_CLIENT_LIST").contains(Atom(window))
            && !states(window).contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR"));
    }
    // Asks the window manager to drop a state of the window, as any client may.
    void dropState(WId window, const char *state)
    {
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.window = Window(window);
        message.xclient.message_type = atom("_NET_WM_STATE");
        message.xclient.format = 32;
        message.xclient.data.l[0] = 0; // _NET_WM_STATE_REMOVE
        message.xclient.data.l[1] = long(atom(state));
        message.xclient.data.l[3] = 2; // from a pager
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &message);
        XFlush(m_display);
    }
    bool managed(WId window)
    {
        return atoms(DefaultRootWindow(m_display), "_NET_CLIENT_LIST").contains(Atom(window));
    }

private:
    Atom atom(const char *name) { return XInternAtom(m_display, name, False); }

    Display *m_display;
};

enum class Hidden { onceManaged, atOnce, whileTaken };

// The island beside real X11 windows: the fixture's clock and settings, the other ports fakes,
// the real workspace.
struct X11IslandRig
{
    IslandFixture f;
    FakePlatform platform;
    bool installed = install(platform, f);
    SystemClock realClock;
    X11Workspace workspace { realClock };
    OnboardingManager onboarding { f.settings.get() };
    QQmlEngine engine;

    X11IslandRig() { engine.addImportPath(QStringLiteral("qrc:/")); }

    // The fixture application's line, its window active and the field holding the keyboard;
    // its window's id, 0 when that could not be done.
    quint64 focusLine(FixtureApp &app)
    {
        if (!app.isReady())
            return 0;
        const quint64 target = app.windowId(QStringLiteral("line"));
        if (!QCoro::waitFor(workspace.activate(WindowInfo { target, app.pid(), {}, {} }))
            || app.ask(QStringLiteral("focus line"), QStringLiteral("FOCUSED")).isEmpty())
            return 0;
        return target;
    }

private:
    static bool install(FakePlatform &platform, IslandFixture &f)
    {
        Platform p = platform.ports();
        p.clock = f.clock.get();
        p.settings = f.settings.get();
        Platform::install(p);
        return true;
    }
};

} // namespace

Q_DECLARE_METATYPE(Hidden)

class TestIslandX11 : public QObject
{
    Q_OBJECT

private slots:
    // A floating window hidden and shown again at once, as the island is for the next selection
    // and the popover for a second click: the window manager withdraws the last showing (and
    // drops its states) in its own time, and must not take the new showing before that.
    void showingAgainStaysOutOfTheTaskbar_data()
    {
        QTest::addColumn<Hidden>("hidden");
        QTest::newRow("hidden once managed") << Hidden::onceManaged;
        QTest::newRow("hidden before the window manager took it") << Hidden::atOnce;
        // The manager has begun to take the showing: what it does to it is still on its way
        // when the next showing looks.
        QTest::newRow("hidden while the window manager takes it") << Hidden::whileTaken;
    }
    void showingAgainStaysOutOfTheTaskbar()
    {
        QFETCH(Hidden, hidden);
        TaskbarView taskbar;
        QWindow window;
        window.setFlags(
            Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        window.setGeometry(100, 100, 200, 40);
        x11::keepOutOfTaskbar(&window);
        taskbar.watch(window.winId());
        // Each showing after the first follows a hide at once.
        for (int round = 1; round <= 20; ++round) {
            window.show();
            if (hidden == Hidden::whileTaken)
                QVERIFY2(taskbar.framed(window.winId()), qPrintable(QStringLiteral("round %1").arg(round)));
            if (hidden != Hidden::onceManaged) {
                window.hide();
                window.show();
            }
            QVERIFY(windowManagerCaughtUp());
            const QString at = QStringLiteral("round %1: ").arg(round);
            QVERIFY2(taskbar.mapped(window.winId()), qPrintable(at + QStringLiteral("not mapped")));
            QVERIFY2(taskbar.managed(window.winId()), qPrintable(at + QStringLiteral("not managed")));
            // A manager that took the showing without a state is asked for it again once it has
            // it: that answer comes after its events reach this process.
            const QStringList wanted { QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"),
                QStringLiteral("_NET_WM_STATE_SKIP_PAGER"), QStringLiteral("_NET_WM_STATE_ABOVE") };
            QStringList states;
            const bool held = QTest::qWaitFor(
                [&] {
                    states = taskbar.states(window.winId());
                    return std::all_of(wanted.begin(), wanted.end(),
                        [&](const QString &state) { return states.contains(state); });
                },
                20000);
            QVERIFY2(held,
                qPrintable(at + wanted.join(QLatin1Char(' ')) + QStringLiteral(" wanted, the window holds ")
                    + states.join(QLatin1Char(' '))));
            QVERIFY2(!taskbar.inTaskbar(window.winId()), qPrintable(at + QStringLiteral("in the taskbar")));
            window.hide();
        }
    }

    // However the manager comes to hold the shown window without a skip state (here another
    // client asks it to drop one), the window asks for the state again.
    void droppedSkipStateComesBack()
    {
        TaskbarView taskbar;
        QWindow window;
        window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        window.setGeometry(100, 100, 200, 40);
        x11::keepOutOfTaskbar(&window);
        window.show();
        QVERIFY(windowManagerCaughtUp());
        QTRY_VERIFY_WITH_TIMEOUT(
            taskbar.states(window.winId()).contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")), 20000);
        taskbar.dropState(window.winId(), "_NET_WM_STATE_SKIP_TASKBAR");
        QVERIFY(windowManagerCaughtUp());
        QTRY_VERIFY_WITH_TIMEOUT(!taskbar.inTaskbar(window.winId()), 20000);
    }

    void islandLeavesFocusWhereItIs()
    {
        X11IslandRig rig;
        IslandFixture &f = rig.f;
        X11Workspace &workspace = rig.workspace;
        FixtureApp app;
        const quint64 target = rig.focusLine(app);
        QVERIFY(target);

        {
            QuickIslandPanel panel(f.state.get(), nullptr, &rig.engine);
            FloatingIslandWindowController controller(&panel, f.state.get(), f.prompts.get(), f.access.get(),
                &rig.onboarding, f.clock.get(), nullptr, IslandDesktop { &rig.platform.shortcuts });
            controller.show(QStringLiteral("make it better"), 60000);
            QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
            // A focus given to the new window, by the window manager or asked by us, is given
            // once the window manager has caught up.
            QVERIFY(windowManagerCaughtUp());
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

    // The questions from the real keyboard: with the keyboard on the island, Return opens the
    // first question, typing answers it, and Escape closes the island and hands the keyboard
    // back to the window the text came from.
    void keysWorkTheQuestions()
    {
        X11IslandRig rig;
        IslandFixture &f = rig.f;
        X11Workspace &workspace = rig.workspace;
        FixtureApp app;
        const quint64 target = rig.focusLine(app);
        QVERIFY(target);

        QuickIslandPanel panel(f.state.get(), nullptr, &rig.engine);
        FloatingIslandWindowController controller(&panel, f.state.get(), f.prompts.get(), f.access.get(),
            &rig.onboarding, f.clock.get(), nullptr, IslandDesktop { &rig.platform.shortcuts });
        controller.show(
            QStringLiteral("make it better"), 60000, TextSource { target, app.pid(), {}, {}, {} });
        QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
        ContextCategoryModel *categories = controller.viewModel()->contextCategoryModel();
        categories->setCategories({ { QStringLiteral("audience"), QStringLiteral("Audience"),
            QStringLiteral("Who reads it?"), ContextCategoryType::text, std::nullopt } });
        controller.viewModel()->setState(FloatingIslandState::context());
        QTRY_COMPARE_WITH_TIMEOUT(
            workspace.activeWindow()->id, quint64(panel.window()->winId()), StepCeilingMs);
        QTRY_VERIFY_WITH_TIMEOUT(panel.window()->activeFocusItem()
                && panel.window()->activeFocusItem()->objectName() == QLatin1String("chip_audience"),
            StepCeilingMs);

        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
        QTRY_COMPARE_WITH_TIMEOUT(categories->selectedId(), QStringLiteral("audience"), StepCeilingMs);
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("kids") }));
        QTRY_COMPARE_WITH_TIMEOUT(
            categories->answer(QStringLiteral("audience")), QStringLiteral("kids"), StepCeilingMs);

        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT((f.clock->advance(100ms), !panel.window()->isVisible()), StepCeilingMs);
        QTRY_COMPARE_WITH_TIMEOUT(workspace.activeWindow()->id, target, StepCeilingMs);
        // The views read the controller's model: they go first.
        panel.releaseViews();
    }

    // The harness's window manager composites nothing: what the island leaves transparent is
    // drawn by the window below only when the island is shaped. With a compositor the island
    // keeps its soft, unshaped edge.
    void cornersShowTheWindowBelow()
    {
        X11IslandRig rig;
        IslandFixture &f = rig.f;
        X11Workspace &workspace = rig.workspace;
        OnboardingManager &onboarding = rig.onboarding;
        QQmlEngine &engine = rig.engine;
        FakePlatform &platform = rig.platform;
        QVERIFY(!workspace.hasCompositor());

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
            QuickIslandPanel panel(f.state.get(), &workspace, &engine);
            FloatingIslandWindowController controller(&panel, f.state.get(), f.prompts.get(), f.access.get(),
                &onboarding, f.clock.get(), nullptr, IslandDesktop { &platform.shortcuts });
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
            QuickIslandPanel panel(f.state.get(), &platform.workspace, &engine);
            platform.workspace.compositor = true;
            FloatingIslandWindowController controller(&panel, f.state.get(), f.prompts.get(), f.access.get(),
                &onboarding, f.clock.get(), nullptr, IslandDesktop { &platform.shortcuts });
            controller.show(QStringLiteral("make it better"), 60000);
            QVERIFY(QTest::qWaitForWindowExposed(panel.window()));
            QVERIFY(panel.window()->mask().isEmpty());
        }
    }
};

QTEST_MAIN(TestIslandX11)
#include "tst_islandx11.moc"
