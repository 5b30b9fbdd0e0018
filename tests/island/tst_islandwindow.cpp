// The controller on the real windows: flags, the root view it loads, focus only for the
// questions, the tooltip window and the views' close. Saves PNGs to look at.

#include "islandfixture.h"
#include "marker.h"

#include "core/errors.h"
#include "core/onboardingmanager.h"
#include "island/floatingislandwindowcontroller.h"
#include "island/quickislandpanel.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/platform.h"

#include <QDir>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;

class TestIslandWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<IslandFixture> f;
    FakePlatform platform;
    FakeWorkspace workspace; // outlives the panel made over it
    std::unique_ptr<OnboardingManager> onboarding;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QuickIslandPanel> panel;
    std::unique_ptr<FloatingIslandWindowController> controller;

    void pass(std::chrono::milliseconds by)
    {
        QCoreApplication::processEvents();
        f->clock->advance(by);
        QTest::qWait(30);
    }
    static bool floats(QQuickWindow *w)
    {
        const Qt::WindowFlags flags = w->flags();
        return flags.testFlag(Qt::Tool) && flags.testFlag(Qt::FramelessWindowHint)
            && flags.testFlag(Qt::WindowStaysOnTopHint);
    }
    static void save(QQuickWindow *w, const QString &name)
    {
        const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        QVERIFY(
            w->grabWindow().save(dir + QStringLiteral("/island-window-") + name + QStringLiteral(".png")));
    }

private slots:
    void init()
    {
        f = std::make_unique<IslandFixture>();
        // The fixture's clock and settings, the rest fakes.
        Platform p = platform.ports();
        p.clock = f->clock.get();
        p.settings = f->settings.get();
        Platform::install(p);
        f->settings->setValue(OnboardingManager::hasCompletedKey, true);
        onboarding = std::make_unique<OnboardingManager>(f->settings.get());
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        panel = std::make_unique<QuickIslandPanel>(f->state.get(), nullptr, engine.get());
        controller = std::make_unique<FloatingIslandWindowController>(panel.get(), f->state.get(),
            f->prompts.get(), f->access.get(), onboarding.get(), f->clock.get(), nullptr,
            IslandDesktop { &platform.shortcuts });
    }
    void cleanup()
    {
        // The views go first: they read the model, which the controller owns.
        panel.reset();
        controller.reset();
        engine.reset();
        onboarding.reset();
        f.reset();
    }

    void islandWindow()
    {
        controller->show(QStringLiteral("make it better"), 5000);
        QQuickWindow *w = panel->window();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(floats(w));
        QVERIFY(w->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->rootView());
        QCOMPARE(panel->rootView()->property("viewModel").value<QObject *>(), controller->viewModel());
        QCOMPARE(w->geometry(), controller->frameFor(FloatingIslandSize::collapsed()));
        QTRY_COMPARE(w->opacity(), 1.0);
        save(w, QStringLiteral("collapsed"));

        // The tooltip: its own floating window under the island; "Got it" records it.
        pass(500ms);
        QQuickWindow *tip = panel->tooltipWindow();
        QVERIFY(tip);
        QVERIFY(floats(tip));
        QVERIFY(tip->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QCOMPARE(tip->geometry().top(), w->geometry().bottom() + 1 + 8);
        QVERIFY(QTest::qWaitForWindowExposed(tip));
        QTRY_COMPARE(tip->opacity(), 1.0);
        save(tip, QStringLiteral("tooltip"));
        QQuickItem *tipView = tip->contentItem()->childItems().value(0);
        QVERIFY(tipView);
        QMetaObject::invokeMethod(tipView, "dismiss");
        QVERIFY(onboarding->hasSeenBannerTooltip());
        QVERIFY(!panel->tooltipWindow());

        // The questions take focus, and give it back when they are done.
        const ContextCategory question { "lang", "Language", "Which language?", ContextCategoryType::select,
            QStringList { "C++", "Go", "Rust" } };
        controller->viewModel()->contextCategoryModel()->setCategories({ question });
        controller->viewModel()->setState(FloatingIslandState::context());
        QTRY_VERIFY(!w->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QTRY_COMPARE(w->geometry(), controller->frameFor(FloatingIslandSize::context()));
        QTest::qWait(300);
        save(w, QStringLiteral("context"));
        controller->viewModel()->setState(FloatingIslandState::processing(GenerationPhase::ReviewingDocs));
        QTRY_VERIFY(w->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QTRY_COMPARE(w->geometry(), controller->frameFor(FloatingIslandSize::processing()));
    }

    // The first showing's view was never drawn before it: the warm-up draws a view of its own.
    // Qt 6.4.2's Shape, drawn, taken out of its window and drawn again, can take a new scene
    // graph node at its old node's address for the old one and write past its end.
    void firstShowingDrawsAViewNeverDrawnBefore()
    {
        controller->prepare();
        controller->show(QStringLiteral("make it better"), 5000);
        QVERIFY(panel->rootView());
        QList<QPointer<QQuickItem>> shapes;
        for (QQuickItem *item : panel->rootView()->findChildren<QQuickItem *>())
            if (item->inherits("QQuickShape"))
                shapes << item;
        QVERIFY(!shapes.isEmpty());
        // Before the first frame no Shape has its renderer yet (Shape.UnknownRenderer); drawn, it has.
        const auto drawn
            = [](const QQuickItem *shape) { return shape->property("rendererType").toInt() != 0; };
        for (const QQuickItem *shape : std::as_const(shapes))
            QVERIFY(!drawn(shape));
        QVERIFY(QTest::qWaitForWindowExposed(panel->window()));
        QTRY_VERIFY(std::all_of(shapes.cbegin(), shapes.cend(),
            [&](const QPointer<QQuickItem> &shape) { return shape && drawn(shape); }));
    }

    // An error's whole message is on screen: wrapped in the view, the window grown to it (in
    // its place, centred at the top), and it stays until it is closed.
    void errorShowsTheWholeMessage()
    {
        controller->show(QStringLiteral("make it better"), 5000);
        QQuickWindow *w = panel->window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QString message = unreachableServiceMessage(QNetworkReply::ConnectionRefusedError, false,
            QUrl(QStringLiteral("http://127.0.0.1:8787")), QStringLiteral("The Corvelle service"));
        controller->viewModel()->setState(FloatingIslandState::error(message));
        const QRect planned = controller->frameFor(FloatingIslandSize::error());
        QTRY_COMPARE(w->width(), planned.width());
        QQuickItem *text = nullptr;
        QTRY_VERIFY((text = panel->rootView()->findChild<QQuickItem *>(QStringLiteral("message")))
            && text->isVisible() && text->property("text").toString() == message);
        QTRY_VERIFY(w->height() > planned.height());
        QCOMPARE(w->position(), planned.topLeft());
        QVERIFY(!text->property("truncated").toBool());
        QVERIFY(text->property("lineCount").toInt() > 1);
        // Every line inside the window and clear of the close button.
        const QRectF shown
            = text->mapRectToScene(QRectF(0, 0, text->width(), text->property("contentHeight").toReal()));
        QVERIFY2(QRectF(0, 0, w->width(), w->height()).contains(shown),
            qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                           .arg(shown.x())
                           .arg(shown.y())
                           .arg(shown.width())
                           .arg(shown.height())
                           .arg(w->width())
                           .arg(w->height())));
        QCOMPARE_LE(text->property("contentWidth").toReal(), text->width() + 0.5);
        const QQuickItem *close = panel->rootView()->findChild<QQuickItem *>(QStringLiteral("closeButton"));
        QVERIFY(close);
        QVERIFY(!shown.intersects(close->mapRectToScene(QRectF(0, 0, close->width(), close->height()))));
        save(w, QStringLiteral("error"));

        pass(60s);
        QVERIFY(w->isVisible());
        QCOMPARE(controller->viewModel()->state(), FloatingIslandState::error(message));

        // A short one puts the window back to its planned height.
        controller->viewModel()->setState(FloatingIslandState::error(QStringLiteral("No text selected")));
        QTRY_COMPARE(w->geometry(), planned);
    }

    // Improve clicked with the pointer on the island, which then goes with no Leave for it (as
    // under XWayland): the next island, untouched, counts as hovered by nobody and leaves when
    // its time is up.
    void untouchedIslandLeavesAfterAnImprove()
    {
        // Seen before: the first-run tooltip would keep the island up until it goes.
        onboarding->markBannerTooltipSeen();
        f->signIn();
        f->state->setContextSuggestionsEnabled(false);
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        controller->show(QStringLiteral("make it better"), 5000);
        QQuickWindow *w = panel->window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QQuickItem *button
            = panel->rootView()->findChild<QQuickItem *>(QStringLiteral("improveButton"));
        QVERIFY(button);
        const QPoint at = button->mapToScene(button->boundingRect().center()).toPoint();
        QTest::mouseMove(w, at);
        QTRY_VERIFY(controller->viewModel()->pointerInside());
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        for (int i = 0; i < 500 && w->isVisible(); ++i)
            pass(100ms);
        QVERIFY(!w->isVisible());
        QCOMPARE(f->log->events.filter(QStringLiteral("paste")).size(), 1);

        controller->show(QStringLiteral("another text"), 5000);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(reachMarker(framesDrawn(w))); // and any hover they deliver
        QVERIFY(!controller->viewModel()->pointerInside());
        pass(std::chrono::milliseconds(FloatingIslandWindowController::captureAutoHideMs));
        pass(std::chrono::milliseconds(FloatingIslandWindowController::fadeOutMs));
        QVERIFY(!w->isVisible());
    }

    // An Enter with no motion, as the display sends one when the island maps where it last
    // saw the pointer. An X server that sees the pointer everywhere is right; XWayland may name
    // a place the pointer left for native windows long ago, and the island, taken for hovered,
    // would never leave: there only the pointer's motion over the island hovers it.
    void enterWithoutMotion_data()
    {
        QTest::addColumn<bool>("seesPointerEverywhere");
        QTest::addColumn<bool>("moves"); // the pointer then moves over the island
        QTest::addColumn<bool>("stays");
        QTest::newRow("X11") << true << false << true;
        QTest::newRow("XWayland") << false << false << false;
        QTest::newRow("XWayland, then motion") << false << true << true;
    }
    void enterWithoutMotion()
    {
        QFETCH(bool, seesPointerEverywhere);
        QFETCH(bool, moves);
        QFETCH(bool, stays);
        workspace.seesPointer = seesPointerEverywhere;
        // Seen before: the first-run tooltip would keep the island up until it goes.
        onboarding->markBannerTooltipSeen();
        panel = std::make_unique<QuickIslandPanel>(f->state.get(), &workspace, engine.get());
        controller = std::make_unique<FloatingIslandWindowController>(panel.get(), f->state.get(),
            f->prompts.get(), f->access.get(), onboarding.get(), f->clock.get(), nullptr,
            IslandDesktop { &platform.shortcuts });
        controller->show(QStringLiteral("make it better"), 5000);
        QQuickWindow *w = panel->window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QQuickItem *button
            = panel->rootView()->findChild<QQuickItem *>(QStringLiteral("improveButton"));
        QVERIFY(button);
        // On Improve, which keeps the island collapsed: its hide timer is the only way out.
        const QPoint at = button->mapToScene(button->boundingRect().center()).toPoint();
        QEnterEvent enter(at, at, w->mapToGlobal(at));
        QCoreApplication::sendEvent(w, &enter);
        if (moves)
            QTest::mouseMove(w, at + QPoint(1, 0));
        QVERIFY(reachMarker(framesDrawn(w))); // and any hover they deliver
        QCOMPARE(controller->viewModel()->pointerInside(), stays);
        pass(std::chrono::milliseconds(FloatingIslandWindowController::captureAutoHideMs));
        pass(std::chrono::milliseconds(FloatingIslandWindowController::fadeOutMs));
        QCOMPARE(w->isVisible(), stays);
    }

    // The views' close goes through the function the controller hands the root view.
    void viewsCloseHidesTheIsland()
    {
        controller->show(QStringLiteral("make it better"), 5000);
        QQuickWindow *w = panel->window();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(QMetaObject::invokeMethod(panel->rootView(), "dismiss"));
        pass(100ms);
        QVERIFY(!w->isVisible());
        QVERIFY(!controller->viewModel()->savedSelection());
    }
};

QTEST_MAIN(TestIslandWindow)
#include "tst_islandwindow.moc"
