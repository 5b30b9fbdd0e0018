#include "../support/stepceiling.h"
#include "islandfixture.h"

#include "core/onboardingmanager.h"
#include "island/controllerislandpresenter.h"
#include "island/floatingislandwindowcontroller.h"
#include "island/islandpanel.h"
#include "platform/fake/fakeglobalshortcuts.h"
#include "platform/fake/fakeinputmonitor.h"
#include "selection/hotkeymanager.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

// Draws nothing; remembers what it was told.
class FakePanel : public IslandPanel
{
public:
    bool created = false;
    bool visible = false;
    bool focusable = false;
    bool pointerHere = false; // where the display says the pointer is
    QRect geometry;
    QRect screen { 0, 0, 1920, 1080 };
    bool tooltip = false;
    QRect tooltipFrame;
    std::function<void()> tooltipDismiss;
    std::function<void()> viewHide;
    int rootViews = 0;
    int createCount = 0;
    QStringList calls;
    // A busy machine: the first frame comes when the test says so.
    bool framesLate = false;
    std::function<void()> onScreen;

    bool exists() const override { return created; }
    void create() override
    {
        created = true;
        ++createCount;
        geometry = QRect(0, 0, 340, 56);
    }
    void updateRootView(FloatingIslandViewModel *, std::function<void()> hide) override
    {
        ++rootViews;
        viewHide = std::move(hide);
    }
    bool isVisible() const override { return visible; }
    QRect frame() const override { return geometry; }
    bool pointerOver() const override { return pointerHere; }
    QRect screenFrame() const override { return screen; }
    void moveTo(QPoint origin) override { geometry.moveTopLeft(origin); }
    void animateFrame(QRect frame, int) override { geometry = frame; }
    void fadeIn(int) override
    {
        visible = true;
        calls << QStringLiteral("fade in");
    }
    void whenOnScreen(std::function<void()> then) override
    {
        if (framesLate)
            onScreen = std::move(then);
        else
            then();
    }
    void fadeOut(int) override { calls << QStringLiteral("fade out"); }
    void orderOut() override
    {
        visible = false;
        calls << QStringLiteral("order out");
    }
    void takeFocus() override
    {
        focusable = true;
        calls << QStringLiteral("take focus");
    }
    void releaseFocus() override
    {
        focusable = false;
        calls << QStringLiteral("release focus");
    }
    void showTooltip(QRect frame, int, std::function<void()> dismiss) override
    {
        tooltip = true;
        tooltipFrame = frame;
        tooltipDismiss = std::move(dismiss);
    }
    void hideTooltip(int) override { tooltip = false; }
};

} // namespace

class TestIslandController : public QObject
{
    Q_OBJECT

    std::unique_ptr<IslandFixture> f;
    std::unique_ptr<FakePanel> panel;
    std::unique_ptr<OnboardingManager> onboarding;
    std::unique_ptr<FakeInputMonitor> clicks;
    std::unique_ptr<FloatingIslandWindowController> controller;

    FloatingIslandViewModel *vm() const { return controller->viewModel(); }
    // Lets queued state deliveries run, then moves the clock.
    void pass(std::chrono::milliseconds by)
    {
        QCoreApplication::processEvents();
        f->clock->advance(by);
        QCoreApplication::processEvents();
    }
    void makeController(bool onboarded, bool seenTooltip)
    {
        if (onboarded)
            f->settings->setValue(OnboardingManager::hasCompletedKey, true);
        if (seenTooltip)
            f->settings->setValue(OnboardingManager::hasSeenBannerTooltipKey, true);
        onboarding = std::make_unique<OnboardingManager>(f->settings.get());
        controller
            = std::make_unique<FloatingIslandWindowController>(panel.get(), f->state.get(), f->prompts.get(),
                f->access.get(), onboarding.get(), f->clock.get(), clicks.get(), IslandDesktop {});
    }

private slots:
    void init()
    {
        f = std::make_unique<IslandFixture>();
        panel = std::make_unique<FakePanel>();
        clicks = std::make_unique<FakeInputMonitor>();
        makeController(false, false);
    }
    void cleanup()
    {
        controller.reset();
        onboarding.reset();
        panel.reset();
        f.reset();
    }

    // Each show reuses the panel and the model, reset, for the new text and its window.
    void showResetsAndStores()
    {
        controller->show(QStringLiteral("first"), 5000);
        QVERIFY(vm());
        FloatingIslandViewModel *model = vm();
        QCOMPARE(model->savedSelection(), std::optional<QString>(QStringLiteral("first")));
        QCOMPARE(model->savedFocusContext()->windowId, quint64(42));
        QCOMPARE(panel->frame(), QRect(790, 30, 340, 56));
        QVERIFY(panel->isVisible());

        model->setState(FloatingIslandState::error(QStringLiteral("down")));
        model->setSelectedSkill(QStringLiteral("writing"));
        f->access->active = TextSource { 9, 900, QStringLiteral("mail") };
        controller->show(QStringLiteral("second"), 5000);
        QCOMPARE(vm(), model);
        QCOMPARE(describe(model->state()), QStringLiteral("collapsed"));
        QCOMPARE(model->savedSelection(), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(model->savedFocusContext()->windowId, quint64(9));
        QCOMPARE(model->selectedSkill(), QStringLiteral("writing"));
        QCOMPARE(panel->createCount, 1);
        QCOMPARE(panel->rootViews, 2);
    }

    // The panel follows the state's size, centred, its top 30 below the screen's top; the
    // question panel alone takes focus, and gives it back after.
    void sizeAndFocusFollowTheState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<bool>("focus");
        QTest::newRow("expanded") << "expanded" << QRect(720, 30, 480, 56) << false;
        QTest::newRow("context") << "context" << QRect(740, 30, 440, 220) << true;
        QTest::newRow("processing") << "processing" << QRect(720, 30, 480, 56) << false;
        QTest::newRow("error") << "error" << QRect(750, 30, 420, 56) << false;
    }
    void sizeAndFocusFollowTheState()
    {
        QFETCH(QString, state);
        QFETCH(QRect, frame);
        QFETCH(bool, focus);
        const QMap<QString, FloatingIslandState> states {
            { "expanded", FloatingIslandState::expanded() },
            { "context", FloatingIslandState::context() },
            { "processing", FloatingIslandState::processing(GenerationPhase::Polishing) },
            { "error", FloatingIslandState::error("x") },
        };
        controller->show(QStringLiteral("text"), 5000);
        pass(0ms);
        vm()->setState(states[state]);
        pass(0ms);
        QCOMPARE(panel->frame(), frame);
        QCOMPARE(panel->focusable, focus);
        vm()->setState(FloatingIslandState::processing(GenerationPhase::Analyzing));
        pass(0ms);
        QCOMPARE(panel->frame(), QRect(720, 30, 480, 56));
        QVERIFY(!panel->focusable);
    }

    // The auto-hide acts only while the island is still collapsed and nobody touched it; any
    // other state, or a pointer come to rest on it, cancels it for good. Its 5 s count from the
    // island's first frame on screen.
    void autoHide_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("left alone") << "nothing" << true;
        QTest::newRow("hovered, then left") << "hover" << false;
        QTest::newRow("new show restarts it") << "new show" << false;
        QTest::newRow("pointer rests on the collapsed Improve") << "rest" << false;
        QTest::newRow("first frame 3 s late") << "late frame" << false;
        QTest::newRow("pointer on it, its arrival still queued") << "pointer queued" << false;
    }
    void autoHide()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, hidden);
        QSignalSpy hiddenSpy(controller.get(), &FloatingIslandWindowController::islandHidden);
        panel->framesLate = meanwhile == QLatin1String("late frame");
        controller->show(QStringLiteral("text"), 5000);
        pass(3000ms);
        if (meanwhile == QLatin1String("rest"))
            vm()->setPointerInside(true); // Improve keeps the island collapsed under it
        panel->pointerHere = meanwhile == QLatin1String("pointer queued");
        if (meanwhile == QLatin1String("late frame")) {
            QVERIFY(panel->onScreen);
            panel->onScreen();
        }
        if (meanwhile == QLatin1String("hover")) {
            vm()->setState(FloatingIslandState::expanded());
            pass(500ms);
            vm()->setState(FloatingIslandState::collapsed());
        } else if (meanwhile == QLatin1String("new show")) {
            controller->show(QStringLiteral("other"), 5000);
        }
        pass(2100ms);
        pass(100ms);
        QCOMPARE(!panel->isVisible(), hidden);
        QCOMPARE(hiddenSpy.size(), hidden ? 1 : 0);
        if (meanwhile == QLatin1String("rest")) {
            vm()->setPointerInside(false);
            pass(6000ms);
            QVERIFY(panel->isVisible());
        }
        if (meanwhile == QLatin1String("new show") || meanwhile == QLatin1String("late frame")) {
            // ... and the new showing goes away after its own 5 s.
            pass(3000ms);
            pass(100ms);
            QVERIFY(!panel->isVisible());
        }
    }

    // An island that read nothing says why and stays until answered: with the desktop's
    // accessibility off it offers to switch it on (Switch On asks once and closes it), else it
    // says that nothing could be read. An empty island that left by itself said nothing.
    void nothingReadIsExplainedInPlace_data()
    {
        QTest::addColumn<bool>("accessibilityOn");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("off, nothing read") << false << ""
                                           << "error:Accessibility support is off";
        QTest::newRow("off, text read anyway") << false << "text"
                                               << "collapsed";
        QTest::newRow("on, nothing read") << true << ""
                                          << "error:Nothing could be read in this window";
    }
    void nothingReadIsExplainedInPlace()
    {
        QFETCH(bool, accessibilityOn);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        f->access->accessibility = accessibilityOn;
        QSignalSpy hidden(controller.get(), &FloatingIslandWindowController::islandHidden);
        controller->show(text, 3000);
        pass(0ms);
        QCOMPARE(describe(vm()->state()), shown);
        const bool explained = text.isEmpty();
        QCOMPARE(vm()->state().offersSwitchOn(), explained && !accessibilityOn);
        pass(3100ms);
        pass(100ms);
        QCOMPARE(hidden.size(), explained ? 0 : 1);
        if (!explained)
            return;
        QVERIFY(panel->isVisible());
        QCOMPARE(describe(vm()->state()), shown);
        if (accessibilityOn)
            return;
        vm()->switchOnAccessibility();
        QCOMPARE(f->log->events.count(QStringLiteral("switch on accessibility")), 1);
        pass(1000ms);
        pass(100ms);
        QCOMPARE(hidden.size(), 1);
        QVERIFY(!panel->isVisible());
    }

    // A click in another application hides the island only while collapsed or expanded.
    void clickOutside_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QPoint>("where");
        QTest::addColumn<bool>("hidden");
        const QPoint outside(100, 500), inside(800, 40);
        QTest::newRow("collapsed, outside") << "collapsed" << outside << true;
        QTest::newRow("expanded, outside") << "expanded" << outside << true;
        QTest::newRow("collapsed, on the island") << "collapsed" << inside << false;
        QTest::newRow("processing") << "processing" << outside << false;
        QTest::newRow("context") << "context" << outside << false;
        QTest::newRow("success") << "success" << outside << false;
        QTest::newRow("error") << "error" << outside << false;
    }
    void clickOutside()
    {
        QFETCH(QString, state);
        QFETCH(QPoint, where);
        QFETCH(bool, hidden);
        const QMap<QString, FloatingIslandState> states {
            { "collapsed", FloatingIslandState::collapsed() },
            { "expanded", FloatingIslandState::expanded() },
            { "processing", FloatingIslandState::processing(GenerationPhase::Generating) },
            { "context", FloatingIslandState::context() },
            { "success", FloatingIslandState::success(true) },
            { "error", FloatingIslandState::error("x") },
        };
        controller->show(QStringLiteral("text"), 5000);
        vm()->setState(states[state]);
        pass(0ms);
        if (state == QLatin1String("expanded"))
            panel->geometry = QRect(720, 30, 480, 56);
        clicks->press(where);
        pass(100ms);
        QCOMPARE(!panel->isVisible(), hidden);
    }

    void clicksAreNotWatchedAfterHide()
    {
        controller->show(QStringLiteral("text"), 5000);
        controller->hide();
        pass(100ms);
        controller->show(QStringLiteral("again"), 5000);
        vm()->setState(FloatingIslandState::processing(GenerationPhase::Generating));
        pass(0ms);
        vm()->setState(FloatingIslandState::collapsed());
        pass(0ms);
        // One monitor per showing: a single click is handled once.
        QSignalSpy hiddenSpy(controller.get(), &FloatingIslandWindowController::islandHidden);
        clicks->press(QPoint(5, 5), 1, Qt::RightButton);
        pass(100ms);
        QCOMPARE(hiddenSpy.size(), 1);
        QCOMPARE(panel->calls.count(QStringLiteral("fade out")), 2);
    }

    // The tooltip: offered 0.5 s after a show once onboarding is complete, until "Got it" or
    // its 15 s; taken away without recording by a hide or a hover.
    void tooltip_data()
    {
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("seen");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("offeredNextTime");
        QTest::newRow("before onboarding") << false << false << "nothing" << false << false << false;
        QTest::newRow("already seen") << true << true << "nothing" << false << true << false;
        QTest::newRow("Got it") << true << false << "got it" << true << true << false;
        QTest::newRow("15 s") << true << false << "wait" << true << true << false;
        QTest::newRow("island hidden first") << true << false << "hide" << true << false << true;
        QTest::newRow("hovered") << true << false << "hover" << true << false << true;
        QTest::newRow("hidden within the delay") << true << false << "hide early" << false << false << true;
        // The delay ends while the island is still fading out: no tooltip outlives it.
        QTest::newRow("hidden as the delay ends") << true << false << "hide late" << false << false << true;
    }
    void tooltip()
    {
        QFETCH(bool, onboarded);
        QFETCH(bool, seen);
        QFETCH(QString, then);
        QFETCH(bool, offered);
        QFETCH(bool, recorded);
        QFETCH(bool, offeredNextTime);
        makeController(onboarded, seen);

        // Left alone, the island would go away before the tooltip's own 15 s.
        controller->show(QStringLiteral("text"), then == QLatin1String("wait") ? 60000 : 5000);
        if (then == QLatin1String("hide early")) {
            controller->hide();
            pass(100ms);
        } else if (then == QLatin1String("hide late")) {
            pass(450ms);
            controller->hide();
        }
        pass(499ms);
        QVERIFY(!panel->tooltip);
        pass(1ms);
        QCOMPARE(panel->tooltip, offered);
        if (offered)
            QCOMPARE(panel->tooltipFrame, QRect(820, 94, 280, 160));

        if (then == QLatin1String("got it")) {
            panel->tooltipDismiss();
        } else if (then == QLatin1String("wait")) {
            pass(14999ms);
            QVERIFY(panel->tooltip);
            pass(1ms);
        } else if (then == QLatin1String("hide")) {
            controller->hide();
            pass(100ms);
        } else if (then == QLatin1String("hover")) {
            vm()->setState(FloatingIslandState::expanded());
            pass(0ms);
        }
        QVERIFY(!panel->tooltip || then == QLatin1String("nothing"));
        QCOMPARE(onboarding->hasSeenBannerTooltip(), recorded);
        QCOMPARE(f->settings->value(OnboardingManager::hasSeenBannerTooltipKey).toBool(), recorded);

        controller->hide();
        pass(100ms);
        controller->show(QStringLiteral("next"), 5000);
        pass(500ms);
        QCOMPARE(panel->tooltip, offeredNextTime);
    }

    // The island does not leave under its first-run tooltip: the quiet interval that ends while
    // the tooltip shows starts again when it goes ("Got it" or its 15 s); a hover still takes
    // the tooltip away without recording it.
    void tooltipKeepsTheIslandUp_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("Got it after 10 s") << "got it";
        QTest::newRow("its own 15 s") << "wait";
        QTest::newRow("already seen") << "seen";
    }
    void tooltipKeepsTheIslandUp()
    {
        QFETCH(QString, then);
        const bool seen = then == QLatin1String("seen");
        makeController(true, seen);
        QSignalSpy hiddenSpy(controller.get(), &FloatingIslandWindowController::islandHidden);
        controller->show(QStringLiteral("text"), 5000);
        pass(500ms);
        QCOMPARE(panel->tooltip, !seen);
        if (seen) {
            pass(4500ms);
            pass(100ms);
            QVERIFY(!panel->isVisible());
            return;
        }
        pass(9500ms);
        QVERIFY(panel->isVisible());
        QVERIFY(panel->tooltip);
        if (then == QLatin1String("got it"))
            panel->tooltipDismiss();
        else
            pass(5500ms);
        QVERIFY(!panel->tooltip);
        QVERIFY(onboarding->hasSeenBannerTooltip());
        // Its quiet interval again, from the tooltip's going.
        pass(4999ms);
        QVERIFY(panel->isVisible());
        pass(1ms);
        pass(100ms);
        QVERIFY(!panel->isVisible());
        QCOMPARE(hiddenSpy.size(), 1);
    }

    // The improve shortcut: straight to processing, no tooltip, no auto-hide.
    void showAndGenerate()
    {
        makeController(true, false);
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer, "application/json", 0, true } });
        controller->show(QStringLiteral("earlier"), 3000);
        pass(1000ms);
        controller->showAndGenerate(QStringLiteral("make it better"));
        QVERIFY(vm()->state().is(FloatingIslandState::Processing));
        pass(0ms);
        pass(20s);
        QVERIFY(panel->isVisible());
        QVERIFY(!panel->tooltip);
        QCOMPARE(vm()->savedSelection(), std::optional<QString>(QStringLiteral("make it better")));
    }

    // A plain show (the selection monitor's offer) never stops work the user asked for: a
    // rewrite under way stays, whatever the offer; the questions and the outcome of an Improve
    // stay for the selection they are about (the monitor's own read of it, late on a busy
    // machine); another selection replaces them, and an island nobody used yet is shown anew.
    void offerBesideWorkUnderWay_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("sameText");
        QTest::addColumn<bool>("kept");
        QTest::newRow("rewriting, same selection") << "processing" << true << true;
        QTest::newRow("rewriting, another selection") << "processing" << false << true;
        QTest::newRow("asking, same selection") << "context" << true << true;
        QTest::newRow("asking, another selection") << "context" << false << false;
        QTest::newRow("done, same selection") << "success" << true << true;
        QTest::newRow("done, another selection") << "success" << false << false;
        QTest::newRow("failed, same selection") << "error" << true << true;
        QTest::newRow("expanded, same selection") << "expanded" << true << false;
    }
    void offerBesideWorkUnderWay()
    {
        QFETCH(QString, state);
        QFETCH(bool, sameText);
        QFETCH(bool, kept);
        const QMap<QString, FloatingIslandState> states {
            { "processing", FloatingIslandState::processing(GenerationPhase::Generating) },
            { "context", FloatingIslandState::context() },
            { "success", FloatingIslandState::success(true, true) },
            { "error", FloatingIslandState::error("down") },
            { "expanded", FloatingIslandState::expanded() },
        };
        const QString asked = QStringLiteral("make it better");
        controller->show(asked, 5000);
        pass(0ms);
        vm()->setState(states[state]);
        pass(0ms);
        const quint64 showing = vm()->showing();

        // As read another way: the same words, other white space.
        const QString offered
            = sameText ? QStringLiteral("  make it better\n") : QStringLiteral("other words");
        controller->show(offered, 5000);
        pass(0ms);
        QVERIFY(panel->isVisible());
        if (kept) {
            QCOMPARE(describe(vm()->state()), describe(states[state]));
            QCOMPARE(vm()->savedSelection(), std::optional<QString>(asked));
            QCOMPARE(vm()->showing(), showing);
        } else {
            QCOMPARE(describe(vm()->state()), QStringLiteral("collapsed"));
            QCOMPARE(vm()->savedSelection(), std::optional<QString>(offered));
        }
    }

    // The improve shortcut's rewrite lands though the monitor's island for the same selection
    // (and an empty one, from a second press that read nothing) comes while it is generated.
    void shortcutRewriteOutlivesLateOffers()
    {
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer, "application/json", 0, false, true } });
        f->access->active = TextSource { 42, 4200, QStringLiteral("editor") };
        controller->showAndGenerate(QStringLiteral("make it better"));
        QTRY_VERIFY_WITH_TIMEOUT((pass(20ms), f->server->heldCount() == 1), StepCeilingMs);
        controller->show(QStringLiteral("make it better"), 5000);
        controller->show(QString(), 3000);
        pass(0ms);
        f->server->release();
        QTRY_VERIFY_WITH_TIMEOUT((pass(20ms), vm()->state().is(FloatingIslandState::Success)), StepCeilingMs);
        QVERIFY(vm()->state().inserted());
        QVERIFY(f->log->events.contains(QStringLiteral("paste into 42: Better.")));
    }

    // The improve shortcut's road ends with something the user sees: the rewrite in place, or,
    // where nothing could be read (the copy failed), the island saying so for as long as it
    // takes to read, not an empty island that goes by itself.
    void shortcutRoadEndsWithAnOutcome_data()
    {
        QTest::addColumn<QString>("copied"); // null: the copy gave nothing
        QTest::addColumn<QString>("shown");
        QTest::newRow("copied") << "make it better"
                                << "success";
        QTest::newRow("copy failed") << QString() << "error:Nothing could be read in this window";
    }
    void shortcutRoadEndsWithAnOutcome()
    {
        QFETCH(QString, copied);
        QFETCH(QString, shown);
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        if (!copied.isNull())
            f->access->copySelection = copied;
        FakeGlobalShortcuts shortcuts;
        ControllerIslandPresenter presenter(*controller);
        HotKeyManager hotkeys(
            { &shortcuts, f->settings.get(), f->clock.get(), f->access.get(), &presenter }, f->state.get());
        hotkeys.setupHotKeys();
        QVERIFY(shortcuts.press(HotKeyManager::defaultShortcut(HotKeyManager::ImproveText)));
        const auto ended = [this] {
            pass(20ms);
            return vm()
                && (vm()->state().is(FloatingIslandState::Success)
                    || vm()->state().is(FloatingIslandState::Error));
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(), StepCeilingMs);
        pass(3100ms);
        pass(100ms);
        QVERIFY(panel->isVisible());
        QCOMPARE(describe(vm()->state()), shown);
        QCOMPARE(f->log->events.contains(QStringLiteral("paste into 42: Better.")), !copied.isNull());
    }

    // A show during the 0.1 s fade-out is not undone by the fade's completion.
    void showDuringFadeOutSurvives()
    {
        QSignalSpy hiddenSpy(controller.get(), &FloatingIslandWindowController::islandHidden);
        controller->show(QStringLiteral("first"), 5000);
        controller->hide();
        pass(50ms);
        controller->show(QStringLiteral("second"), 5000);
        pass(100ms);
        QVERIFY(panel->isVisible());
        QCOMPARE(vm()->savedSelection(), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(hiddenSpy.size(), 0);
        QVERIFY(!panel->calls.contains(QStringLiteral("order out")));
    }

    // The model's 5 s dismissal and the views' close go through hide; a dismissal of an
    // earlier showing never hides the current one.
    void dismissalsHideTheirOwnShowing()
    {
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        controller->showAndGenerate(QStringLiteral("make it better"));
        QTRY_VERIFY_WITH_TIMEOUT((pass(20ms), vm()->state().is(FloatingIslandState::Success)), 10000);
        pass(2000ms);
        controller->show(QStringLiteral("new selection"), 5000);
        pass(3100ms); // the success' 5 s have passed
        QVERIFY(panel->isVisible());
        QCOMPARE(vm()->savedSelection(), std::optional<QString>(QStringLiteral("new selection")));

        panel->viewHide(); // a close button
        pass(100ms);
        QVERIFY(!panel->isVisible());
    }
};

QTEST_GUILESS_MAIN(TestIslandController)
#include "tst_islandcontroller.moc"
