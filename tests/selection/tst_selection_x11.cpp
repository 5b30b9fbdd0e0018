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

#include <QProcess>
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
        const WindowInfo w { app.windowId(field), app.pid(), {}, {} };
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
        QCOMPARE(QCoro::waitFor(manager->getFocusedElementRole()),
            std::optional<AccessibleRole>(AccessibleRole::Text));

        const quint64 start = clipboard->serial();
        app.ask("clip-image", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        const QString image = app.ask("clip", "CLIP ");
        QCOMPARE(QCoro::waitFor(manager->getSelectedTextViaCopy()), std::optional<QString>("first line"));
        QCOMPARE(app.ask("clip", "CLIP "), image);
    }

    // The copy reader beside a clipboard history that fetches every change, alone or taking
    // every change over as well: the clipboard is never cleared, the application's copy is
    // read, and the user's text, HTML and image are what they were; a copy that never comes
    // (nothing selected) leaves the clipboard untouched, never even taken and given back.
    void copyReaderKeepsTheClipboard_data()
    {
        QTest::addColumn<bool>("reowning");
        QTest::addColumn<bool>("selected");
        QTest::newRow("history, copied") << false << true;
        QTest::newRow("history, copy never comes") << false << false;
        QTest::newRow("re-owning manager, copied") << true << true;
        QTest::newRow("re-owning manager, copy never comes") << true << false;
    }
    void copyReaderKeepsTheClipboard()
    {
        QFETCH(bool, reowning);
        QFETCH(bool, selected);
        QProcess history;
        int reowned = 0;
        const auto waitForReown = [&] {
            return QTest::qWaitFor(
                [&] {
                    while (history.canReadLine())
                        reowned = QString::fromUtf8(history.readLine()).section(' ', 1, 1).toInt();
                    return reowned > 0;
                },
                10000);
        };
        if (reowning) {
            history.start(QStringLiteral(CORVELLE_CLIPBOARD_HISTORY_PATH), { QStringLiteral("--reown") });
            QVERIFY(history.waitForStarted());
        }
        FixtureApp app;
        QVERIFY(activate(app, "line"));
        const quint64 start = clipboard->serial();
        app.ask("clip-all kept as is", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        if (reowning)
            QVERIFY(waitForReown());
        const QString before = app.ask("clip", "CLIP ");
        QVERIFY2(before.contains("image/png") && before.contains("text/html") && !before.contains("sha1=-"),
            qPrintable(before));
        app.ask(selected ? "select line 0 5" : "select line 0 0", "OK");
        reowned = 0;
        const quint64 serial = clipboard->serial();

        const std::optional<QString> read = QCoro::waitFor(manager->getSelectedTextViaCopy());
        QCOMPARE(read, selected ? std::optional<QString>("hello") : std::nullopt);
        if (selected && reowning)
            QVERIFY(waitForReown()); // the manager took the copy or our restore over
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), before, 10000);
        if (!selected) {
            QCOMPARE(clipboard->serial(), serial);
            QCOMPARE(reowned, 0);
        }
        if (reowning) {
            history.kill();
            history.waitForFinished();
        }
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
