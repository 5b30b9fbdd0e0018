// The accessibility reader and writer on the port doubles: what it reads, what it refuses,
// and that the user's clipboard always comes back.
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/platform.h"
#include "selection/accessibilitymanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

using namespace std::chrono_literals;
using ElementInfo = AccessibilityManager::ElementInfo;

namespace {
const ClipboardSnapshot Image{{{"image/png", QByteArray("\x89PNG\r\n\x1a\n", 8)}, {"text/html", "<img>"}}};
const WindowInfo Editor{100, 4242, "Mousepad", "mousepad"};

int openAlerts()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox *>(w) && w->isVisible();
    return n;
}
} // namespace

class TestAccessibilityManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeClipboard> clipboard;
    std::unique_ptr<FakeKeySynth> keys;
    std::unique_ptr<FakeAccessibility> a11y;
    std::unique_ptr<FakeWorkspace> workspace;
    std::unique_ptr<FakeSettingsPanes> panes;
    std::unique_ptr<AccessibilityManager> manager;

    void advance(std::chrono::milliseconds by)
    {
        for (auto done = 0ms; done < by; done += 10ms) {
            clock->advance(10ms);
            QCoreApplication::processEvents();
        }
    }
    // Runs a task to its end on the fake clock.
    template<typename T>
    T drive(QCoro::Task<T> task)
    {
        for (int step = 0; !task.isReady() && step < 1000; ++step) {
            QCoreApplication::processEvents();
            if (!task.isReady())
                advance(10ms);
        }
        if (!task.isReady())
            qFatal("task did not finish");
        return QCoro::waitFor(std::move(task));
    }
    void setField(const QString &text, TextRange selection, const QString &role = "AXTextField")
    {
        a11y->elements["/field"] = {role, text, selection, true, true};
    }

private slots:
    void init()
    {
        clock = std::make_unique<FakeClock>();
        clipboard = std::make_unique<FakeClipboard>();
        keys = std::make_unique<FakeKeySynth>();
        a11y = std::make_unique<FakeAccessibility>();
        workspace = std::make_unique<FakeWorkspace>();
        panes = std::make_unique<FakeSettingsPanes>();
        workspace->active = Editor;
        workspace->windows = {Editor};
        a11y->focused[Editor.pid] = "/field";
        setField("hello world", {0, 5});
        clipboard->content = Image;
        Platform p;
        p.clock = clock.get();
        p.clipboard = clipboard.get();
        p.keys = keys.get();
        p.accessibility = a11y.get();
        p.workspace = workspace.get();
        p.settingsPanes = panes.get();
        manager = std::make_unique<AccessibilityManager>(p);
    }
    void cleanup()
    {
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void untrustedReadsNothingAndAlertsWithoutStacking()
    {
        a11y->trusted = false;
        a11y->enableSucceeds = false;
        QCOMPARE(drive(manager->getSelectedText()), std::nullopt);
        QCOMPARE(drive(manager->getSelectedTextRange()), std::nullopt);
        QCOMPARE(drive(manager->getFocusedElementRole()), std::nullopt);
        QCOMPARE(drive(manager->elementInfo({10, 10})), std::nullopt);
        QVERIFY(a11y->calls.filter("focusedElement").isEmpty());

        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        QCOMPARE(a11y->calls.count("enable"), 1);
        advance(490ms);
        QCOMPARE(openAlerts(), 0);
        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(600ms);
        QCOMPARE(openAlerts(), 1);
        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(600ms);
        QCOMPARE(openAlerts(), 1);
        QMessageBox *alert = manager->permissionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Accessibility Permission Required"));
        for (QAbstractButton *b : alert->buttons()) {
            if (b->text() == "Open Settings")
                b->click();
        }
        QCOMPARE(panes->opened, QList<SettingsPane>{SettingsPane::Accessibility});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openAlerts(), 0);
        // Closed, it may be shown again by a later check.
        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(600ms);
        QCOMPARE(openAlerts(), 1);
    }

    void switchingAccessibilityOnNeedsNoAlert()
    {
        a11y->trusted = false;
        QVERIFY(drive(manager->checkAccessibilityPermission()));
        advance(1s);
        QCOMPARE(openAlerts(), 0);
    }

    void selectedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<QString>("role");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("word") << "hello world" << TextRange{6, 5} << "AXTextField" << std::optional<QString>("world");
        QTest::newRow("kept untrimmed") << "a  padded  b" << TextRange{1, 10} << "AXTextArea"
                                        << std::optional<QString>("  padded  ");
        QTest::newRow("white space only") << "a \n\t b" << TextRange{1, 4} << "AXTextArea" << std::optional<QString>();
        QTest::newRow("nothing selected") << "hello" << TextRange{3, 0} << "AXTextField" << std::optional<QString>();
        QTest::newRow("password field") << "hunter2" << TextRange{0, 7} << "AXSecureTextField"
                                        << std::optional<QString>();
    }
    void selectedText()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(QString, role);
        QFETCH(std::optional<QString>, expected);
        setField(text, selection, role);
        QCOMPARE(drive(manager->getSelectedText()), expected);
        QCOMPARE(clipboard->calls, QStringList{}); // reading over the bus never touches the clipboard
    }

    // The copy reader: what it returns, and what the clipboard holds once it is done.
    void copyReader_data()
    {
        QTest::addColumn<QString>("copies");     // what the target puts on the clipboard ("" = nothing)
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<int>("userCopyAtMs");   // -1: the user copies nothing meanwhile
        QTest::addColumn<int>("secondReadAtMs"); // -1: no second read
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("clipboardAfter"); // "image" = the user's image, as before
        QTest::newRow("copied") << "picked text" << false << -1 << -1 << std::optional<QString>("picked text") << "image";
        QTest::newRow("nothing copied") << "" << false << -1 << -1 << std::optional<QString>() << "image";
        QTest::newRow("blank copied") << " \n " << false << -1 << -1 << std::optional<QString>() << "image";
        QTest::newRow("terminal") << "picked text" << true << -1 << -1 << std::optional<QString>() << "image";
        QTest::newRow("user copies meanwhile") << "picked text" << false << 200 << -1
                                               << std::optional<QString>("picked text") << "user copy";
        QTest::newRow("two reads overlap") << "picked text" << false << -1 << 100 << std::optional<QString>("picked text")
                                           << "image";
    }
    void copyReader()
    {
        QFETCH(QString, copies);
        QFETCH(bool, terminal);
        QFETCH(int, userCopyAtMs);
        QFETCH(int, secondReadAtMs);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, clipboardAfter);
        keys->terminal = terminal;
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy && !copies.isEmpty())
                clipboard->foreignCopyText(copies);
        };
        QCOMPARE(drive(manager->getSelectedTextViaCopy()), result);
        for (int ms = 10; ms <= 1500; ms += 10) {
            advance(10ms);
            if (ms == userCopyAtMs)
                clipboard->foreignCopyText("user copy");
            if (ms == secondReadAtMs)
                QCOMPARE(drive(manager->getSelectedTextViaCopy()), result);
        }
        if (clipboardAfter == "image")
            QCOMPARE(clipboard->content, Image);
        else
            QCOMPARE(clipboard->text(), clipboardAfter);
        QVERIFY(!clipboard->transient);
    }

    void writer_data()
    {
        QTest::addColumn<bool>("fetches");
        QTest::addColumn<bool>("pasteRefused");
        QTest::addColumn<ClipboardSnapshot>("before");
        QTest::addColumn<bool>("result");
        QTest::newRow("target fetched") << true << false << Image << true;
        QTest::newRow("target never fetched") << false << false << Image << false;
        QTest::newRow("no key synthesis") << false << true << Image << false;
        QTest::newRow("empty clipboard stays empty") << true << false << ClipboardSnapshot{} << true;
    }
    void writer()
    {
        QFETCH(bool, fetches);
        QFETCH(bool, pasteRefused);
        QFETCH(ClipboardSnapshot, before);
        QFETCH(bool, result);
        clipboard->content = before;
        keys->available = !pasteRefused;
        keys->onPost = [&](EditChord chord) {
            QVERIFY(clipboard->content.formats.contains(ClipboardFormat{Clipboard::SecretHintFormat, "secret"}));
            if (chord == EditChord::Paste && fetches)
                clipboard->fetchCurrent();
        };
        QCOMPARE(drive(manager->replaceSelectedText("improved", AppFocusContext{Editor})), result);
        QCOMPARE(workspace->calls, QStringList{"activate 100"});
        QCOMPARE(keys->posted, QList<EditChord>{EditChord::Paste});
        QCOMPARE(clipboard->content, before);
        QVERIFY(!clipboard->transient);
    }

    void writerPastesNothingWhenTheWindowIsGone()
    {
        workspace->windows.clear();
        QVERIFY(!drive(manager->replaceSelectedText("improved", AppFocusContext{Editor})));
        QVERIFY(keys->posted.isEmpty());
        QCOMPARE(clipboard->calls, QStringList{});
        QCOMPARE(clipboard->content, Image);
    }

    // A terminal's selection is output: no paste chord reaches it and the clipboard is not
    // touched, whether the terminal is the target given or the active window.
    void writerLeavesTerminalsAlone_data()
    {
        QTest::addColumn<WindowInfo>("terminal");
        QTest::addColumn<bool>("asTarget");
        QTest::newRow("xterm as the target") << WindowInfo { 200, 77, "XTerm", "xterm" } << true;
        QTest::newRow("konsole, active") << WindowInfo { 201, 78, "konsole", "konsole" } << false;
        QTest::newRow("known by its instance name") << WindowInfo { 202, 79, "Custom", "kitty" } << true;
    }
    void writerLeavesTerminalsAlone()
    {
        QFETCH(WindowInfo, terminal);
        QFETCH(bool, asTarget);
        workspace->windows << terminal;
        workspace->active = terminal;
        const std::optional<AppFocusContext> target
            = asTarget ? std::optional<AppFocusContext>(AppFocusContext { terminal }) : std::nullopt;
        QVERIFY(!drive(manager->replaceSelectedText("improved", target)));
        QVERIFY(keys->posted.isEmpty());
        QCOMPARE(clipboard->calls, QStringList {});
        QCOMPARE(clipboard->content, Image);
    }

    void elementInfo_data()
    {
        QTest::addColumn<std::optional<WindowHit>>("hit");
        QTest::addColumn<FakeAccessibility::Element>("element");
        QTest::addColumn<std::optional<ElementInfo>>("expected");
        const FakeAccessibility::Element field{"AXTextField", "x", TextRange{0, 0}, true, true};
        const FakeAccessibility::Element scrollBar{"AXScrollBar", "", std::nullopt, false, false};
        const FakeAccessibility::Element unnamedText{std::nullopt, "label", TextRange{0, 0}, false, true};
        const std::optional<WindowHit> client = WindowHit{Editor, false};
        QTest::newRow("text field") << client << field << std::optional<ElementInfo>(ElementInfo{"AXTextField", true});
        QTest::newRow("scroll bar") << client << scrollBar << std::optional<ElementInfo>(ElementInfo{"AXScrollBar", false});
        QTest::newRow("no role") << client << unnamedText << std::optional<ElementInfo>(ElementInfo{std::nullopt, true});
        QTest::newRow("window frame") << std::optional<WindowHit>(WindowHit{Editor, true}) << field
                                      << std::optional<ElementInfo>(ElementInfo{"AXTitleBar", false});
        QTest::newRow("no window") << std::optional<WindowHit>() << field << std::optional<ElementInfo>();
    }
    void elementInfo()
    {
        QFETCH(std::optional<WindowHit>, hit);
        QFETCH(FakeAccessibility::Element, element);
        QFETCH(std::optional<ElementInfo>, expected);
        workspace->hit = hit;
        a11y->elements["/under"] = element;
        a11y->atPoint[Editor.pid] = "/under";
        QCOMPARE(drive(manager->elementInfo({50, 60})), expected);
    }
};

QTEST_MAIN(TestAccessibilityManager)
#include "tst_accessibilitymanager.moc"
