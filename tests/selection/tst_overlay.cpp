// The status toast: what is on screen, where, for how long, and that it never takes input.
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeworkspace.h"
#include "selection/overlaywindowcontroller.h"
#include "ui/kit/dsfonts.h"
#include "ui/kit/kitclock.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the static QML plugin that holds the toast's QML.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Status = OverlayWindowController::OverlayStatus;

// Drives OverlayWindowController with a fake clock and workspace and inspects the QML items of its
// window by object name.
class TestOverlay : public QObject
{
    Q_OBJECT

    FakeClock *clock = nullptr;
    // Created in init and deleted in cleanup, so each test starts with a fresh controller and
    // timers.
    FakeWorkspace *workspace = nullptr;
    OverlayWindowController *toast = nullptr;

    // Showing and hiding are queued, so the window appears or changes only after events are
    // processed.
    void settle() { QCoreApplication::processEvents(); }
    void advance(std::chrono::milliseconds ms)
    {
        clock->advance(ms);
        settle();
    }
    // Returns null when there is no window, so callers can check for the window's absence without
    // crashing.
    QQuickItem *shown(const char *name)
    {
        return toast->window() ? toast->window()->rootObject()->findChild<QQuickItem *>(name) : nullptr;
    }
    QString shownMessage()
    {
        auto *text
            = toast->window() ? toast->window()->rootObject()->findChild<QQuickItem *>("message") : nullptr;
        return text ? text->property("text").toString() : QString();
    }
    // Checks that the grabbed image matches the window's size. It saves the image only when
    // CORVELLE_SCREENSHOT_DIR is set and can be created.
    void grab(const QString &name)
    {
        QVERIFY(toast->window());
        QTest::qWait(260); // the fade-in
        const QImage image = toast->window()->grabWindow();
        QCOMPARE(image.size(), toast->window()->size());
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            image.save(dir + "/toast-" + name + ".png");
    }

private slots:
    void init()
    {
        clock = new FakeClock;
        workspace = new FakeWorkspace;
        workspace->geometry = QRect(0, 24, 1280, 776); // a panel along the top
        toast = new OverlayWindowController(*clock, workspace);
        // The toast's loader ticks on the kit's clock.
        setKitClock(clock);
    }
    // The kit's clock is cleared before the clock is deleted, and the toast is deleted before the
    // workspace and clock it uses.
    void cleanup()
    {
        setKitClock(nullptr);
        delete toast;
        delete workspace;
        delete clock;
    }

    void processingThenSuccessHidesTwoSecondsLater()
    {
        toast->showProcessing("Improving prompt...");
        QVERIFY(!toast->window()); // queued, not done in the call
        settle();
        QQuickView *w = toast->window();
        QVERIFY(w && w->isVisible());
        // The window is 300 wide and centred: 1280 / 2 − 150 = 490. It sits 20 below the workspace
        // top: 24 + 20 = 44.
        QCOMPARE(w->geometry(), QRect(490, 44, 300, 60));
        // Input passes through the toast, it never takes focus, and it stays above other windows.
        QVERIFY(w->flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(w->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(w->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(toast->status(), Status::Processing);
        QCOMPARE(shownMessage(), QStringLiteral("Improving prompt..."));
        // The kit's loader and font, like the rest of the interface.
        QVERIFY(shown("loader")->isVisible());
        QVERIFY(!shown("statusIcon")->isVisible());
        QCOMPARE(shown("message")->property("font").value<QFont>(), DSFonts::bodyMedium());
        grab("processing");

        advance(10s); // processing has no time limit
        QVERIFY(toast->window());
        toast->showSuccess("Done! Using Coding");
        settle();
        QCOMPARE(toast->status(), Status::Success);
        QCOMPARE(shownMessage(), QStringLiteral("Done! Using Coding"));
        QVERIFY(!shown("loader")->isVisible());
        QVERIFY(shown("statusIcon")->isVisible());
        grab("success");
        // Success hides at exactly 2000 ms: shown at 1999, gone after one more.
        advance(1999ms);
        QVERIFY(toast->window());
        advance(1ms);
        QVERIFY(!toast->window());
        QVERIFY(!w->isVisible());
        // After the hide, status returns to Idle but the last message is kept.
        QCOMPARE(toast->status(), Status::Idle);
        QCOMPARE(toast->message(), QStringLiteral("Done! Using Coding"));
    }

    void errorWithoutToastAppearsForThreeSeconds()
    {
        toast->showError("No text selected");
        settle();
        QVERIFY(toast->window());
        QCOMPARE(toast->status(), Status::Error);
        grab("error");
        // Errors stay for 3000 ms, one more step than success.
        advance(2999ms);
        QVERIFY(toast->window());
        advance(1ms);
        QVERIFY(!toast->window());
    }

    // An older success's hide must not take away the toast of a newer request.
    void olderHideLeavesNewerToast()
    {
        // The success's hide would fall at 2 s. The processing shown at 1 s must survive it, still
        // showing at 2.5 s.
        toast->showSuccess("Done! Using Coding");
        settle();
        advance(1s);
        toast->showProcessing("Improving prompt...");
        settle();
        advance(1500ms);
        QVERIFY(toast->window());
        QCOMPARE(toast->status(), Status::Processing);
    }

    void errorAfterSuccessKeepsItsOwnTime()
    {
        toast->showSuccess("Done! Using Coding");
        settle();
        advance(1s);
        toast->showError("Failed to improve prompt");
        settle();
        // The error shown at 1 s ends at 4 s: shown at 2.5 s, gone at 4 s.
        advance(1500ms); // the success's 2 s are over, the error's 3 s are not
        QVERIFY(toast->window());
        QCOMPARE(toast->status(), Status::Error);
        advance(1500ms);
        QVERIFY(!toast->window());
    }

    void secondProcessingReplacesTheFirst()
    {
        // Two calls before the events run leave one window showing the later message. All visible
        // top-level windows are counted to prove no second window opened.
        toast->showProcessing("first");
        toast->showProcessing("second");
        settle();
        QCOMPARE(shownMessage(), QStringLiteral("second"));
        int visible = 0;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            visible += w->isVisible();
        QCOMPARE(visible, 1);
        // hide() ends even a processing toast, which has no time limit of its own.
        toast->hide();
        settle();
        QVERIFY(!toast->window());
        QCOMPARE(toast->status(), Status::Idle);
    }

    // A message is shown whole, however long: the toast widens to fit it on one line, and past
    // its widest it wraps and grows taller; it stays centred at the top. The next, shorter
    // message gets the small toast back.
    void messageIsShownWhole_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("lines");
        // lines is a minimum line count, since fonts differ between machines.
        QTest::newRow("short") << QStringLiteral("No text selected") << 1;
        QTest::newRow("the answer too large")
            << QStringLiteral("The server's answer was too large to read (over 512 KB).") << 1;
        QTest::newRow("long") << QStringLiteral(
            "The server could not be reached because the network connection "
            "appears to be offline. Check the connection, then try again.")
                              << 2;
    }
    void messageIsShownWhole()
    {
        QFETCH(QString, message);
        QFETCH(int, lines);
        toast->showError(message);
        settle();
        QQuickView *w = toast->window();
        QVERIFY(w);
        // The QML root is resized after the window, so the test waits until the two sizes agree.
        QTRY_COMPARE(w->rootObject()->size(), QSizeF(w->size()));
        auto *text = shown("message");
        QVERIFY(text);
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY2(text->property("lineCount").toInt() >= lines,
            qPrintable(QString::number(text->property("lineCount").toInt())));
        // The text's lines fit inside the plate, which is the window.
        const QRectF inWindow
            = text->mapRectToScene(QRectF(0, 0, text->width(), text->property("contentHeight").toReal()));
        QVERIFY2(QRectF(QPointF(0, 0), w->size()).contains(inWindow),
            qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                           .arg(inWindow.x())
                           .arg(inWindow.y())
                           .arg(inWindow.width())
                           .arg(inWindow.height())
                           .arg(w->width())
                           .arg(w->height())));
        QVERIFY(text->property("contentWidth").toReal() <= text->width());
        // A long message may enlarge the toast but never shrink it below the base Size.
        QVERIFY(w->width() >= OverlayWindowController::Size.width()
            && w->height() >= OverlayWindowController::Size.height());
        // Growth keeps the toast centred on the workspace and at the same 44 top.
        QCOMPARE(w->geometry().center().x(), workspace->geometry.center().x());
        QCOMPARE(w->y(), 44);
        grab(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));

        // A short message after a long one returns the toast to exactly the base Size.
        toast->showError(QStringLiteral("Done"));
        settle();
        QCOMPARE(toast->window()->size(), OverlayWindowController::Size);
    }

    void withoutScreenNothingIsShownButStateIsKept()
    {
        // An empty workspace geometry means no screen: no window opens, yet status and message are
        // still recorded.
        workspace->geometry = QRect();
        toast->showError("No text selected");
        settle();
        QVERIFY(!toast->window());
        QCOMPARE(toast->status(), Status::Error);
        QCOMPARE(toast->message(), QStringLiteral("No text selected"));
    }
};

// A full QGuiApplication is needed here, since the toast opens real Qt Quick windows.
QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
