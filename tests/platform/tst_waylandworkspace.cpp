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
};

QTEST_GUILESS_MAIN(TestWaylandWorkspace)
#include "tst_waylandworkspace.moc"
