// The accessibility reader and writer, and the toast, on the real desktop with the fixture.
#include "../platform/fixtureapp.h"

#include "platform/linux/atspiaccessibility.h"
#include "platform/linux/desktopsettingspanes.h"
#include "platform/linux/qtclipboard.h"
#include "platform/linux/systemclock.h"
#include "platform/linux/x11workspace.h"
#include "platform/linux/xtestkeysynth.h"
#include "platform/platform.h"
#include "selection/accessibilitymanager.h"
#include "selection/overlaywindowcontroller.h"
#include "ui/kit/kitclock.h"

#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

class TestSelectionX11 : public QObject
{
    Q_OBJECT

    SystemClock clock;
    std::unique_ptr<QtClipboard> clipboard;
    std::unique_ptr<XTestKeySynth> keys;
    std::unique_ptr<AtSpiAccessibility> a11y;
    std::unique_ptr<X11Workspace> workspace;
    DesktopSettingsPanes panes;
    std::unique_ptr<AccessibilityManager> manager;

    bool activate(FixtureApp &app, const QString &field)
    {
        const WindowInfo w{app.windowId(field), app.pid(), {}, {}};
        return QCoro::waitFor(workspace->activate(w)) && !app.ask("focus " + field, "FOCUSED").isEmpty();
    }

private slots:
    void initTestCase()
    {
        clipboard = std::make_unique<QtClipboard>();
        keys = std::make_unique<XTestKeySynth>(clock);
        a11y = std::make_unique<AtSpiAccessibility>();
        workspace = std::make_unique<X11Workspace>(clock);
        Platform p;
        p.clock = &clock;
        p.clipboard = clipboard.get();
        p.keys = keys.get();
        p.accessibility = a11y.get();
        p.workspace = workspace.get();
        p.settingsPanes = &panes;
        manager = std::make_unique<AccessibilityManager>(p);
        // The toast's loader ticks on the kit's clock.
        setKitClock(&clock);
        // The desktop's accessibility switch is on, as on a user's desktop that has it.
        QVERIFY(QCoro::waitFor(a11y->enable()));
        QVERIFY(QCoro::waitFor(manager->checkAccessibilityPermission()));
    }

    void readsTheSelectionBothWays()
    {
        FixtureApp app;
        QVERIFY(activate(app, "edit"));
        app.ask("select edit 0 10", "OK");
        QCOMPARE(QCoro::waitFor(manager->getSelectedText()), std::optional<QString>("first line"));
        QCOMPARE(QCoro::waitFor(manager->getFocusedElementRole()), std::optional<AccessibleRole>(AccessibleRole::Text));

        const quint64 start = clipboard->serial();
        app.ask("clip-image", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        const QString image = app.ask("clip", "CLIP ");
        QCOMPARE(QCoro::waitFor(manager->getSelectedTextViaCopy()), std::optional<QString>("first line"));
        QTest::qWait(int(AccessibilityManager::CopyRestoreDelay.count()) + 200);
        QCOMPARE(app.ask("clip", "CLIP "), image);
    }

    void pasteGoesToTheRememberedWindowOnly_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("QLineEdit") << "line";
        QTest::newRow("Qt Quick TextField") << "qml";
    }
    void pasteGoesToTheRememberedWindowOnly()
    {
        QFETCH(QString, field);
        FixtureApp app;
        QVERIFY(activate(app, field));
        app.ask(QStringLiteral("select %1 0 5").arg(field), "OK");
        const auto context = manager->currentFocusContext();
        QVERIFY(context);
        const quint64 start = clipboard->serial();
        app.ask("clip-text kept as is", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        const QString before = app.ask("clip", "CLIP ");

        // The user moves on to another window; the paste must still land in the remembered one.
        FixtureApp other;
        QVERIFY(activate(other, "line"));
        QVERIFY(QCoro::waitFor(manager->replaceSelectedText("Better", context)));
        const QString expected = field == "line" ? "Better world" : "Better brown fox";
        QTRY_COMPARE(app.text(field), expected);
        QCOMPARE(other.text("line"), QStringLiteral("hello world"));
        QCOMPARE(app.ask("clip", "CLIP "), before);
    }

    void closedWindowGetsNothing()
    {
        std::optional<AppFocusContext> context;
        {
            FixtureApp app;
            QVERIFY(activate(app, "line"));
            context = manager->currentFocusContext();
        }
        FixtureApp other;
        QVERIFY(activate(other, "line"));
        const ClipboardSnapshot before = QCoro::waitFor(clipboard->snapshot());
        QVERIFY(!QCoro::waitFor(manager->replaceSelectedText("Better", context)));
        QTest::qWait(200);
        QCOMPARE(other.text("line"), QStringLiteral("hello world"));
        QCOMPARE(QCoro::waitFor(clipboard->snapshot()), before);
    }

    void toastTakesNoFocus()
    {
        FixtureApp app;
        QVERIFY(activate(app, "line"));
        OverlayWindowController toast(clock, workspace.get());
        toast.showProcessing("Improving prompt...");
        QTRY_VERIFY(toast.window() && toast.window()->isExposed());
        QTest::qWait(300);
        QCOMPARE(workspace->activeWindow()->pid, app.pid());
        // Typing still reaches the application under it.
        QCOMPARE(QCoro::waitFor(keys->post(EditChord::SelectAll)), ChordOutcome::Sent);
        QCOMPARE(QCoro::waitFor(keys->post(EditChord::Copy)), ChordOutcome::Sent);
        QTRY_COMPARE(clipboard->text(), QStringLiteral("hello world"));
    }
};

QTEST_MAIN(TestSelectionX11)
#include "tst_selection_x11.moc"
