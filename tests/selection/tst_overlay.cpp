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

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Status = OverlayWindowController::OverlayStatus;

class TestOverlay : public QObject
{
    Q_OBJECT

    FakeClock *clock = nullptr;
    FakeWorkspace *workspace = nullptr;
    OverlayWindowController *toast = nullptr;

    void settle() { QCoreApplication::processEvents(); }
    void advance(std::chrono::milliseconds ms)
    {
        clock->advance(ms);
        settle();
    }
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
    void grab(const QString &name)
    {
        QVERIFY(toast->window());
        QTest::qWait(260); // the fade-in
        const QImage image = toast->window()->grabWindow();
        QCOMPARE(image.size(), OverlayWindowController::Size);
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
        QCOMPARE(w->geometry(), QRect(490, 44, 300, 60));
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
        advance(1999ms);
        QVERIFY(toast->window());
        advance(1ms);
        QVERIFY(!toast->window());
        QVERIFY(!w->isVisible());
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
        advance(2999ms);
        QVERIFY(toast->window());
        advance(1ms);
        QVERIFY(!toast->window());
    }

    // An older success's hide must not take away the toast of a newer request.
    void olderHideLeavesNewerToast()
    {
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
        advance(1500ms); // the success's 2 s are over, the error's 3 s are not
        QVERIFY(toast->window());
        QCOMPARE(toast->status(), Status::Error);
        advance(1500ms);
        QVERIFY(!toast->window());
    }

    void secondProcessingReplacesTheFirst()
    {
        toast->showProcessing("first");
        toast->showProcessing("second");
        settle();
        QCOMPARE(shownMessage(), QStringLiteral("second"));
        int visible = 0;
        for (QWindow *w : QGuiApplication::topLevelWindows())
            visible += w->isVisible();
        QCOMPARE(visible, 1);
        toast->hide();
        settle();
        QVERIFY(!toast->window());
        QCOMPARE(toast->status(), Status::Idle);
    }

    void longMessageStaysOnOneLine()
    {
        toast->showError(
            "The server could not be reached because the network connection appears to be offline");
        settle();
        auto *text = toast->window()->rootObject()->findChild<QQuickItem *>("message");
        QVERIFY(text);
        QVERIFY(text->property("truncated").toBool());
        QCOMPARE(text->property("lineCount").toInt(), 1);
        grab("long");
    }

    void withoutScreenNothingIsShownButStateIsKept()
    {
        workspace->geometry = QRect();
        toast->showError("No text selected");
        settle();
        QVERIFY(!toast->window());
        QCOMPARE(toast->status(), Status::Error);
        QCOMPARE(toast->message(), QStringLiteral("No text selected"));
    }
};

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
