// The accessibility reader and writer, and the toast, on the real desktop with the fixture.
#include "buildpath.h"
#include "clipboardmanager.h"
#include "fixturefield.h"
#include "windowmanager.h"
#include "xdotool.h"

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

#include <QLoggingCategory>
#include <QProcess>
#include <QQuickView>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <csignal>
#include <optional>

// Last: Xlib's macros would break the Qt headers above.
#include "../platform/scriptedowner.h"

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

    bool activate(FixtureApp &app, const QString &field) { return focusField(*workspace, app, field); }

private slots:
    void initTestCase()
    {
        // The paste's own account of each step, for the output of a failed case.
        QLoggingCategory::setFilterRules(QStringLiteral("corvelle.selection.debug=true"));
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
    // every change over as well, at once or late (after our restore, as on a busy machine):
    // the clipboard is never cleared, the application's copy is read, and the user's text, HTML
    // and image are what they were; a copy that never comes (nothing selected) leaves the
    // clipboard untouched, never even taken and given back.
    void copyReaderKeepsTheClipboard_data()
    {
        QTest::addColumn<QString>("option"); // the history's; none: it only fetches
        QTest::addColumn<bool>("selected");
        QTest::newRow("history, copied") << "" << true;
        QTest::newRow("history, copy never comes") << "" << false;
        QTest::newRow("re-owning manager, copied") << "--reown" << true;
        QTest::newRow("re-owning manager, copy never comes") << "--reown" << false;
        QTest::newRow("late re-owning manager, copied") << "--reown-late" << true;
    }
    void copyReaderKeepsTheClipboard()
    {
        QFETCH(QString, option);
        QFETCH(bool, selected);
        std::optional<ClipboardManager> history;
        if (!option.isEmpty()) {
            history.emplace(option);
            QVERIFY(history->isRunning());
        }
        FixtureApp app;
        QVERIFY(activate(app, "line"));
        const quint64 start = clipboard->serial();
        app.ask("clip-all kept as is", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        if (history) {
            QVERIFY(history->waitForWord());
            QVERIFY2(history->said.startsWith("REOWNED"), qPrintable(history->said));
            history->said.clear();
        }
        const QString before = app.ask("clip", "CLIP ");
        QVERIFY2(before.contains("image/png") && before.contains("text/html") && !before.contains("sha1=-"),
            qPrintable(before));
        app.ask(selected ? "select line 0 5" : "select line 0 0", "OK");
        const quint64 serial = clipboard->serial();

        const std::optional<QString> read = QCoro::waitFor(manager->getSelectedTextViaCopy());
        QCOMPARE(read, selected ? std::optional<QString>("hello") : std::nullopt);
        // The manager took the copy or our restore over (or, on a very busy machine, fetched
        // nothing of the copy before the restore).
        if (history && selected)
            QVERIFY(history->waitForWord());
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), before, 10000);
        if (!selected) {
            QCOMPARE(clipboard->serial(), serial);
            if (history)
                QVERIFY2(history->said.isEmpty(), qPrintable(history->said));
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

    // A clipboard manager that would take our pasted rewrite over late, once the user's
    // clipboard came back (as a busy machine schedules it), gets nothing of the rewrite to
    // take over: the user's clipboard stays.
    void pasteBesideALateManager()
    {
        ClipboardManager history(QStringLiteral("--reown-late"));
        QVERIFY(history.isRunning());
        FixtureApp app;
        QVERIFY(activate(app, "line"));
        app.ask("select line 0 5", "OK");
        const auto context = manager->currentFocusContext();
        QVERIFY(context);
        const quint64 start = clipboard->serial();
        app.ask("clip-all kept as is", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        QVERIFY(history.waitForWord());
        history.said.clear();
        const QString before = app.ask("clip", "CLIP ");

        QVERIFY(QCoro::waitFor(manager->replaceSelectedText("Better", context)));
        QTRY_COMPARE(app.text("line"), QStringLiteral("Better world"));
        QVERIFY(history.waitForWord());
        QVERIFY2(history.said == "MISSED", qPrintable(history.said));
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), before, 10000);
    }

    // Beside a manager that takes every change over, a target that asks for our pasted text a
    // little late (busy until the manager has had its turn) must still get it from us: were
    // the manager to take it over first, the target would paste from the manager, unseen, and
    // a pasted text would count as not pasted. The manager gets nothing of the text to keep.
    void pasteBesideAReowningManager()
    {
        ClipboardManager history(QStringLiteral("--reown"));
        QVERIFY(history.isRunning());
        FixtureApp app;
        QVERIFY(activate(app, "line"));
        app.ask("select line 0 5", "OK");
        const auto context = manager->currentFocusContext();
        QVERIFY(context);
        const quint64 start = clipboard->serial();
        app.ask("clip-all kept as is", "OK");
        QTRY_VERIFY(clipboard->serial() != start);
        QVERIFY(history.waitForWord());
        history.said.clear();
        history.heard.clear();
        const QString before = app.ask("clip", "CLIP ");

        // Our text's arrival stops the target until the manager has had its turn.
        const pid_t target = pid_t(app.pid());
        bool stopped = false;
        const QMetaObject::Connection stop = connect(clipboard.get(), &Clipboard::changed, this, [&] {
            if (stopped)
                return;
            stopped = true;
            ::kill(target, SIGSTOP);
            QTimer::singleShot(400, this, [target] { ::kill(target, SIGCONT); });
        });
        const bool pasted = QCoro::waitFor(manager->replaceSelectedText("Better", context));
        disconnect(stop);
        QVERIFY(stopped);
        QCOMPARE(app.text("line"), QStringLiteral("Better world"));
        QVERIFY(pasted);
        QVERIFY(history.waitForWord());
        QVERIFY2(history.heard.value(0) == "MISSED", qPrintable(history.heard.join(',')));
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), before, 10000);
    }

    // An editor that claims the clipboard and refuses everything it lists (AbiWord once its
    // selection was read, before any copy) holds nothing to set aside: the paste goes ahead with no
    // question about the clipboard's size, and the clipboard is left as empty as it was.
    void pasteBesideAnOwnerOfNothing()
    {
        FixtureApp app;
        QVERIFY(activate(app, "line"));
        app.ask("select line 0 5", "OK");
        const auto context = manager->currentFocusContext();
        QVERIFY(context);
        const quint64 start = clipboard->serial();
        ScriptedOwner editor(ScriptedOwner::Answer::Refuses, QByteArray(1000, 'p'));
        QVERIFY(editor.owns());
        QTRY_VERIFY(clipboard->serial() != start);

        const PasteOutcome outcome
            = QCoro::waitFor(manager->writeSelectedText("Better", context, std::nullopt, false));
        QCOMPARE(outcome, PasteOutcome::Pasted);
        QCOMPARE(app.text("line"), QStringLiteral("Better world"));
        QTRY_COMPARE_WITH_TIMEOUT(app.ask("clip", "CLIP "), QStringLiteral("CLIP  sha1=- text="), 10000);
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
        other.keys();
        QVERIFY(!QCoro::waitFor(manager->replaceSelectedText("Better", context)));
        // Ctrl+G (bound to nothing) typed now reaches the field after any key the refused
        // replace would have sent.
        QVERIFY(xdotool({ "key", "ctrl+g" }));
        QCOMPARE(other.keysSeen(QStringLiteral("Ctrl+G")), QStringLiteral("Ctrl+G"));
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
        // A focus given to the toast, by the window manager or asked by us, is given once the
        // window manager has caught up.
        QVERIFY(windowManagerCaughtUp());
        QCOMPARE(workspace->activeWindow()->pid, app.pid());
        // Typing still reaches the application under it.
        QCOMPARE(QCoro::waitFor(keys->post(EditChord::SelectAll)), ChordOutcome::Sent);
        QCOMPARE(QCoro::waitFor(keys->post(EditChord::Copy)), ChordOutcome::Sent);
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), QStringLiteral("hello world"), 15000);
    }
};

QTEST_MAIN(TestSelectionX11)
#include "tst_selection_x11.moc"
