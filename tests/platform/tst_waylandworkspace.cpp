// The workspace of a Wayland session over doubles: XWayland windows as the X11 side says, a
// native window as its application, active only while that application holds the focus.
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/wayland/waylandkeysynth.h"
#include "platform/wayland/waylandworkspace.h"

#include <QTest>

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
