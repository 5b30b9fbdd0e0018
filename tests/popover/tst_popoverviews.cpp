/*
 * Drives the popover's QML views end to end and checks what becomes visible. Each test builds a
 * PopoverHost, which loads MainPopoverView into a window of its own, bound to a PopoverFixture's
 * view model and a FakeOnboarding. The test then sets view-model state, scripts backend replies,
 * clicks found items or types keys, and checks the visible item tree. Items are found by
 * objectName among visible items only, so "not found" also means "hidden". initTestCase installs
 * one FakePlatform for the whole run before any host exists, so its clock and colour scheme carry
 * over from test to test. save and saveWindow write PNGs only when a screenshot directory is set
 * in the environment.
 */
#include "popoverfixture.h"

#include "../kit/fakeonboarding.h"
#include "../kit/menudriver.h"
#include "../support/qmlservices.h"
#include "core/appnotifications.h"
#include "core/auth/authservice.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"
#include "settings/skilleditormodel.h"
#include "ui/kit/qmlobjects.h"

#include <QDir>
#include <QLocale>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML plugin, so the engine can resolve its module from the qrc import
// path that PopoverHost adds.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using namespace PopoverData;
using Scheme = ColorSchemeSource::Scheme;

namespace {

// The popover's content in a 500 x 520 window of its own, on the fixture's view model.
struct PopoverHost
{
    // Declared first, so it is destroyed last: the window and the engine, whose QML holds a
    // pointer to f.vm, are torn down before the fixture.
    PopoverFixture f;
    // Handed to the QML as its onboarding property. Tests flip seen and complete on it before or
    // after load.
    FakeOnboarding onboarding;
    // Declared before window, so the window and its items are destroyed before the engine that
    // created them.
    QQmlEngine engine;
    QQuickWindow window;
    // The QML root is owned here, not by the window. The destructor body runs before any member is
    // destroyed, so root goes first.
    std::unique_ptr<QQuickItem> root;

    PopoverHost()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        onboarding.seen = true; // no tour unless a test asks for it
    }
    ~PopoverHost()
    {
        // Detaches root from the window's content item before deleting it, so the item is
        // destroyed while it is out of the scene.
        if (root)
            root->setParentItem(nullptr);
        root.reset();
    }

    // Returns false, after printing the component's errors, if the QML fails to compile or its
    // root is not a QQuickItem. Otherwise it parents the root into the window, sizes both to 500 x
    // 520, shows the window and waits until it is exposed. find, findAll, click and object all
    // read root, so load must succeed before any of them is called.
    bool load()
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Corvelle/popover/MainPopoverView.qml")));
        if (component.isError()) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        // Initial properties are set before the component completes, so the view's bindings never
        // see viewModel or onboarding as null.
        QObject *object
            = component.createWithInitialProperties({ { "viewModel", QVariant::fromValue<QObject *>(&f.vm) },
                { "onboarding", QVariant::fromValue<QObject *>(&onboarding) } });
        // qobject_cast yields null for a non-item root, which the next check turns into a false
        // return.
        root.reset(qobject_cast<QQuickItem *>(object));
        if (!root) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        root->setParentItem(window.contentItem());
        root->setSize({ 500, 520 });
        window.resize(500, 520);
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // Depth-first, pre-order walk from root that returns the first visible item with this
    // objectName, or nullptr when none matches. QQuickItem::isVisible is the effective visibility,
    // so nothing inside a hidden subtree can match. Once found is set, every remaining call
    // returns at once.
    QQuickItem *find(const QString &name) const
    {
        QQuickItem *found = nullptr;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (found)
                return;
            if (item->objectName() == name && item->isVisible()) {
                found = item;
                return;
            }
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(root.get());
        return found;
    }
    // Same walk as find, but it collects every visible match in tree order. Tests rely on that
    // order when they index results, for example chips.at(0) for the first question.
    QList<QQuickItem *> findAll(const QString &name) const
    {
        QList<QQuickItem *> out;
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->objectName() == name && item->isVisible())
                out << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(root.get());
        return out;
    }
    // Scrolls the dashboard so that `item` is inside the window.
    void reveal(QQuickItem *item) const
    {
        QTest::qWait(50); // the layouts settle first
        QQuickItem *scroll = find(QStringLiteral("dashboardScroll"));
        // The item's full rectangle in window coordinates, comparable with the window's height and
        // with 0 at the top.
        const QRectF inScene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // A 520 px window gives visibleBottom = 480. The bottom 40 px count as hidden.
        const qreal visibleBottom = window.height() - 40; // above the footer
        // Does nothing when there is no dashboard scroll (for example while signed out), or when
        // the item already lies between 0 and visibleBottom.
        if (!scroll || (inScene.top() >= 0 && inScene.bottom() <= visibleBottom))
            return;
        const qreal contentY = scroll->property("contentY").toReal();
        // Worked example with visibleBottom 480. An item whose bottom is at 600 with contentY 100
        // gives y = 100 + 600 - 480 + 8 = 228, which leaves it 8 px above the footer. An item
        // whose top is at -30 with contentY 200 gives y = 200 - 30 - 60 = 110, which puts its top
        // 60 px below the window's edge.
        const qreal y = inScene.top() < 0 ? contentY + inScene.top() - 60
                                          : contentY + inScene.bottom() - visibleBottom + 8;
        // Clamped at 0, so a scroll near the top never goes to a negative contentY.
        scroll->setProperty("contentY", qMax<qreal>(0, y));
    }
    // Clicks the centre of the item, mapped to scene coordinates. Only items in the host window
    // are scrolled into view first; the click itself always goes to the host window.
    void click(QQuickItem *item) const
    {
        if (item->window() == &window)
            reveal(item);
        // The const_cast is needed because click is const while QTest::mouseClick takes a
        // non-const window.
        QTest::mouseClick(const_cast<QQuickWindow *>(&window), Qt::LeftButton, {},
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Unlike find, this searches QObject children by name whatever their visibility. That reaches
    // non-visual objects such as the DSMenu instances.
    template <typename T> T *object(const QString &name) const { return root->findChild<T *>(name); }
};

// Sends one key click per character. toLatin1 turns characters outside Latin-1 into 0, so callers
// pass plain ASCII.
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// An unset or empty variable gives an empty path, which makes save and saveWindow return without
// grabbing anything. Otherwise the files go to a popover subfolder.
QString screenshotDir()
{
    const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/popover");
}

} // namespace

// Qt Test class: each private slot is a test, run in order. A slot ending in _data supplies the
// rows for the test of the same name.
class TestPopoverViews : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // Built in initTestCase after Platform::install. voiceNoteGoesWhenThePromptIsEdited uses its
    // recordings to stop what the mic button started.
    std::unique_ptr<QmlServices> m_services;
    // References into the single FakePlatform. A scheme set or a clock advance in one test stays
    // in effect for the later ones.
    FakeClock &m_platformClock = m_fakePlatform.clock;
    FakeColorSchemeSource &m_scheme = m_fakePlatform.colorScheme;

    // Saves the host's window, with the open `menu` drawn where it opened.
    void save(PopoverHost &host, const QString &name, DSMenu *menu = nullptr)
    {
        const QString dir = screenshotDir();
        if (dir.isEmpty())
            return;
        QTest::qWait(250); // fades and the loader's frames
        QImage image = host.window.grabWindow();
        if (menu && menu->window()) {
            const QPoint at = menu->window()->position() - host.window.position();
            const QImage pic = menu->window()->grabWindow();
            // The canvas grows to hold the menu plus an 8 px margin. Example: host 500 x 520, menu
            // at (300, 400) sized 250 x 200. The needed size is 550 x 600 plus 8 x 8, which is 558
            // x 608. expandedTo keeps the larger width and height, so the canvas is 558 x 608.
            QImage canvas(
                image.size().expandedTo(QSize(at.x() + pic.width(), at.y() + pic.height()) + QSize(8, 8)),
                QImage::Format_ARGB32_Premultiplied);
            // The area outside the host window is filled with a shade that matches the current
            // scheme, so the menu's overhang does not sit on transparent pixels.
            canvas.fill(m_scheme.scheme() == Scheme::PreferDark ? QColor(40, 40, 44) : QColor(200, 204, 210));
            QPainter p(&canvas);
            p.drawImage(0, 0, image);
            // Only what the window's shape lets through.
            p.setClipRegion(menu->window()->mask().translated(at));
            p.drawImage(at, pic);
            p.end();
            image = canvas;
        }
        QDir().mkpath(dir);
        // QVERIFY inside a helper returns only from the helper. The calling test is marked failed
        // but keeps running.
        QVERIFY(image.save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }
    // For windows other than the host's (skill editor, expanded input and output), saved as
    // grabbed with no compositing and a shorter settle wait.
    void saveWindow(QQuickWindow *window, const QString &name)
    {
        const QString dir = screenshotDir();
        if (dir.isEmpty())
            return;
        QTest::qWait(150);
        QDir().mkpath(dir);
        QVERIFY(window->grabWindow().save(QDir(dir).filePath(name + QStringLiteral(".png"))));
    }

private slots:
    void initTestCase()
    {
        // Pins the default locale to US English, so formatted texts such as the "0 / 10,000"
        // counter match.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // the texts below
        // The platform is installed before QmlServices is constructed and before any host loads
        // QML that uses it.
        Platform::install(m_fakePlatform.ports());
        m_services = std::make_unique<QmlServices>(m_fakePlatform.ports());
    }
    // The last host's logo texture is freed only by another frame (see releaseSceneGraphTextures).
    void cleanupTestCase() { releaseSceneGraphTextures(); }

    // Runs screens twice: once with the light scheme and once with the dark one.
    void screens_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    // Every screen and state, rendered for a look.
    void screens()
    {
        QFETCH(bool, dark);
        m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight);
        const QString s = dark ? "-dark" : "-light";
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(host.find("signedOutContent"));
        save(host, "signed-out" + s);

        // The signed-in user has general instructions, which the skills menu shows later on.
        QVERIFY(f.signInLoaded(user(QStringLiteral("Be brief"))));
        QTRY_VERIFY(host.find("dashboard"));
        save(host, "dashboard-empty" + s);

        f.vm.setInputText(QStringLiteral("Write a haiku about the sea, with a twist at the end. 🌊"));
        QVERIFY(host.find("counterRow"));
        save(host, "prompt-typed" + s);

        // 10,001 characters, one past the 10,000 limit that the expanded counter shows, so the
        // warning and the too-long line appear.
        f.vm.setInputText(QString(10001, 'x'));
        QVERIFY(host.find("tooLongLine") && host.find("counterWarning"));
        save(host, "prompt-too-long" + s);

        // Analysing, questions with a select editor open and one answer, then a free-text one.
        f.vm.setInputText(QStringLiteral("Review my code for thread safety"));
        // The reply is held (the third field is true) until release is called. That keeps the
        // analysing row on screen long enough to be saved.
        f.backend.script("POST", analyzePath, { ScriptedReply { 200, analysisAnswer, true } });
        f.vm.improvePrompt();
        QTRY_VERIFY(host.find("analyzingRow"));
        save(host, "analyzing" + s);
        QTRY_COMPARE(f.backend.heldCount(), 1); // the request has arrived: release it
        f.backend.release();
        QTRY_VERIFY(host.find("contextForm"));
        // Answers the language question first, then opens its editor, so the shot shows a selected
        // option inside an open select editor.
        f.vm.contextCategories()->chooseOption("lang", "Go");
        f.vm.contextCategories()->toggle("lang");
        QTRY_VERIFY(host.find("categoryEditor"));
        host.reveal(host.find("generateButton"));
        save(host, "questions-select" + s);
        // Toggling a second question moves the single open editor to the free-text one.
        f.vm.contextCategories()->toggle("goal");
        QTRY_VERIFY(host.find("freeTextField"));
        host.reveal(host.find("generateButton"));
        save(host, "questions-text" + s);

        f.backend.script("POST", generatePath,
            { ScriptedReply { 200,
                promptAnswer(
                    "You are a senior reviewer. Review the Go code below for thread safety: data races, "
                    "lock ordering, goroutine leaks. List each finding with the line, the risk and a fix."),
                true } });
        f.vm.generateWithContext();
        QTRY_VERIFY(f.vm.isLoading());
        save(host, "generating" + s);
        QTRY_COMPARE(f.backend.heldCount(), 1); // the request has arrived: release it
        f.backend.release();
        QTRY_VERIFY(host.find("outputSection"));
        save(host, "result" + s);

        // With context suggestions off, improvePrompt goes straight to the generate request, which
        // fails here while the earlier result is still shown.
        f.backend.answer("POST", generatePath, 502, R"({"detail":"The model is busy"})");
        f.state.setContextSuggestionsEnabled(false);
        f.vm.improvePrompt();
        QTRY_VERIFY(host.find("errorRow"));
        host.reveal(host.find("errorRow"));
        save(host, "result-and-error" + s);
        // Scrolls back to the top and turns suggestions on again, so the pickers used by the menu
        // shots start from the same layout.
        host.find("dashboardScroll")->setProperty("contentY", 0);
        f.state.setContextSuggestionsEnabled(true);

        // Menus: skills grouped with instructions; models grouped with a submenu open.
        f.vm.setSelectedSkill("coder");
        // The menus are not visual items in the tree, so they are reached through object, not
        // find.
        auto *skillMenu = host.object<DSMenu>("skillMenu");
        skillMenu->popup(host.find("skillPicker"));
        QVERIFY(QTest::qWaitForWindowExposed(skillMenu->window()));
        save(host, "menu-skills" + s, skillMenu);
        skillMenu->close();
        auto *modelMenu = host.object<DSMenu>("modelMenu");
        f.state.setSelectedTargetModel("opus");
        modelMenu->popup(host.find("modelPicker"));
        QVERIFY(QTest::qWaitForWindowExposed(modelMenu->window()));
        // Hovers a group entry so that its submenu is open in the saved shot.
        QVERIFY(MenuDriver::hover(modelMenu, "Anthropic"));
        save(host, "menu-models-grouped" + s, modelMenu);
        modelMenu->close();

        // The skill editor's window, the history tab.
        f.vm.skillEditor()->startNew();
        // The editor window is created asynchronously after startNew, so the test waits for the
        // root's skillEditorWindow property to be set.
        QTRY_VERIFY(host.root->property("skillEditorWindow").value<QQuickWindow *>());
        auto *editorWindow = host.root->property("skillEditorWindow").value<QQuickWindow *>();
        QVERIFY(QTest::qWaitForWindowExposed(editorWindow));
        saveWindow(editorWindow, "skill-editor-create" + s);
        f.vm.skillEditor()->dismiss();
        // dismiss clears the property at once; no wait is needed.
        QVERIFY(!host.root->property("skillEditorWindow").value<QQuickWindow *>());
        host.click(host.find("historyTab"));
        QTRY_VERIFY(host.find("historyView"));
        save(host, "history-tab" + s);
        host.click(host.find("dashboardTab"));

        // The expanded windows.
        QMetaObject::invokeMethod(host.root.get(), "openExpandedInput");
        QMetaObject::invokeMethod(host.root.get(), "openExpandedOutput");
        const QVariantList windows = host.root->property("openWindows").toList();
        QCOMPARE(windows.size(), 2);
        auto *input = qobject_cast<QQuickWindow *>(windows.at(0).value<QObject *>());
        auto *output = qobject_cast<QQuickWindow *>(windows.at(1).value<QObject *>());
        QVERIFY(QTest::qWaitForWindowExposed(input) && QTest::qWaitForWindowExposed(output));
        // Default size 700 x 500 with a 400 x 300 minimum.
        QCOMPARE(input->size(), QSize(700, 500));
        QCOMPARE(input->minimumSize(), QSize(400, 300));
        saveWindow(input, "expanded-input" + s);
        saveWindow(output, "expanded-output" + s);
        input->close();
        output->close();

        // A user without instructions, and flat models (no groups).
        f.signIn(user());
        QTRY_VERIFY(!f.vm.hasGeneralInstructions());
        skillMenu->popup(host.find("skillPicker"));
        QVERIFY(QTest::qWaitForWindowExposed(skillMenu->window()));
        QVERIFY(!MenuDriver::lines(skillMenu).contains("General instructions"));
        save(host, "menu-skills-no-instructions" + s, skillMenu);
        skillMenu->close();
        {
            // A separate host in its own scope. Its models reply, scripted before load and
            // sign-in, has no groups, so modelGroups stays empty. The host is destroyed at the
            // closing brace.
            PopoverHost flat;
            flat.f.backend.answer("GET", modelsPath, 200, flatModelsAnswer);
            QVERIFY(flat.load());
            QVERIFY(flat.f.signInLoaded());
            QCOMPARE(flat.f.vm.modelGroups()->rowCount(), 0);
            auto *menu = flat.object<DSMenu>("modelMenu");
            menu->popup(flat.find("modelPicker"));
            QVERIFY(QTest::qWaitForWindowExposed(menu->window()));
            save(flat, "menu-models-flat" + s, menu);
            menu->close();
        }

        // The first-run tour over the dashboard.
        host.onboarding.seen = false;
        f.state.clearUserData(true);
        QTRY_VERIFY(host.find("signedOutContent"));
        PopoverHost tour;
        tour.onboarding.seen = false;
        QVERIFY(tour.load());
        QVERIFY(tour.f.signInLoaded());
        QTRY_VERIFY(tour.find("coachMarks"));
        // The card's delay runs on the fake platform clock, so it appears only after this advance,
        // not with wall time.
        m_platformClock.advance(2s);
        QTRY_VERIFY(tour.find("card"));
        save(tour, "coach-marks" + s);
    }

    // A new user signs in during onboarding, so the popover's dashboard is up before onboarding
    // ends: the tour still comes, when onboarding ends or on the popover's next showing.
    // In a Wayland session: the shell's notice across the top until closed, and a footer that
    // says where sway binds the improve command, each whole inside the popover.
    void waylandNoticeAndBindingFooter()
    {
        const QString notice = QStringLiteral(
            "Wayland session: where an app does not let Corvelle type, the rewrite waits for Copy.");
        // Saves the desktop variable so the guard can put it back. The guard also dismisses the
        // notice, even if a QVERIFY returns early.
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("XDG_CURRENT_DESKTOP", "sway");
        AppNotifications::instance()->setNotice(notice);
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_CURRENT_DESKTOP", desktop);
            AppNotifications::instance()->dismissNotice();
        });
        // Sets the notice on each round, because closing it at the end of the previous round
        // dismissed it.
        for (bool dark : { false, true }) {
            m_scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight);
            AppNotifications::instance()->setNotice(notice);
            PopoverHost host;
            // Tells the fixture's shortcuts that they reach XWayland only. Together with the sway
            // desktop, this gives the footer the binding line compared below.
            host.f.shortcuts.reachXWaylandOnly(true);
            QVERIFY(host.load());
            QVERIFY(host.f.signInLoaded(user(QString())));
            QTRY_VERIFY(host.find("dashboard"));
            QQuickItem *line = host.find("noticeText");
            QVERIFY(line);
            QQuickItem *footer = host.find("footer");
            QCOMPARE(footer->property("text").toString(),
                QStringLiteral("In sway's config: bindsym $mod+Shift+i exec corvelle --improve-selection"));
            // Lets the layouts settle before the geometry is measured.
            QTest::qWait(100);
            // Maps a rectangle of the given width rather than the item's width. Passing
            // contentWidth checks the text actually drawn, and passing 1 checks only the vertical
            // placement.
            const auto scene = [](QQuickItem *item, qreal width) {
                return item->mapRectToScene(QRectF(0, 0, width, item->height()));
            };
            const QRectF inside(0, 0, 500, 520);
            QVERIFY(inside.contains(scene(line, line->property("contentWidth").toReal())));
            QVERIFY(inside.contains(scene(footer, footer->property("contentWidth").toReal())));
            // Above the dashboard, which it pushes down.
            QVERIFY(scene(line, 1).top() > 0);
            QVERIFY(scene(line, 1).bottom() <= scene(host.find("dashboard"), 1).top());
            save(host, QStringLiteral("wayland-notice") + (dark ? "-dark" : "-light"));
            host.click(host.find("noticeClose"));
            QTRY_VERIFY(!host.find("noticeText"));
        }
    }

    void tourComesAfterOnboardingEnds_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("onboarding ends") << true;
        QTest::newRow("popover shown again") << false;
    }
    // With onboarding incomplete, the coach marks load but the card stays hidden even after the 2
    // s delay. It appears only after a hide and show with onboarding complete, whether or not the
    // change was announced.
    void tourComesAfterOnboardingEnds()
    {
        QFETCH(bool, announced);
        PopoverHost host;
        host.onboarding.seen = false;
        host.onboarding.complete = false;
        QVERIFY(host.load());
        QVERIFY(host.f.signInLoaded());
        QTRY_VERIFY(host.find("coachMarks"));
        m_platformClock.advance(2s);
        // Flushes queued events so that a card posted by the clock advance would already be
        // visible to the check below.
        QCoreApplication::processEvents();
        QVERIFY(!host.find("card"));

        // Hiding and showing the window stands for the popover's next showing.
        host.window.hide();
        if (announced) {
            // setProperty goes through the property system, so a change notification can announce
            // the end of onboarding. The other row only changes the value that will be read.
            host.onboarding.setProperty("isOnboardingComplete", true);
        } else {
            host.onboarding.complete = true; // read, not announced
        }
        host.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        m_platformClock.advance(2s);
        QTRY_VERIFY(host.find("card"));
    }

    // A question opened low in the dashboard scrolls into view whole: its editor (options or a
    // field), not below the window's edge.
    void openedQuestionScrollsIntoView_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("control"); // what the editor shows for it
        QTest::newRow("options") << QStringLiteral("lang") << QStringLiteral("option");
        QTest::newRow("free text") << QStringLiteral("goal") << QStringLiteral("freeTextField");
    }
    // The questions are pushed to the bottom of the dashboard. The test then checks that opening
    // one scrolls its whole editor into the scroll's viewport.
    void openedQuestionScrollsIntoView()
    {
        QFETCH(QString, question);
        QFETCH(QString, control);
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, 200, analysisAnswer);
        // A prompt of many lines puts the questions at the bottom of the window.
        f.vm.setInputText(QStringList(12, QStringLiteral("Review my code for thread safety.")).join('\n'));
        f.vm.improvePrompt();
        QTRY_VERIFY(host.find("contextForm"));
        QQuickItem *scroll = host.find("dashboardScroll");
        QVERIFY(scroll);
        // Recomputed on each call, since the scroll's scene rectangle is compared several times
        // while the dashboard moves.
        const auto viewport
            = [&] { return scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height())); };
        QTRY_VERIFY(host.find("chips"));
        // The chips in view, the space below them not: as the user sees the questions arrive.
        QQuickItem *chips = host.find("chips");
        host.reveal(chips);
        const QRectF chipsRect = chips->mapRectToScene(QRectF(0, 0, chips->width(), chips->height()));
        QVERIFY(viewport().contains(chipsRect));
        // The chips end within 120 px of the viewport's bottom, so an editor opened under them
        // starts out of view and must be scrolled to.
        QVERIFY(chipsRect.bottom() > viewport().bottom() - 120);

        f.vm.contextCategories()->toggle(question);
        QTRY_VERIFY(host.find("categoryEditor") && host.find(control));
        QQuickItem *editor = host.find("categoryEditor");
        // Retried because the scroll may still be moving. The message gives the editor's and the
        // viewport's vertical spans when the check fails.
        QTRY_VERIFY2(
            viewport().contains(editor->mapRectToScene(QRectF(0, 0, editor->width(), editor->height()))),
            qPrintable(QStringLiteral("editor at %1..%2, the dashboard shows %3..%4")
                           .arg(editor->mapToScene(QPointF(0, 0)).y())
                           .arg(editor->mapToScene(QPointF(0, editor->height())).y())
                           .arg(viewport().top())
                           .arg(viewport().bottom())));
        // The data tag's spaces become hyphens in the file name, for example
        // question-opened-free-text.
        save(host,
            QStringLiteral("question-opened-")
                + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    }

    // The question form driven by clicks: one editor at a time, options close it, an emptied
    // answer is removed, and Generate sends what was answered.
    void questionFormFlow()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, 200, analysisAnswer);
        f.backend.answer("POST", generatePath, 200, promptAnswer("Improved"));
        f.vm.setInputText("p");
        host.click(host.find("improveButton"));
        QTRY_VERIFY(host.find("contextForm"));
        // Read once. The chips stay the same items for the rest of the test, so the later clicks
        // reuse this list.
        QList<QQuickItem *> chips = host.findAll("chip");
        QCOMPARE(chips.size(), 3);
        QVERIFY(!host.find("filledCounter"));

        host.click(chips.at(0));
        QTRY_COMPARE(host.findAll("categoryEditor").size(), 1);
        // A second chip moves the single editor rather than opening another one, so the editor
        // count stays at 1.
        host.click(chips.at(1)); // switches
        QTRY_COMPARE(f.vm.contextCategories()->selectedId(), QStringLiteral("goal"));
        QCOMPARE(host.findAll("categoryEditor").size(), 1);
        QVERIFY(host.find("freeTextField"));

        // Typing answers at once; deleting it all removes the key.
        auto *field = host.find("freeTextField");
        host.click(field);
        typeText(&host.window, "fast");
        QTRY_COMPARE(f.vm.contextCategories()->answer("goal"), QStringLiteral("fast"));
        QTRY_VERIFY(host.find("filledCounter"));
        QCOMPARE(host.find("filledCounter")->property("text").toString(), QStringLiteral("1/3 filled"));
        // Four backspaces delete "fast" entirely. An emptied answer removes its key from answers,
        // and the filled counter disappears.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(&host.window, Qt::Key_Backspace);
        QTRY_VERIFY(!f.vm.contextCategories()->answers().contains("goal"));
        QTRY_VERIFY(!host.find("filledCounter"));

        // An option stores itself and closes the editor.
        host.click(chips.at(0));
        QTRY_VERIFY(host.find("option"));
        // The second option is the one stored as "Go". Choosing it closes the editor and marks
        // exactly one chip as answered.
        host.click(host.findAll("option").at(1));
        QTRY_VERIFY(!host.find("categoryEditor"));
        QCOMPARE(f.vm.contextCategories()->answer("lang"), QStringLiteral("Go"));
        QVERIFY(host.findAll("chipCheck").size() == 1);

        host.click(host.find("generateButton"));
        QTRY_COMPARE(f.vm.outputText(), QStringLiteral("Improved"));
        // Only the answered question goes into context_values; the emptied free-text answer sends
        // nothing.
        QCOMPARE(
            f.lastBody(generatePath).value("context_values").toObject(), (QJsonObject { { "lang", "Go" } }));
        QVERIFY(!host.find("contextForm"));
        QVERIFY(host.find("outputSection"));

        host.click(host.find("copyButton"));
        QCOMPARE(f.clipboard.text(), QStringLiteral("Improved"));
    }

    // With suggestions off, the improve button sends the generate request directly. Its 429 reply
    // shows a non-empty error line and no output section.
    void generationFailureShowsTheMessage()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.state.setContextSuggestionsEnabled(false);
        f.backend.answer("POST", generatePath, 429, R"({"detail":"Too many requests"})");
        f.vm.setInputText("p");
        host.click(host.find("improveButton"));
        QTRY_VERIFY(host.find("errorRow"));
        QVERIFY(!host.find("errorText")->property("text").toString().isEmpty());
        QVERIFY(!host.find("outputSection"));
    }

    // The popover says what holds the keychain up, signed out (the stored session is being read)
    // or in (a refresh writes it): waiting to be unlocked, until it is; or refusing to keep the
    // sign-in (no keyring, and none could be made), until a write is kept again.
    void keychainTroubleIsSaid_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("locked, signed out") << true << false;
        QTest::newRow("locked, signed in") << true << true;
        QTest::newRow("sign-in not kept, signed out") << false << false;
        QTest::newRow("sign-in not kept, signed in") << false << true;
    }
    // A read from a locked keychain stays pending, and the notice shows until unlock lets it
    // finish. A write refused while the keychain is unavailable shows its notice until a later
    // write succeeds.
    void keychainTroubleIsSaid()
    {
        QFETCH(bool, locked);
        QFETCH(bool, signedIn);
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        // When signed in, the notice uses a different objectName, chosen below.
        if (signedIn)
            QVERIFY(f.signInLoaded());
        const QString line
            = signedIn ? QStringLiteral("keychainNoticeSignedIn") : QStringLiteral("keychainNotice");
        MemorySecureStorage &keychain = host.f.keychain;
        QVERIFY(!host.find(line));
        if (locked) {
            keychain.lock();
            bool read = false;
            // The lambda returns a QCoro task, which starts running when called and suspends at
            // the read. The task object is discarded. The final QTRY_VERIFY(read) waits for the
            // coroutine to finish while the locals it captures by reference still exist.
            const auto reading = [&]() -> QCoro::Task<> {
                co_await keychain.read(QStringLiteral("corvelle"), QStringLiteral("session"));
                read = true;
            };
            reading();
            QTRY_VERIFY(host.find(line));
            QVERIFY(
                host.find(line)->property("text").toString().contains(QStringLiteral("keychain is locked")));
            // Still false, because the read is held until unlock.
            QVERIFY(!read);
            keychain.unlock();
            QTRY_VERIFY(read);
        } else {
            // The error is caught inside the coroutine, so the discarded task ends normally when
            // the write is refused.
            const auto writing = [&]() -> QCoro::Task<> {
                try {
                    co_await keychain.write(QStringLiteral("corvelle"), QStringLiteral("session"), "s");
                } catch (const SecureStorageError &) {
                }
            };
            // Makes the next write fail. The second write, with the keychain available again,
            // clears the notice.
            keychain.available = false;
            writing();
            QTRY_VERIFY(host.find(line));
            QVERIFY(host.find(line)->property("text").toString().contains(
                QStringLiteral("could not be saved in the keychain")));
            keychain.available = true;
            writing();
        }
        QTRY_VERIFY(!host.find(line));
    }

    // A desktop with no keychain at all is said as such, not as a locked one, signed out (the
    // start's read found none) or in (the sign-in could not be kept); a keychain found later
    // takes it away.
    void missingKeychainIsSaid_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }
    // A read with the keychain marked missing throws. The notice must then read exactly
    // AuthService::NoKeychainNotice, and a later successful read removes it.
    void missingKeychainIsSaid()
    {
        QFETCH(bool, signedIn);
        PopoverHost host;
        QVERIFY(host.load());
        if (signedIn)
            QVERIFY(host.f.signInLoaded());
        const QString line
            = signedIn ? QStringLiteral("keychainNoticeSignedIn") : QStringLiteral("keychainNotice");
        MemorySecureStorage &keychain = host.f.keychain;
        const auto reading = [&]() -> QCoro::Task<> {
            try {
                co_await keychain.read(QStringLiteral("corvelle"), QStringLiteral("session"));
            } catch (const SecureStorageError &) {
            }
        };
        QVERIFY(!host.find(line));
        keychain.missing = true;
        reading();
        QTRY_VERIFY(host.find(line));
        const QString said = host.find(line)->property("text").toString();
        QCOMPARE(said, AuthService::NoKeychainNotice);
        keychain.missing = false;
        reading();
        QTRY_VERIFY(!host.find(line));
    }

    // The expanded input window edits the popover's prompt; Done closes it and asks for the
    // popover again 0.1 s later; closing by the title bar does not.
    void expandedInputWindow()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        host.click(host.find("expandInputButton"));
        QTRY_COMPARE(host.root->property("openWindows").toList().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(
            host.root->property("openWindows").toList().at(0).value<QObject *>());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Centred on the popover's screen (placed before the frame is known: within its width).
        const QRect available = host.window.screen()->availableGeometry();
        QCOMPARE(window->screen(), host.window.screen());
        // The window is placed before its frame size is known, so its centre may be off by up to a
        // frame margin. Example: margins of 1 left and 30 top give a slack of 31 px.
        const int slack = qMax(window->frameMargins().left(), window->frameMargins().top()) + 1;
        QVERIFY(qAbs(window->frameGeometry().center().x() - available.center().x()) <= slack);
        QVERIFY(qAbs(window->frameGeometry().center().y() - available.center().y()) <= slack);
        auto *counter = window->findChild<QQuickItem *>("expandedCounter");
        QCOMPARE(counter->property("text").toString(), QStringLiteral("0 / 10,000"));
        auto *editor = window->findChild<QQuickItem *>("textEdit");
        editor->forceActiveFocus();
        // The expanded editor and the view model are bound both ways: typing updates inputText,
        // and setInputText updates the editor at once.
        typeText(window, "hello");
        QTRY_COMPARE(f.vm.inputText(), QStringLiteral("hello"));
        f.vm.setInputText("from the popover");
        QCOMPARE(editor->property("text").toString(), QStringLiteral("from the popover"));

        QSignalSpy reopen(AppNotifications::instance(), &AppNotifications::reopenPopover);
        auto *done = window->findChild<QQuickItem *>("doneButton");
        QTest::mouseClick(window, Qt::LeftButton, {},
            done->mapToScene({ done->width() / 2, done->height() / 2 }).toPoint());
        // Done closes the window at once, but reopenPopover is only requested after 100 ms on the
        // fixture clock, so the count is still 0 here.
        QTRY_COMPARE(host.root->property("openWindows").toList().size(), 0);
        QCOMPARE(reopen.count(), 0);
        f.clock.advance(100ms);
        QCOMPARE(reopen.count(), 1);

        host.click(host.find("expandInputButton"));
        QTRY_COMPARE(host.root->property("openWindows").toList().size(), 1);
        window = qobject_cast<QQuickWindow *>(
            host.root->property("openWindows").toList().at(0).value<QObject *>());
        // Closing from the title bar emits no reopen, even after a full second.
        window->close();
        QTRY_COMPARE(host.root->property("openWindows").toList().size(), 0);
        f.clock.advance(1s);
        QCOMPARE(reopen.count(), 1);
    }

    // A click anywhere in the prompt box, also below a short text, focuses the editor and
    // puts the cursor on the nearest line: in the popover and in the expanded window.
    void promptTakesClicksBelowItsText()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.vm.setInputText(QStringLiteral("one line"));
        QQuickItem *box = host.find("inputBox");
        auto *editor = host.find("inputEditor")->findChild<QQuickItem *>("textEdit");
        host.reveal(box);
        editor->setProperty("cursorPosition", 0);
        host.root->forceActiveFocus();
        QVERIFY(!editor->hasActiveFocus());
        // Low in the box, left of the microphone.
        QTest::mouseClick(
            &host.window, Qt::LeftButton, {}, box->mapToScene({ 40, box->height() - 30 }).toPoint());
        QTRY_VERIFY(editor->hasActiveFocus());
        QCOMPARE(editor->property("cursorPosition").toInt(), 8);

        host.click(host.find("expandInputButton"));
        QTRY_COMPARE(host.root->property("openWindows").toList().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(
            host.root->property("openWindows").toList().at(0).value<QObject *>());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *expanded = window->findChild<QQuickItem *>("textEdit");
        expanded->setProperty("cursorPosition", 0);
        window->contentItem()->forceActiveFocus();
        QVERIFY(!expanded->hasActiveFocus());
        // The middle of the window, 100 px above its bottom, is also below the short text.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 2, window->height() - 100));
        QTRY_VERIFY(expanded->hasActiveFocus());
        QCOMPARE(expanded->property("cursorPosition").toInt(), 8);
        typeText(window, "!");
        QTRY_COMPARE(f.vm.inputText(), QStringLiteral("one line!"));
        window->close();
        QTRY_COMPARE(host.root->property("openWindows").toList().size(), 0);
    }

    // A system skill opens in View mode in a window of its own over the popover, with its
    // controls inside the window (in the popover's sheet Cancel, Close and the counter were cut
    // off); Close and the title bar's close both end it.
    void skillEditorWindowShowsAllOfASystemSkill()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.backend.answer("GET", skillsPath + "/coder", 200, skillAnswer("coder", "system"));
        f.vm.setSelectedSkill("coder");
        for (int round = 0; round < 2; ++round) {
            f.vm.loadSkillForEditing();
            QTRY_VERIFY(host.root->property("skillEditorWindow").value<QQuickWindow *>());
            auto *window = host.root->property("skillEditorWindow").value<QQuickWindow *>();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->transientParent(), &host.window);
            QCOMPARE(window->title(), QStringLiteral("View Skill"));
            QTest::qWait(50); // the layouts settle
            const QImage shot = window->grabWindow();
            // The grab in device pixels, divided by the device pixel ratio, must equal the
            // window's logical size.
            QCOMPARE(shot.size() / shot.devicePixelRatio(), window->size());
            if (round == 0)
                saveWindow(window, "skill-editor-view");
            const QRectF inside(QPointF(0, 0), window->size());
            // A local version of find, because host.find searches only the popover's root and this
            // window has its own tree.
            const auto find = [&](const char *name) {
                QQuickItem *found = nullptr;
                const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                    if (!found && item->objectName() == QLatin1String(name) && item->isVisible())
                        found = item;
                    for (QQuickItem *child : item->childItems())
                        walk(child);
                };
                walk(window->contentItem());
                return found;
            };
            for (const char *name : { "cancelButton", "closeButton", "duplicateButton", "contentCounter",
                     "readOnlyNote", "editorTitle" }) {
                QQuickItem *item = find(name);
                QVERIFY2(item, name);
                const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                // Each control must have non-zero width and lie wholly within the window's
                // rectangle; the message gives its position and size.
                QVERIFY2(r.width() > 0 && inside.contains(r),
                    qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                   .arg(name)
                                   .arg(r.x())
                                   .arg(r.y())
                                   .arg(r.width())
                                   .arg(r.height())));
            }
            // The note wraps beside Cancel instead of running under it.
            const QQuickItem *note = find("readOnlyNote");
            const QQuickItem *cancel = find("cancelButton");
            // The note's right edge must not pass Cancel's left edge.
            QCOMPARE_LE(note->mapToScene({ note->width(), 0 }).x(), cancel->mapToScene({ 0, 0 }).x());

            if (round == 0) {
                QQuickItem *close = find("closeButton");
                QTest::mouseClick(window, Qt::LeftButton, {},
                    close->mapToScene({ close->width() / 2, close->height() / 2 }).toPoint());
            } else {
                window->close(); // the title bar's close
            }
            QTRY_VERIFY(!f.vm.skillEditor()->isOpen());
            QVERIFY(!host.root->property("skillEditorWindow").value<QQuickWindow *>());
        }
    }

    // The editor window's Create goes through the popover's skill editor: a refusal comes back
    // into the window with everything typed kept, a success closes it and selects the skill.
    void skillEditorWindowSavesThroughThePopover()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.vm.skillEditor()->startNew();
        QTRY_VERIFY(host.root->property("skillEditorWindow").value<QQuickWindow *>());
        auto *window = host.root->property("skillEditorWindow").value<QQuickWindow *>();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The form model is reached through the window's editor property and then that object's
        // editor property.
        auto *form
            = window->property("editor").value<QObject *>()->property("editor").value<SkillEditorModel *>();
        QVERIFY(form);
        form->setName(QStringLiteral("Fresh"));
        form->setDescription(QStringLiteral("Does things"));
        // Searches the window's tree for a visible save button and clicks its centre. Returns
        // false when no such button is found.
        const auto clickSave = [window] {
            QQuickItem *save = nullptr;
            const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                if (!save && item->objectName() == QLatin1String("saveButton") && item->isVisible())
                    save = item;
                for (QQuickItem *child : item->childItems())
                    walk(child);
            };
            walk(window->contentItem());
            if (save)
                QTest::mouseClick(window, Qt::LeftButton, {},
                    save->mapToScene({ save->width() / 2, save->height() / 2 }).toPoint());
            return save != nullptr;
        };

        f.backend.answer("POST", skillsPath, 400, R"({"detail":"Slug taken"})");
        QVERIFY(clickSave());
        // The create request runs asynchronously, so the test waits up to 10 s for the form to
        // stop being busy.
        QTRY_VERIFY_WITH_TIMEOUT(!form->isBusy(), 10000);
        QVERIFY(form->errorMessage().startsWith(QStringLiteral("Failed to create skill: ")));
        QCOMPARE(form->name(), QStringLiteral("Fresh"));
        QCOMPARE(host.root->property("skillEditorWindow").value<QQuickWindow *>(), window);
        QVERIFY(f.vm.errorMessage().isEmpty()); // said once, in the window

        f.backend.answer("POST", skillsPath, 200, skillAnswer("fresh", "ann"));
        QVERIFY(clickSave());
        QTRY_VERIFY_WITH_TIMEOUT(!host.root->property("skillEditorWindow").value<QQuickWindow *>(), 10000);
        QVERIFY(!f.vm.skillEditor()->isOpen());
        QCOMPARE(f.vm.selectedSkill(), QStringLiteral("fresh"));
        // The request body carries the slug that the success reply's skill is then selected by.
        QCOMPARE(f.lastBody(skillsPath).value("slug"), QJsonValue(QStringLiteral("fresh")));
    }

    void transcriptReplacesTheInput()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        f.vm.setInputText("typed");
        QQuickItem *voice = host.find("voiceInput");
        QVERIFY(voice);
        // Invokes the voice item's transcribed member directly. The text replaces "typed" instead
        // of being appended to it, and both the view model and the editor show it without waiting.
        QMetaObject::invokeMethod(voice, "transcribed", Q_ARG(QString, QStringLiteral("dictated")));
        QCOMPARE(f.vm.inputText(), QStringLiteral("dictated"));
        QCOMPARE(host.find("inputEditor")->findChild<QQuickItem *>("textEdit")->property("text").toString(),
            QStringLiteral("dictated"));
    }

    // A voice note over the prompt box goes at the user's next action: typing in the prompt.
    void voiceNoteGoesWhenThePromptIsEdited()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded());
        // Mic permission granted and a NoEncoder failure on the next recording make the mic button
        // show a voice message. Both fakes are put back straight after, because the platform is
        // shared with later tests.
        m_fakePlatform.permissions.microphone = true;
        m_fakePlatform.audioRecorder.nextFailure = AudioRecorder::Failure::NoEncoder;
        host.click(host.find("micButton"));
        QTRY_VERIFY(host.find("voiceMessage"));
        m_fakePlatform.audioRecorder.nextFailure = AudioRecorder::Failure::None;
        m_fakePlatform.permissions.microphone = false;

        auto *editor = host.find("inputEditor")->findChild<QQuickItem *>("textEdit");
        editor->forceActiveFocus();
        typeText(&host.window, "a");
        QTRY_COMPARE(f.vm.inputText(), QStringLiteral("a"));
        QVERIFY(!host.find("voiceMessage"));
        // Cancels the recording the mic click started, so later tests begin with the recordings
        // idle.
        m_services->recordings.cancelRecording();
    }

    // The menus are chosen from with the pointer and with the keys.
    void pickersChooseThroughTheMenus()
    {
        PopoverHost host;
        auto &f = host.f;
        QVERIFY(host.load());
        QVERIFY(f.signInLoaded(user(QStringLiteral("Be brief"))));
        auto *skillMenu = host.object<DSMenu>("skillMenu");
        host.click(host.find("skillPicker"));
        QTRY_VERIFY(skillMenu->isOpened());
        // The menu's entries in MenuDriver's line notation, with separators and group headings
        // included.
        QCOMPARE(MenuDriver::lines(skillMenu),
            (QStringList { "*Auto-detect", "*General instructions", "--", "My Skills#", "My Writer",
                "System Skills#", "Coder", "Reviewer", "--", "Add New Skill", "Add general instruction" }));
        // Choosing an entry selects the skill, closes the menu and retitles the picker.
        QVERIFY(MenuDriver::choose(skillMenu, { "Reviewer" }));
        QTRY_COMPARE(f.vm.selectedSkill(), QStringLiteral("reviewer"));
        QVERIFY(!skillMenu->isOpened());
        QCOMPARE(host.find("skillPicker")->property("title").toString(), QStringLiteral("Reviewer"));

        auto *modelMenu = host.object<DSMenu>("modelMenu");
        host.click(host.find("modelPicker"));
        QTRY_VERIFY(modelMenu->isOpened());
        // Down to "Anthropic", Right into its submenu, Down to the second entry, Return.
        for (int key : { Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Return })
            QTest::keyClick(&host.window, Qt::Key(key));
        QTRY_COMPARE(f.state.selectedTargetModel(), QStringLiteral("opus"));
        QVERIFY(!modelMenu->isOpened());

        host.click(host.find("modelPicker"));
        QTRY_VERIFY(modelMenu->isOpened());
        // Escape closes the menu immediately, so no retry is needed.
        QTest::keyClick(&host.window, Qt::Key_Escape);
        QVERIFY(!modelMenu->isOpened());
    }
};

// Creates the application and runs the private slots of TestPopoverViews. The moc include is
// needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestPopoverViews)
#include "tst_popoverviews.moc"
