// The workspace of a Wayland session over doubles: XWayland windows as the X11 side says, a
// native window as its application, active only while that application holds the focus.
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/wayland/waylandkeysynth.h"
#include "platform/wayland/waylandtoplevels.h"
#include "platform/wayland/waylandworkspace.h"

#include <QTest>

namespace {
// The compositor's list of toplevels, as far as the workspace asks it.
struct FakeToplevels : ToplevelFocus
{
    bool known = true;
    std::optional<Toplevel> active;
    bool isKnown() const override { return known; }
    std::optional<Toplevel> activated() const override { return known ? active : std::nullopt; }
};
} // namespace

class TestWaylandWorkspace : public QObject
{
    Q_OBJECT

private slots:
    // activate() cannot raise a native window: it finds it still focused or fails, and
    // activeWindow() then names it until an XWayland window is active; chords go only there.
    void nativeWindows_data()
    {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("xwaylandActive");
        QTest::addColumn<bool>("activated");
        QTest::newRow("focused") << true << false << true;
        QTest::newRow("focus gone") << false << false << false;
        QTest::newRow("an XWayland window active") << true << true << false;
    }
    void nativeWindows()
    {
        QFETCH(bool, focused);
        QFETCH(bool, xwaylandActive);
        QFETCH(bool, activated);
        FakeWorkspace x;
        FakeAccessibility a11y;
        a11y.elements["view"] = { AccessibleRole::Text, "text", TextRange { 0, 0 }, true };
        if (focused)
            a11y.focused[42] = "view";
        const WindowInfo xterm { 0x600001, 7, "xterm", "xterm" };
        x.windows = { xterm };
        if (xwaylandActive)
            x.active = xterm;
        WaylandWorkspace workspace(x, a11y);
        FakeKeySynth xKeys;
        WaylandKeySynth keys(xKeys, workspace);

        const std::optional<WindowInfo> native = workspace.applicationWindow(42);
        QVERIFY(native && WaylandWorkspace::isNative(native->id) && !WaylandWorkspace::isNative(xterm.id));
        QCOMPARE(native->pid, 42);
        QCOMPARE(QCoro::waitFor(workspace.activate(*native)), activated);
        QCOMPARE(workspace.activeWindow(),
            activated ? native : (xwaylandActive ? std::optional(xterm) : std::nullopt));
        const ChordOutcome paste = QCoro::waitFor(keys.post(EditChord::Paste));
        QCOMPARE(paste, xwaylandActive ? ChordOutcome::Sent : ChordOutcome::Unavailable);
        QCOMPARE(xKeys.posted.size(), xwaylandActive ? 1 : 0);

        // An XWayland window that becomes active takes over from the native one.
        x.active = xterm;
        QCOMPARE(workspace.activeWindow(), std::optional(xterm));
        x.active = {};
        QCOMPARE(workspace.activeWindow(), std::nullopt);
    }

    // A rewrite goes only into the window its text came from: where the compositor lists its
    // toplevels, the one that had the keyboard at the selection must have it still; elsewhere
    // the application's own window must be the active one, whatever element of it still says
    // it is focused (Firefox keeps its field focused after its window lost the keyboard).
    void onlyTheSourceWindow_data()
    {
        QTest::addColumn<bool>("compositorTells");
        QTest::addColumn<int>("toplevelNow"); // 0: none activated
        QTest::addColumn<qint64>("activePid"); // 0: no application marks a window active
        QTest::addColumn<bool>("activated");
        // The selection was made in toplevel 5 of application 42.
        QTest::newRow("still there") << true << 5 << qint64(42) << true;
        QTest::newRow("keyboard to another window") << true << 6 << qint64(43) << false;
        QTest::newRow("keyboard to another window of the same application")
            << true << 6 << qint64(42) << false;
        QTest::newRow("no window has the keyboard") << true << 0 << qint64(0) << false;
        QTest::newRow("announced by an application in the background") << true << 5 << qint64(43) << false;
        QTest::newRow("toolkit marks no window active") << true << 5 << qint64(0) << true;
        QTest::newRow("compositor silent: frame active") << false << 0 << qint64(42) << true;
        QTest::newRow("compositor silent: another application's frame") << false << 0 << qint64(43) << false;
    }
    void onlyTheSourceWindow()
    {
        QFETCH(bool, compositorTells);
        QFETCH(int, toplevelNow);
        QFETCH(qint64, activePid);
        QFETCH(bool, activated);
        FakeWorkspace x;
        FakeAccessibility a11y;
        // The source keeps a focused element throughout.
        a11y.elements["view"] = { AccessibleRole::Text, "text", TextRange { 0, 0 }, true };
        a11y.focused[42] = "view";
        FakeToplevels toplevels;
        toplevels.known = compositorTells;
        toplevels.active = ToplevelFocus::Toplevel { 5, "org.example.Editor" };
        a11y.activePid = 42;
        WaylandWorkspace workspace(x, a11y, &toplevels);
        const std::optional<WindowInfo> source = workspace.applicationWindow(42);
        QVERIFY(source && WaylandWorkspace::isNative(source->id));
        QCOMPARE(source->pid, 42);
        QCOMPARE(WaylandWorkspace::toplevelOf(source->id), compositorTells ? 5u : 0u);
        QCOMPARE(source->appId, compositorTells ? QStringLiteral("org.example.Editor") : QString());

        toplevels.active = toplevelNow
            ? std::optional(ToplevelFocus::Toplevel { quint32(toplevelNow), "other" })
            : std::nullopt;
        a11y.activePid = activePid ? std::optional(activePid) : std::nullopt;
        QCOMPARE(QCoro::waitFor(workspace.activate(*source)), activated);
        QCOMPARE(workspace.activeWindow(), activated ? source : std::nullopt);
        // Named active, it stops being so once the compositor says another window has the
        // keyboard.
        if (activated && compositorTells) {
            toplevels.active = ToplevelFocus::Toplevel { 6, "other" };
            QCOMPARE(workspace.activeWindow(), std::nullopt);
        }
    }

    // A native terminal is known by the application id the compositor gives its toplevel: the
    // roads refuse it before any chord.
    void terminalByToplevel()
    {
        FakeWorkspace x;
        FakeAccessibility a11y;
        FakeToplevels toplevels;
        toplevels.active = ToplevelFocus::Toplevel { 9, "foot" };
        WaylandWorkspace workspace(x, a11y, &toplevels);
        const std::optional<WindowInfo> window = workspace.applicationWindow(77);
        QVERIFY(window && KeySynth::isTerminal(*window));
        toplevels.active->appId = "org.example.Editor";
        QVERIFY(!KeySynth::isTerminal(*workspace.applicationWindow(77)));
    }

    // The window with the keyboard is the one whose application says its window is active:
    // a native window found earlier (its rewrite went there) no longer counts once another
    // application is, and the window manager's word counts only for XWayland windows.
    void focusedWindow_data()
    {
        QTest::addColumn<qint64>("activePid"); // 0: no application says
        QTest::addColumn<bool>("xwaylandActive");
        QTest::addColumn<qint64>("focusedPid"); // 0: none
        QTest::addColumn<bool>("native");
        QTest::newRow("another native application") << qint64(43) << false << qint64(43) << true;
        QTest::newRow("the same one") << qint64(42) << false << qint64(42) << true;
        QTest::newRow("an XWayland application") << qint64(7) << true << qint64(7) << false;
        QTest::newRow("an XWayland window, its application silent")
            << qint64(0) << true << qint64(7) << false;
        QTest::newRow("nobody") << qint64(0) << false << qint64(0) << false;
    }
    void focusedWindow()
    {
        QFETCH(qint64, activePid);
        QFETCH(bool, xwaylandActive);
        QFETCH(qint64, focusedPid);
        QFETCH(bool, native);
        FakeWorkspace x;
        FakeAccessibility a11y;
        a11y.elements["view"] = { AccessibleRole::Text, "text", TextRange { 0, 0 }, true };
        a11y.focused[42] = "view";
        const WindowInfo xterm { 0x600001, 7, "xterm", "xterm" };
        x.windows = { xterm };
        WaylandWorkspace workspace(x, a11y);
        const std::optional<WindowInfo> earlier = workspace.applicationWindow(42);
        QVERIFY(QCoro::waitFor(workspace.activate(*earlier)));

        if (activePid)
            a11y.activePid = activePid;
        if (xwaylandActive)
            x.active = xterm;
        const std::optional<WindowInfo> focused = QCoro::waitFor(workspace.focusedWindow());
        QCOMPARE(focused ? focused->pid : 0, focusedPid);
        if (focused)
            QCOMPARE(WaylandWorkspace::isNative(focused->id), native);
        if (focused && !native)
            QCOMPARE(*focused, xterm);
        // What the roads ask afterwards agrees.
        QCOMPARE(workspace.activeWindow(), focused);
    }
};

QTEST_GUILESS_MAIN(TestWaylandWorkspace)
#include "tst_waylandworkspace.moc"
