// The accessibility reader and writer on the port doubles: what it reads, what it refuses,
// and that the user's clipboard always comes back.
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakeplatform.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/platform.h"
#include "selection/accessibilitymanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMap>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>

using namespace std::chrono_literals;
using ElementInfo = AccessibilityManager::ElementInfo;

namespace {
const ClipboardSnapshot Image { { { "image/png", QByteArray("\x89PNG\r\n\x1a\n", 8) },
    { "text/html", "<img>" } } };
const WindowInfo Editor { 100, 4242, "Mousepad", "mousepad" };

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

    std::unique_ptr<FakePlatform> platform;
    FakeClock *clock = nullptr;
    FakeClipboard *clipboard = nullptr;
    FakeKeySynth *keys = nullptr;
    FakeAccessibility *a11y = nullptr;
    FakeWorkspace *workspace = nullptr;
    FakeSettingsPanes *panes = nullptr;
    std::unique_ptr<AccessibilityManager> manager;

    void advance(std::chrono::milliseconds by)
    {
        for (auto done = 0ms; done < by; done += 10ms) {
            clock->advance(10ms);
            QCoreApplication::processEvents();
        }
    }
    // Runs a task to its end on the fake clock.
    template <typename T> T drive(QCoro::Task<T> task)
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
    static void clickButton(QMessageBox *alert, const QString &text)
    {
        for (QAbstractButton *b : alert->buttons()) {
            if (b->text() == text)
                b->click();
        }
    }
    void setField(const QString &text, TextRange selection, AccessibleRole role = AccessibleRole::Entry)
    {
        a11y->elements["/field"] = { role, text, selection, true, true };
    }
    // The target application pasting: it fetches the clipboard and puts the text over the
    // field's selection.
    void pasteIntoField()
    {
        clipboard->fetchCurrent();
        FakeAccessibility::Element &field = a11y->elements["/field"];
        if (field.selection) {
            field.text.replace(field.selection->location, field.selection->length, clipboard->text());
            field.selection = TextRange { field.selection->location + int(clipboard->text().size()), 0 };
        }
    }

private slots:
    void init()
    {
        platform = std::make_unique<FakePlatform>();
        clock = &platform->clock;
        clipboard = &platform->clipboard;
        keys = &platform->keys;
        a11y = &platform->accessibility;
        workspace = &platform->workspace;
        panes = &platform->settingsPanes;
        workspace->active = Editor;
        workspace->windows = { Editor };
        a11y->focused[Editor.pid] = "/field";
        setField("hello world", { 0, 5 });
        clipboard->content = Image;
        manager = std::make_unique<AccessibilityManager>(platform->ports());
    }
    void cleanup()
    {
        manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Switched off: nothing is read, nothing is switched on unasked, and the user is told once
    // (0.5 s later, never two alerts); a Grant button asks again.
    void untrustedReadsNothingAndTellsOnce()
    {
        a11y->trusted = false;
        QCOMPARE(drive(manager->getSelectedText()), std::nullopt);
        QCOMPARE(drive(manager->getSelectedTextRange()), std::nullopt);
        QCOMPARE(drive(manager->getFocusedElementRole()), std::nullopt);
        QCOMPARE(drive(manager->elementInfo({ 10, 10 })), std::nullopt);
        QVERIFY(a11y->calls.filter("focusedElement").isEmpty());

        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(490ms);
        QCOMPARE(openAlerts(), 0);
        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(600ms);
        QCOMPARE(openAlerts(), 1);
        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(600ms);
        QCOMPARE(openAlerts(), 1);
        QVERIFY(!a11y->calls.contains("enable"));
        QMessageBox *alert = manager->permissionAlert();
        QVERIFY(alert);
        QCOMPARE(alert->text(), QStringLiteral("Switch On Accessibility Support?"));
        // Above the window the user works in, where focus-stealing prevention would put it.
        QVERIFY(alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(alert->informativeText().contains("GTK applications and Firefox"));
        clickButton(alert, "Not Now");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openAlerts(), 0);

        QVERIFY(!drive(manager->checkAccessibilityPermission()));
        advance(600ms);
        QCOMPARE(openAlerts(), 0);
        QVERIFY(!drive(manager->requestAccessibility()));
        advance(600ms);
        QCOMPARE(openAlerts(), 1);
        QVERIFY(!a11y->calls.contains("enable"));
    }

    // What each answer does; where it cannot be done, a second alert says what to do instead.
    void consent_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enableWorks");
        QTest::addColumn<bool>("settingsFound");
        QTest::addColumn<int>("enables");
        QTest::addColumn<QString>("followUp"); // a piece of the second alert's text, or empty
        QTest::newRow("switch on") << "Switch On" << true << true << 1 << "";
        QTest::newRow("switch on refused") << "Switch On" << false << true << 1 << "could not be switched on";
        QTest::newRow("open settings") << "Open Settings" << true << true << 0 << "";
        QTest::newRow("no settings program")
            << "Open Settings" << true << false << 0 << "No settings program was found";
        QTest::newRow("not now") << "Not Now" << true << true << 0 << "";
    }
    void consent()
    {
        QFETCH(QString, button);
        QFETCH(bool, enableWorks);
        QFETCH(bool, settingsFound);
        QFETCH(int, enables);
        QFETCH(QString, followUp);
        a11y->trusted = false;
        a11y->enableSucceeds = enableWorks;
        panes->available = settingsFound;
        QVERIFY(!drive(manager->requestAccessibility()));
        advance(600ms);
        QMessageBox *alert = manager->permissionAlert();
        QVERIFY(alert);
        clickButton(alert, button);
        advance(50ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(a11y->calls.count("enable"), enables);
        QCOMPARE(panes->opened.size(), button == "Open Settings" ? 1 : 0);
        QCOMPARE(openAlerts(), followUp.isEmpty() ? 0 : 1);
        if (!followUp.isEmpty())
            QVERIFY(manager->permissionAlert()->informativeText().contains(followUp));
        QCOMPARE(drive(manager->checkAccessibilityPermission()), button == "Switch On" && enableWorks);
    }

    // Without a settings program the follow-up offers the switch itself: no text sends the user
    // to a button that has gone.
    void followUpOffersTheSwitch()
    {
        a11y->trusted = false;
        panes->available = false;
        QVERIFY(!drive(manager->requestAccessibility()));
        advance(600ms);
        clickButton(manager->permissionAlert(), QStringLiteral("Open Settings"));
        advance(50ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QMessageBox *followUp = manager->permissionAlert();
        QVERIFY(followUp);
        QVERIFY(!followUp->informativeText().contains(QLatin1String("here")));
        clickButton(followUp, QStringLiteral("Switch On"));
        advance(50ms);
        QCOMPARE(a11y->calls.count("enable"), 1);
        QVERIFY(drive(manager->checkAccessibilityPermission()));
    }

    void selectedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TextRange>("selection");
        QTest::addColumn<AccessibleRole>("role");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("word") << "hello world" << TextRange { 6, 5 } << AccessibleRole::Entry
                              << std::optional<QString>("world");
        QTest::newRow("kept untrimmed") << "a  padded  b" << TextRange { 1, 10 } << AccessibleRole::Text
                                        << std::optional<QString>("  padded  ");
        QTest::newRow("white space only")
            << "a \n\t b" << TextRange { 1, 4 } << AccessibleRole::Text << std::optional<QString>();
        QTest::newRow("nothing selected")
            << "hello" << TextRange { 3, 0 } << AccessibleRole::Entry << std::optional<QString>();
        QTest::newRow("password field")
            << "hunter2" << TextRange { 0, 7 } << AccessibleRole::PasswordText << std::optional<QString>();
    }
    void selectedText()
    {
        QFETCH(QString, text);
        QFETCH(TextRange, selection);
        QFETCH(AccessibleRole, role);
        QFETCH(std::optional<QString>, expected);
        setField(text, selection, role);
        QCOMPARE(drive(manager->getSelectedText()), expected);
        QCOMPARE(clipboard->calls, QStringList {}); // reading over the bus never touches the clipboard
    }

    // The copy reader: what it returns, and what the clipboard holds once it is done.
    // The copy reader as the selection monitor's copy: the clipboard is never cleared, only the
    // focused application's change is the copy, and the user's content goes back at once.
    void copyReader_data()
    {
        QTest::addColumn<QString>("copies"); // what the target puts on the clipboard ("" = nothing)
        QTest::addColumn<quint64>("copier"); // the window of the client that copies
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<int>("userCopyAtMs"); // -1: the user copies nothing afterwards
        QTest::addColumn<int>("secondReadAtMs"); // -1: no second read
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("clipboardAfter"); // "image" = the user's image, as before
        const quint64 app = Editor.id, other = 9;
        QTest::newRow("copied") << "picked text" << app << false << -1 << -1
                                << std::optional<QString>("picked text") << "image";
        QTest::newRow("nothing copied")
            << "" << app << false << -1 << -1 << std::optional<QString>() << "image";
        QTest::newRow("blank copied")
            << " \n " << app << false << -1 << -1 << std::optional<QString>() << "image";
        QTest::newRow("terminal") << "picked text" << app << true << -1 << -1 << std::optional<QString>()
                                  << "image";
        QTest::newRow("another client's change") << "copied elsewhere" << other << false << -1 << -1
                                                 << std::optional<QString>() << "copied elsewhere";
        QTest::newRow("user copies afterwards") << "picked text" << app << false << 200 << -1
                                                << std::optional<QString>("picked text") << "user copy";
        QTest::newRow("two reads in a row")
            << "picked text" << app << false << -1 << 100 << std::optional<QString>("picked text") << "image";
    }
    void copyReader()
    {
        QFETCH(QString, copies);
        QFETCH(quint64, copier);
        QFETCH(bool, terminal);
        QFETCH(int, userCopyAtMs);
        QFETCH(int, secondReadAtMs);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, clipboardAfter);
        keys->terminal = terminal;
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy && !copies.isEmpty())
                clipboard->foreignCopyText(copies, copier);
        };
        const quint64 serialBefore = clipboard->serial();
        QCOMPARE(drive(manager->getSelectedTextViaCopy()), result);
        // A copy that never came left the clipboard untouched, not even taken and given back.
        if (copies.isEmpty())
            QCOMPARE(clipboard->serial(), serialBefore);
        for (int ms = 10; ms <= 1500; ms += 10) {
            advance(10ms);
            if (ms == userCopyAtMs)
                clipboard->foreignCopyText("user copy", 9);
            if (ms == secondReadAtMs)
                QCOMPARE(drive(manager->getSelectedTextViaCopy()), result);
        }
        if (clipboardAfter == "image")
            QCOMPARE(clipboard->content, Image);
        else
            QCOMPARE(clipboard->text(), clipboardAfter);
        QVERIFY(!clipboard->transient);
        QVERIFY(!clipboard->calls.contains("clearTransient"));
    }

    // A clipboard manager that takes the copy over before the reader looks at it (a busy machine
    // runs the reader late, after both changes) hides neither the copy nor the user's content:
    // the copy is read and the user's content goes back over the manager's. The user's own
    // copy in the application after it stays, and a write of ours after it is its road's to
    // put back.
    void copyTakenOverBeforeTheLook_data()
    {
        QTest::addColumn<QString>("then"); // the changes after the application's copy, in order
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("clipboardAfter"); // "image" = the user's image, as before
        QTest::newRow("manager") << "manager" << std::optional<QString>("picked text") << "image";
        QTest::newRow("manager, then the user copies in the application")
            << "manager app" << std::optional<QString>("picked text") << "picked text";
        QTest::newRow("a write of ours") << "ours" << std::optional<QString>() << "ours";
    }
    void copyTakenOverBeforeTheLook()
    {
        QFETCH(QString, then);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, clipboardAfter);
        const QString text = QStringLiteral("picked text");
        keys->onPost = [&](EditChord chord) {
            if (chord != EditChord::Copy)
                return;
            clipboard->foreignCopyText(text, Editor.id);
            for (const QString &change : then.split(' ')) {
                if (change == "manager")
                    clipboard->foreignCopyText(text, 9);
                else if (change == "app")
                    clipboard->foreignCopyText(text, Editor.id);
                else if (change == "ours")
                    clipboard->setText(QStringLiteral("ours"));
            }
        };
        QCOMPARE(drive(manager->getSelectedTextViaCopy()), result);
        for (int ms = 10; ms <= 4000; ms += 10)
            advance(10ms);
        if (clipboardAfter == "image")
            QCOMPARE(clipboard->content, Image);
        else
            QCOMPARE(clipboard->text(), clipboardAfter);
    }

    // The user's clipboard is set aside first, which takes a slow owner a while; a window made
    // active meanwhile would get the Ctrl+C and its selection would land on the clipboard.
    void copyGoesOnlyToTheWindowItIsFor()
    {
        const WindowInfo other { 200, 5151, "Firefox", "firefox" };
        workspace->windows = { Editor, other };
        clipboard->clock = clock;
        clipboard->readTime = 300ms;
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy)
                clipboard->foreignCopyText(QStringLiteral("other text"), other.id);
        };
        auto task = manager->getSelectedTextViaCopy();
        advance(100ms);
        workspace->active = other;
        QCOMPARE(drive(std::move(task)), std::nullopt);
        QVERIFY(!keys->posted.contains(EditChord::Copy));
        QCOMPARE(clipboard->content, Image);
    }

    // A copy that takes its time is waited for, up to SyntheticCopyWait, with the clipboard the
    // user's all along. One that comes after the wait (a busy machine) is not read, and the
    // user's content goes back over it; someone else's change first is theirs to keep.
    void copyReaderWaitsForALateCopy_data()
    {
        QTest::addColumn<int>("copyAtMs");
        QTest::addColumn<quint64>("copier");
        QTest::addColumn<std::optional<QString>>("result");
        QTest::addColumn<QString>("clipboardAfter"); // "image" = the user's image, as before
        const quint64 app = Editor.id, other = 9;
        QTest::newRow("at 1.5 s") << 1500 << app << std::optional<QString>("late text") << "image";
        QTest::newRow("never") << -1 << app << std::optional<QString>() << "image";
        QTest::newRow("after the wait") << 2500 << app << std::optional<QString>() << "image";
        QTest::newRow("long after the wait") << 9000 << app << std::optional<QString>() << "image";
        QTest::newRow("another client after the wait")
            << 2500 << other << std::optional<QString>() << "late text";
    }
    void copyReaderWaitsForALateCopy()
    {
        QFETCH(int, copyAtMs);
        QFETCH(quint64, copier);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, clipboardAfter);
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy && copyAtMs >= 0)
                clock->singleShot(std::chrono::milliseconds(copyAtMs), clipboard,
                    [this, copier] { clipboard->foreignCopyText(QStringLiteral("late text"), copier); });
        };
        auto task = manager->getSelectedTextViaCopy();
        advance(1000ms);
        QVERIFY(!task.isReady());
        QCOMPARE(clipboard->content, Image);
        QCOMPARE(drive(std::move(task)), result);
        advance(std::chrono::milliseconds(qMax(copyAtMs, 0)) + 500ms);
        if (clipboardAfter == "image")
            QCOMPARE(clipboard->content, Image);
        else
            QCOMPARE(clipboard->text(), clipboardAfter);
    }

    // A copy the application answers with nothing (nothing was selected) leaves a guard for its
    // late copy; the user then selects there and the next read's copy is that read's own: it
    // gets the text, and the user's content goes back once, by that read.
    void nextCopyAfterAnUnansweredOne()
    {
        int copies = 0;
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy && ++copies == 2)
                clock->singleShot(100ms, clipboard,
                    [this] { clipboard->foreignCopyText(QStringLiteral("selected since"), Editor.id); });
        };
        QCOMPARE(drive(manager->getSelectedTextViaCopy()), std::nullopt);
        advance(1000ms);
        QCOMPARE(drive(manager->getSelectedTextViaCopy()), std::optional<QString>("selected since"));
        for (int ms = 10; ms <= 4000; ms += 10)
            advance(10ms);
        QCOMPARE(clipboard->content, Image);
    }

    // A clipboard manager that took in what a road replaced (the copied selection, the pasted
    // rewrite) may take the clipboard over with it after the user's content went back, when a
    // busy machine schedules it late. The user's content is put back over it, a couple of
    // times and for a short while, never over the user's own copy nor over a write of ours.
    void lateManagerTakeOver_data()
    {
        QTest::addColumn<bool>("paste"); // the paste road, else the copy reader
        // After the road, at <ms>: the manager takes the road's text over, the application puts
        // it there again (the user's own Ctrl+C), or a Copy button of ours writes it.
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("userContentBack");
        QTest::newRow("copy: manager late") << false << "manager@300" << true;
        QTest::newRow("copy: manager late twice") << false << "manager@300 manager@600" << true;
        QTest::newRow("copy: manager a third time")
            << false << "manager@300 manager@600 manager@900" << false;
        QTest::newRow("copy: same text copied long after") << false << "manager@3500" << false;
        QTest::newRow("copy: user copies it again") << false << "app@300" << false;
        QTest::newRow("copy: a Copy button writes it") << false << "ours@300" << false;
        QTest::newRow("paste: manager late") << true << "manager@300" << true;
        // @0: as soon as the target fetched the rewrite, before the restore.
        QTest::newRow("paste: manager before the restore") << true << "manager@0" << true;
        QTest::newRow("paste: user copies it in the target") << true << "app@300" << false;
    }
    void lateManagerTakeOver()
    {
        QFETCH(bool, paste);
        QFETCH(QString, after);
        QFETCH(bool, userContentBack);
        const QString text = QStringLiteral("picked text");
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy)
                clipboard->foreignCopyText(text, Editor.id);
            else if (chord == EditChord::Paste) {
                pasteIntoField();
                if (after == "manager@0")
                    clipboard->foreignCopyText(text, 9);
            }
        };
        if (!paste)
            QCOMPARE(drive(manager->getSelectedTextViaCopy()), std::optional<QString>(text));
        else
            QCOMPARE(
                int(drive(manager->writeSelectedText(text, AppFocusContext { Editor }, std::nullopt, false))),
                int(PasteOutcome::Pasted));
        QCOMPARE(clipboard->content, Image);
        QMap<int, QString> events;
        for (const QString &event : after.split(' '))
            events.insert(event.section('@', 1).toInt(), event.section('@', 0, 0));
        for (int ms = 10; ms <= 4000; ms += 10) {
            advance(10ms);
            const QString who = events.value(ms);
            if (who == "manager")
                clipboard->foreignCopyText(text, 9);
            else if (who == "app")
                clipboard->foreignCopyText(text, Editor.id);
            else if (who == "ours")
                clipboard->setText(text);
        }
        if (userContentBack)
            QCOMPARE(clipboard->content, Image);
        else
            QCOMPARE(clipboard->text(), text);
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
        QTest::newRow("empty clipboard stays empty") << true << false << ClipboardSnapshot {} << true;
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
            for (const ClipboardFormat &mark : Clipboard::transientMarks())
                QVERIFY(clipboard->content.formats.contains(mark));
            if (chord == EditChord::Paste && fetches)
                pasteIntoField();
        };
        QCOMPARE(drive(manager->replaceSelectedText("improved", AppFocusContext { Editor })), result);
        QCOMPARE(workspace->calls, QStringList { "activate 100" });
        QCOMPARE(keys->posted, QList<EditChord> { EditChord::Paste });
        QCOMPARE(clipboard->content, before);
        QVERIFY(!clipboard->transient);
    }

    // A clipboard that cannot be set aside whole is never lost: the text goes into the element
    // while it still holds what was read, else nothing is done until the user agrees.
    void writerOverTheSnapshotCap_data()
    {
        QTest::addColumn<QString>("field"); // the element's text when the write comes
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("withSpan");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("fieldAfter");
        QTest::newRow("inserted into the element")
            << "hello world" << true << true << false << int(PasteOutcome::Pasted) << "improved world";
        QTest::newRow("text moved meanwhile") << "oh hello world" << true << true << false
                                              << int(PasteOutcome::ClipboardTooLarge) << "oh hello world";
        QTest::newRow("element takes no insert") << "hello world" << false << true << false
                                                 << int(PasteOutcome::ClipboardTooLarge) << "hello world";
        QTest::newRow("read without accessibility") << "hello world" << true << false << false
                                                    << int(PasteOutcome::ClipboardTooLarge) << "hello world";
        QTest::newRow("user agreed to lose it")
            << "hello world" << false << true << true << int(PasteOutcome::Pasted) << "improved world";
    }
    void writerOverTheSnapshotCap()
    {
        QFETCH(QString, field);
        QFETCH(bool, editable);
        QFETCH(bool, withSpan);
        QFETCH(bool, consent);
        QFETCH(int, outcome);
        QFETCH(QString, fieldAfter);
        ClipboardSnapshot partial = Image;
        partial.complete = false;
        clipboard->content = partial;
        setField(field, { int(field.indexOf("hello")), 5 });
        a11y->elements["/field"].editable = editable;
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Paste)
                pasteIntoField();
        };
        std::optional<SelectedSpan> span;
        if (withSpan)
            span = SelectedSpan { FakeAccessibility::ref("/field"), { 0, 5 }, "hello" };
        const PasteOutcome result
            = drive(manager->writeSelectedText("improved", AppFocusContext { Editor }, span, consent));
        QCOMPARE(int(result), outcome);
        QCOMPARE(a11y->elements["/field"].text, fieldAfter);
        if (consent) {
            QCOMPARE(keys->posted, QList<EditChord> { EditChord::Paste });
            QCOMPARE(clipboard->text(), QStringLiteral("improved"));
        } else {
            QVERIFY(keys->posted.isEmpty());
            QCOMPARE(clipboard->content, partial);
            QVERIFY(clipboard->calls.filter(QRegularExpression("^(set|write|clear)")).isEmpty());
        }
    }

    // Done means done: where the selection was read over accessibility, the element itself
    // says whether the rewrite went in. An element that takes an insert gets it without the
    // clipboard (no clipboard history sees it); otherwise a paste whose text does not show
    // there is not inserted, however often the target fetched it.
    void writerConfirmsInTheElement_data()
    {
        QTest::addColumn<QString>("field"); // the element's text when the write comes
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("editsIgnored");
        QTest::addColumn<QString>("target"); // what the application does with a paste
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<bool>("pasted");
        QTest::newRow("inserted, clipboard untouched")
            << "hello world" << true << false << "inserts" << int(PasteOutcome::Pasted) << "improved world"
            << false;
        QTest::newRow("insert said yes and did nothing: pasted")
            << "hello world" << true << true << "inserts" << int(PasteOutcome::Pasted) << "improved world"
            << true;
        QTest::newRow("paste shows") << "hello world" << false << false << "inserts"
                                     << int(PasteOutcome::Pasted) << "improved world" << true;
        QTest::newRow("paste shows late") << "hello world" << false << false << "late"
                                          << int(PasteOutcome::Pasted) << "improved world" << true;
        QTest::newRow("fetched, nothing changed") << "hello world" << false << false << "ignores"
                                                  << int(PasteOutcome::NotPasted) << "hello world" << true;
        // The rewrite where the selection began is not enough: the words after it must follow.
        QTest::newRow("pasted twice (a repeated chord)")
            << "hello world" << false << false << "twice" << int(PasteOutcome::NotPasted)
            << "improvedimproved world" << true;
        QTest::newRow("pasted beside the selection")
            << "hello world" << false << false << "beside" << int(PasteOutcome::NotPasted)
            << "improvedhello world" << true;
        // The text moved: the focused element is looked at as a whole.
        QTest::newRow("text moved, the paste shows")
            << "oh hello world" << true << false << "inserts" << int(PasteOutcome::Pasted)
            << "oh improved world" << true;
        QTest::newRow("text moved, fetched, nothing changed")
            << "oh hello world" << true << false << "ignores" << int(PasteOutcome::NotPasted)
            << "oh hello world" << true;
    }
    void writerConfirmsInTheElement()
    {
        QFETCH(QString, field);
        QFETCH(bool, editable);
        QFETCH(bool, editsIgnored);
        QFETCH(QString, target);
        QFETCH(int, outcome);
        QFETCH(QString, fieldAfter);
        QFETCH(bool, pasted);
        setField(field, { int(field.indexOf("hello")), 5 });
        a11y->elements["/field"].editable = editable;
        a11y->editsIgnored = editsIgnored;
        const QDateTime start = clock->now();
        qint64 postedAtMs = -1;
        keys->onPost = [&](EditChord chord) {
            if (chord != EditChord::Paste)
                return;
            postedAtMs = start.msecsTo(clock->now());
            if (target == "inserts") {
                pasteIntoField();
            } else if (target == "late") {
                clock->singleShot(300ms, clipboard, [this] { pasteIntoField(); });
            } else if (target == "twice") {
                pasteIntoField();
                pasteIntoField();
            } else if (target == "beside") {
                clipboard->fetchCurrent();
                a11y->elements["/field"].text.insert(0, clipboard->text());
            } else {
                clipboard->fetchCurrent();
            }
        };
        const SelectedSpan span { FakeAccessibility::ref("/field"), { 0, 5 }, "hello" };
        const PasteOutcome result
            = drive(manager->writeSelectedText("improved", AppFocusContext { Editor }, span, false));
        QCOMPARE(int(result), outcome);
        QCOMPARE(a11y->elements["/field"].text, fieldAfter);
        QCOMPARE(keys->posted, pasted ? QList<EditChord> { EditChord::Paste } : QList<EditChord> {});
        // An insert that changed nothing costs no wait before the paste.
        if (pasted)
            QVERIFY2(postedAtMs < AccessibilityManager::PasteQuiet.count(),
                qPrintable(QString::number(postedAtMs)));
        if (!pasted)
            QCOMPARE(clipboard->calls, QStringList {});
        QCOMPARE(clipboard->content, Image);
        QVERIFY(!clipboard->transient);
    }

    // An element that says yes to a selection and keeps none (GTK 4.8) gets neither the edit
    // nor a paste where the road would have to select the span: both would go in at its caret,
    // beside the words they should replace. Where the user's selection is still the span, it
    // is edited as it stands, without selecting it again.
    void writerNeedsTheSelection_data()
    {
        QTest::addColumn<TextRange>("selection"); // the field's when the write comes
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("fieldAfter");
        QTest::newRow("still the span: edited in place")
            << TextRange { 0, 5 } << int(PasteOutcome::Pasted) << "improved world";
        QTest::newRow("caret elsewhere: untouched")
            << TextRange { 8, 0 } << int(PasteOutcome::NotPasted) << "hello world";
        QTest::newRow("another span: untouched")
            << TextRange { 6, 5 } << int(PasteOutcome::NotPasted) << "hello world";
    }
    void writerNeedsTheSelection()
    {
        QFETCH(TextRange, selection);
        QFETCH(int, outcome);
        QFETCH(QString, fieldAfter);
        setField("hello world", selection);
        a11y->elements["/field"].editable = true;
        a11y->selectionsDropped = true;
        keys->onPost = [this](EditChord chord) {
            if (chord == EditChord::Paste)
                pasteIntoField();
        };
        const SelectedSpan span { FakeAccessibility::ref("/field"), { 0, 5 }, "hello" };
        const PasteOutcome result
            = drive(manager->writeSelectedText("improved", AppFocusContext { Editor }, span, false));
        QCOMPARE(int(result), outcome);
        QCOMPARE(a11y->elements["/field"].text, fieldAfter);
        QVERIFY(keys->posted.isEmpty());
        if (outcome == int(PasteOutcome::Pasted))
            QCOMPARE(a11y->calls.filter("setSelectedRange"), QStringList {});
        else
            QCOMPARE(a11y->calls.filter("replaceSelectedText"), QStringList {});
        QCOMPARE(clipboard->content, Image);
    }

    // The user's clipboard comes back only once the target stopped asking: Chromium asks for
    // the type list and the text again after its first fetch, and got the user's clipboard
    // when the restore came at its first request.
    void writerRestoresOnceThePasteEnded()
    {
        QStringList served; // what the target got at each fetch
        keys->onPost = [&](EditChord chord) {
            if (chord != EditChord::Paste)
                return;
            const auto fetch = [&] {
                clipboard->fetchCurrent();
                served << clipboard->text();
            };
            pasteIntoField();
            served << clipboard->text();
            clock->singleShot(20ms, clipboard, [this] { clipboard->askCurrent(); });
            clock->singleShot(60ms, clipboard, fetch);
            clock->singleShot(100ms, clipboard, [this] { clipboard->askCurrent(); });
        };
        auto task = manager->writeSelectedText("improved", AppFocusContext { Editor }, std::nullopt, false);
        // The last request at 100 ms: the paste ends PasteQuiet later.
        advance(100ms + AccessibilityManager::PasteQuiet - 20ms);
        QVERIFY(!task.isReady());
        QVERIFY(clipboard->transient);
        advance(40ms);
        QVERIFY(task.isReady());
        QCOMPARE(int(QCoro::waitFor(std::move(task))), int(PasteOutcome::Pasted));
        QCOMPARE(served, QStringList({ "improved", "improved" }));
        QCOMPARE(clipboard->content, Image);
    }

    // A selection read without accessibility (PRIMARY, a copy) names no element, and the chord
    // goes to whichever one has the keyboard: before it, a copy has to show the selection read
    // still there. A page's focus that moved to another field (which selects its whole text,
    // or only holds a caret) or a collapsed selection gets nothing written, and the user's
    // clipboard back; the same selection gets the paste. An element that cannot be read to
    // show the pasted text leaves it unchecked.
    void writerFindsTheSelectionAgain_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("copies"); // what the keyboard's element copies ("" = nothing)
        QTest::addColumn<bool>("readable"); // the element shows its text over accessibility
        QTest::addColumn<bool>("wholeClipboard");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QList<EditChord>>("chords");
        const QList<EditChord> copyOnly { EditChord::Copy }, both { EditChord::Copy, EditChord::Paste };
        QTest::newRow("still selected, element unreadable")
            << "hello"
            << "hello" << false << true << int(PasteOutcome::PastedUnchecked) << both;
        QTest::newRow("still selected, element readable")
            << "hello"
            << "hello" << true << true << int(PasteOutcome::Pasted) << both;
        QTest::newRow("paragraphs copied with other white space")
            << "write a note\nabout the lake"
            << "write a note\n\nabout the lake " << false << true << int(PasteOutcome::PastedUnchecked)
            << both;
        QTest::newRow("keyboard in another field, its text selected")
            << "hello"
            << "the other field" << false << true << int(PasteOutcome::SelectionMoved) << copyOnly;
        QTest::newRow("a caret only (focus moved by the page, or the selection collapsed)")
            << "hello"
            << "" << false << true << int(PasteOutcome::SelectionMoved) << copyOnly;
        QTest::newRow("clipboard not set aside whole")
            << "hello"
            << "hello" << false << false << int(PasteOutcome::SelectionMoved) << QList<EditChord> {};
    }
    void writerFindsTheSelectionAgain()
    {
        QFETCH(QString, read);
        QFETCH(QString, copies);
        QFETCH(bool, readable);
        QFETCH(bool, wholeClipboard);
        QFETCH(int, outcome);
        QFETCH(QList<EditChord>, chords);
        if (!readable)
            a11y->focused.remove(Editor.pid);
        clipboard->readUnfinished = !wholeClipboard;
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Copy && !copies.isEmpty())
                clipboard->foreignCopyText(copies, Editor.id);
            if (chord == EditChord::Paste)
                pasteIntoField();
        };
        const PasteOutcome result = drive(
            manager->writeSelectedText("improved", AppFocusContext { Editor }, std::nullopt, false, read));
        QCOMPARE(int(result), outcome);
        QCOMPARE(keys->posted, chords);
        QCOMPARE(a11y->elements["/field"].text,
            chords.contains(EditChord::Paste) ? QStringLiteral("improved world")
                                              : QStringLiteral("hello world"));
        advance(Clipboard::RestoreGuardTime);
        QCOMPARE(clipboard->content, Image);
        QVERIFY(!clipboard->transient);
    }

    // The hot-key and status-menu roads carry the span of the manager's own latest read.
    void lastReadSpanBelongsToTheLatestRead()
    {
        QCOMPARE(drive(manager->getSelectedText()), QStringLiteral("hello"));
        const SelectedSpan expected { FakeAccessibility::ref("/field"), { 0, 5 }, "hello" };
        QCOMPARE(manager->lastReadSpan(Editor.id), std::optional<SelectedSpan>(expected));
        QCOMPARE(manager->lastReadSpan(Editor.id + 1), std::nullopt);
        setField("hello world", { 0, 0 });
        QCOMPARE(drive(manager->getSelectedText()), std::nullopt);
        QCOMPARE(manager->lastReadSpan(Editor.id), std::nullopt);
    }

    // The clipboard's owner takes its time (a loaded machine, a hung application): a read that
    // did not end whole is never pasted over nor put back; one that a newer copy overtook (a
    // clipboard manager taking the last restore over late, say) is read again, and the newer
    // content is what comes back; the paste goes only to the window it was meant for.
    void writerWithASlowClipboardOwner_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("outcome");
        QTest::newRow("slow but whole") << "" << int(PasteOutcome::Pasted);
        QTest::newRow("read timed out") << "time-out" << int(PasteOutcome::ClipboardTooLarge);
        QTest::newRow("a newer copy") << "copy" << int(PasteOutcome::Pasted);
        QTest::newRow("focus moved") << "focus" << int(PasteOutcome::NotPasted);
    }
    void writerWithASlowClipboardOwner()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, outcome);
        const WindowInfo other { 200, 5151, "Other", "other" };
        workspace->windows << other;
        clipboard->clock = clock;
        clipboard->readTime = 3s;
        clipboard->readUnfinished = meanwhile == "time-out";
        clock->singleShot(1s, clipboard, [&] {
            if (meanwhile == "copy")
                clipboard->foreignCopyText("newer");
            else if (meanwhile == "focus")
                workspace->active = other;
        });
        keys->onPost = [&](EditChord chord) {
            if (chord == EditChord::Paste)
                pasteIntoField();
        };
        const ClipboardSnapshot expected
            = meanwhile == "copy" ? ClipboardSnapshot { { { "text/plain", "newer" } } } : Image;
        const PasteOutcome result
            = drive(manager->writeSelectedText("improved", AppFocusContext { Editor }, std::nullopt, false));
        QCOMPARE(int(result), outcome);
        QCOMPARE(keys->posted.isEmpty(), outcome != int(PasteOutcome::Pasted));
        advance(1s);
        QCOMPARE(clipboard->content, expected);
        QVERIFY(!clipboard->transient);
    }

    void writerPastesNothingWhenTheWindowIsGone()
    {
        workspace->windows.clear();
        QVERIFY(!drive(manager->replaceSelectedText("improved", AppFocusContext { Editor })));
        QVERIFY(keys->posted.isEmpty());
        QCOMPARE(clipboard->calls, QStringList {});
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
        // A VTE terminal of a class nobody listed: its focused element's role says it.
        QTest::newRow("known by its role") << WindowInfo { 203, 80, "Vteapp", "vteapp" } << true;
    }
    void writerLeavesTerminalsAlone()
    {
        QFETCH(WindowInfo, terminal);
        QFETCH(bool, asTarget);
        workspace->windows << terminal;
        workspace->active = terminal;
        a11y->elements["/vte"] = { AccessibleRole::Terminal, "$ ls", TextRange { 0, 4 }, false, true };
        a11y->focused[terminal.pid] = "/vte";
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
        const FakeAccessibility::Element field { AccessibleRole::Entry, "x", TextRange { 0, 0 }, true, true };
        const FakeAccessibility::Element scrollBar { AccessibleRole::ScrollBar, "", std::nullopt, false,
            false };
        const FakeAccessibility::Element unnamedText { std::nullopt, "label", TextRange { 0, 0 }, false,
            true };
        const std::optional<WindowHit> client = WindowHit { Editor, false };
        QTest::newRow("text field") << client << field
                                    << std::optional<ElementInfo>(
                                           ElementInfo { AccessibleRole::Entry, true });
        QTest::newRow("scroll bar") << client << scrollBar
                                    << std::optional<ElementInfo>(
                                           ElementInfo { AccessibleRole::ScrollBar, false });
        QTest::newRow("no role") << client << unnamedText
                                 << std::optional<ElementInfo>(ElementInfo { std::nullopt, true });
        QTest::newRow("window frame")
            << std::optional<WindowHit>(WindowHit { Editor, true }) << field
            << std::optional<ElementInfo>(ElementInfo { AccessibleRole::TitleBar, false });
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
        QCOMPARE(drive(manager->elementInfo({ 50, 60 })), expected);
    }
};

QTEST_MAIN(TestAccessibilityManager)
#include "tst_accessibilitymanager.moc"
