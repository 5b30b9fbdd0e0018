/*
 * Drives the floating island's QML view against a fake platform and a test host, checking three
 * layers: the label, hint and swap-duration rules in IslandViewSupport, the container that shows
 * one child view per island state and expands or collapses on hover by a fake clock, and the
 * context-questions panel by mouse and keyboard. Each test gets a fresh IslandHost from init(),
 * loads a QML snippet into it, drives state through host().viewModel, then reads back items by
 * object name and the call counters kept by the view model and bridge. The fake platform lives for
 * the whole run, so its clock, colour scheme and clipboard carry over from test to test.
 */
#include "islandtesthost.h"

#include "core/catalogmodels.h"
#include "core/pickermenus.h"
#include "island/islandviewsupport.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeplatform.h"
#include "ui/kit/dscolors.h"

#include "../kit/menudriver.h"
#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

// Links the statically built QML plugin into the test binary so that the FloatingIslandView type
// used in the snippets below can be created.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using State = FloatingIslandState;
using Phase = GenerationPhase;

namespace {

// The island as most tests load it: sized to its own implicit size, bound to the host's view model
// and app state, with hiding and copying handed to stageRoot.host so the tests can count those
// calls. copyGoesToTheClipboardPort loads a variant without the two callbacks.
const char *kIsland = R"(
    FloatingIslandView {
        id: content
        x: 20; y: 20
        width: implicitWidth; height: implicitHeight
        viewModel: stageRoot.vm
        appState: stageRoot.app
        hideIsland: function() { stageRoot.host.hide() }
        copyText: function(text) { stageRoot.host.copy(text) }
    })";

// Builds a free-text question whose prompt comes from its name, e.g. "Tone" gives "What about
// Tone?"; a non-empty option list turns it into a select question offering those options.
ContextCategory question(const QString &id, const QString &name, const QStringList &options = {})
{
    ContextCategory q { id, name, "What about " + name + "?", ContextCategoryType::text, std::nullopt };
    if (!options.isEmpty()) {
        q.type = ContextCategoryType::select;
        q.options = options;
    }
    return q;
}

// Builds a skill summary whose id is derived from the slug, e.g. "coder" gives "coder-id"; the
// menus and labels below look skills up by slug.
SkillSummary skill(const QString &name, const QString &slug, bool isSystem)
{
    SkillSummary s;
    s.id = slug + "-id";
    s.name = name;
    s.slug = slug;
    s.isSystem = isSystem;
    return s;
}

// A model entry inside a group: id, then display name.
TargetModelGroupEntry model(const QString &id, const QString &name)
{
    return { id, name };
}

// A model for the flat list: id, display name and an empty third member.
TargetModel flatModel(const QString &id, const QString &name)
{
    return { id, name, {} };
}

} // namespace

// The fake platform is shared by all tests, while the IslandHost is rebuilt for each one.
class TestIslandViews : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // These references bind into m_fakePlatform's members, so they must stay declared after it,
    // since members are initialised in declaration order.
    FakeClock &m_clock = m_fakePlatform.clock;
    FakeColorSchemeSource &m_scheme = m_fakePlatform.colorScheme;
    FakeClipboard &m_clipboard = m_fakePlatform.clipboard;
    // Created in init() and destroyed in cleanup(), so no view or view-model state leaks from one
    // test into the next.
    std::unique_ptr<IslandHost> m_host;

    IslandHost &host() { return *m_host; }
    // Shorthand for the view model's current state, which the hover and collapse tests compare
    // against.
    State islandState() { return host().viewModel.state(); }

    // The island's menu, opened under `anchor`.
    DSMenu *openMenu(DSMenu *menu, QQuickItem *anchor)
    {
        menu->popup(anchor);
        // Hands the same menu back so a caller can open it and keep it in one expression.
        return menu;
    }
    // The questions on an island that has the keyboard, as the improve shortcut leaves them:
    // their panel, or null.
    QQuickItem *questionsWithTheKeyboard()
    {
        // Set before load so the island comes up straight on the questions, the way the shortcut
        // opens them.
        host().viewModel.setState(State::context());
        if (!host().load(kIsland))
            return nullptr;
        // Keyboard focus reaches the panel only once the window is active; a window that never
        // activates yields null, which the caller's QVERIFY turns into a failure.
        host().window.requestActivate();
        if (!QTest::qWaitForWindowActive(&host().window))
            return nullptr;
        return host().find("contextQuestions");
    }

private slots:
    // Installed once before any test, so every port the island code reaches is one of the fakes.
    void initTestCase() { Platform::install(m_fakePlatform.ports()); }

    // The host is given the fake clock and colour scheme, so delayed collapses run only when a
    // test advances the clock.
    void init() { m_host = std::make_unique<IslandHost>(m_clock, m_scheme); }
    void cleanup() { m_host.reset(); }

    // --- rules behind the labels and the counter ---

    // The labels name the selection the shared menus find in the cached lists.
    void skillLabel_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QList<SkillSummary>>("skills");
        QTest::addColumn<QString>("label");
        // One skill per length rule: over the limit, exactly twelve characters, thirteen
        // characters, and a name whose emoji is several code points but one character.
        const QList<SkillSummary> skills { skill("Marketing Copywriter", "marketing", false),
            skill("Twelve chars", "twelve", true), skill("Thirteen char", "thirteen", true),
            skill("Résumé 🧑‍💻 helper", "emoji", false) };
        QTest::newRow("auto") << "auto" << skills << "Auto";
        // "Marketing Copywriter" is 20 characters, over the limit of 12: its first 10, "Marketing
        // ", are kept and "..." added, giving "Marketing ...".
        QTest::newRow("long name cut after 10") << "marketing" << skills << "Marketing ...";
        QTest::newRow("12 characters whole") << "twelve" << skills << "Twelve chars";
        // Thirteen characters is one over the limit, so it too is cut to its first 10 plus "...".
        QTest::newRow("13 characters cut") << "thirteen" << skills << "Thirteen c...";
        // The emoji counts as one user-perceived character, so the 10 kept are "Résumé", a space,
        // the emoji, a space and "h".
        QTest::newRow("counts user-perceived characters") << "emoji" << skills << "Résumé 🧑‍💻 h...";
        // No skill has this slug, so the label falls back to the slug itself and does not shorten
        // it.
        QTest::newRow("unknown slug shown raw at any length")
            << "a-very-long-unknown-skill-slug" << skills << "a-very-long-unknown-skill-slug";
        // With nothing cached even a known slug has no name, so it is shown raw.
        QTest::newRow("empty cache") << "marketing" << QList<SkillSummary> {} << "marketing";
    }
    // The label is built from the slug and the name the shared SkillMenu resolves from the list
    // model, so each row exercises the lookup and the cutting together.
    void skillLabel()
    {
        QFETCH(QString, selected);
        QFETCH(QList<SkillSummary>, skills);
        QFETCH(QString, label);
        SkillListModel list;
        list.setSkills(skills);
        SkillMenu menu;
        menu.setSkills(&list);
        menu.setSelected(selected);
        QCOMPARE(IslandViewSupport::skillMenuLabelText(selected, menu.selectedName()), label);
    }

    void modelLabel_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QList<TargetModelGroup>>("groups");
        QTest::addColumn<QList<TargetModel>>("models");
        QTest::addColumn<QString>("label");
        // "sonnet" is both in a group and in the flat list under another name, so its row shows
        // which list wins.
        const QList<TargetModelGroup> groups {
            { "anthropic", "Anthropic", { model("sonnet", "Claude Sonnet 4"), model("ten", "Ten chars!") } },
            { "openai", "OpenAI", { model("eleven", "Eleven char") } }
        };
        const QList<TargetModel> flat { flatModel("general", "General (No Special Format)"),
            flatModel("sonnet", "Flat Sonnet"), flatModel("flatonly", "Only Flat Model") };
        // The general entry is labelled by the short word, not by its full name.
        QTest::newRow("general") << "general" << groups << flat << "General";
        // Groups are searched before the flat list: the group's name for "sonnet" is used, not
        // "Flat Sonnet", and at 15 characters it is cut to its first 8 plus "...".
        QTest::newRow("group name cut after 8") << "sonnet" << groups << flat << "Claude S...";
        // The limit here is 10: ten characters stay whole, eleven are cut to 8 plus "...".
        QTest::newRow("10 characters whole") << "ten" << groups << flat << "Ten chars!";
        QTest::newRow("11 characters cut") << "eleven" << groups << flat << "Eleven c...";
        // The flat list is used when no group holds the id; "Only Flat Model" is 15 characters and
        // becomes "Only Fla...".
        QTest::newRow("flat list when no group has it") << "flatonly" << groups << flat << "Only Fla...";
        // An id found in neither list shows General, unlike the skill label, which shows an
        // unknown slug raw.
        QTest::newRow("unknown model") << "gpt-9" << groups << flat << "General";
        // Matched by name rather than id: the id here is not "general", yet the label is still
        // General.
        QTest::newRow("flat general entry by name")
            << "general-flat" << QList<TargetModelGroup> {}
            << QList<TargetModel> { flatModel("general-flat", "General (No Special Format)") } << "General";
        QTest::newRow("nothing cached")
            << "sonnet" << QList<TargetModelGroup> {} << QList<TargetModel> {} << "General";
    }
    void modelLabel()
    {
        QFETCH(QString, selected);
        QFETCH(QList<TargetModelGroup>, groups);
        QFETCH(QList<TargetModel>, models);
        QFETCH(QString, label);
        TargetModelGroupModel groupList;
        groupList.setGroups(groups);
        TargetModelListModel flatList;
        flatList.setModels(models);
        ModelMenu menu;
        menu.setGroups(&groupList);
        menu.setModels(&flatList);
        menu.setSelected(selected);
        // Only the resolved name is passed, not the id, so a missing name has nothing to fall back
        // to but General.
        QCOMPARE(IslandViewSupport::modelMenuLabelText(menu.selectedName()), label);
    }

    void shortcutHint_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("hint");
        // An empty stored shortcut falls back to the default combination in the hint.
        QTest::newRow("none stored") << ""
                                     << "Press Super+Shift+I";
        // A stored shortcut is shown as given, after "Press".
        QTest::newRow("stored") << "Ctrl+Alt+K"
                                << "Press Ctrl+Alt+K";
        QTest::newRow("function key") << "Alt+F12"
                                      << "Press Alt+F12";
    }
    void shortcutHint()
    {
        QFETCH(QString, display);
        QFETCH(QString, hint);
        QCOMPARE(IslandViewSupport::shortcutHint(display), hint);
    }

    void swapDurations_data()
    {
        QTest::addColumn<State>("from");
        QTest::addColumn<State>("to");
        QTest::addColumn<int>("ms");
        // 150 ms is the cross-fade used for most swaps; 0 means the new view replaces the old one
        // at once.
        QTest::newRow("expand") << State::collapsed() << State::expanded() << 150;
        QTest::newRow("collapse") << State::expanded() << State::collapsed() << 150;
        // Entering processing is instant, whether from expanded or from the questions.
        QTest::newRow("start of a generation")
            << State::expanded() << State::processing(Phase::Analyzing) << 0;
        QTest::newRow("questions") << State::processing(Phase::Analyzing) << State::context() << 150;
        QTest::newRow("generate from questions")
            << State::context() << State::processing(Phase::ResearchingContext) << 0;
        QTest::newRow("success") << State::processing(Phase::Finalizing) << State::success(true) << 150;
        // A failure during processing still fades, unlike the refusals below.
        QTest::newRow("failed generation")
            << State::processing(Phase::Generating) << State::error("Server error") << 150;
        // A refusal reached without any processing, from expanded or from an earlier error, swaps
        // instantly.
        QTest::newRow("Improve refused") << State::expanded() << State::error("No text selected") << 0;
        QTest::newRow("Retry refused")
            << State::error("Failed to improve prompt") << State::error("No text selected") << 0;
    }
    void swapDurations()
    {
        QFETCH(State, from);
        QFETCH(State, to);
        QFETCH(int, ms);
        QCOMPARE(IslandViewSupport::swapDuration(from, to), ms);
    }

    // --- the container ---

    void showsOneChildPerState_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("child");
        QTest::addColumn<QSize>("size");
        // Each size is the island's own, which follows the visible child through the implicit size
        // bindings in kIsland.
        QTest::newRow("collapsed") << State::collapsed() << "collapsedPill" << QSize(340, 56);
        QTest::newRow("expanded") << State::expanded() << "expandedPill" << QSize(480, 56);
        QTest::newRow("processing") << State::processing(Phase::Generating) << "progressView"
                                    << QSize(480, 56);
        QTest::newRow("context") << State::context() << "contextQuestions" << QSize(440, 220);
        QTest::newRow("success") << State::success(true) << "successView" << QSize(340, 56);
        QTest::newRow("error") << State::error("Server error") << "errorView" << QSize(420, 56);
    }
    void showsOneChildPerState()
    {
        QFETCH(State, state);
        QFETCH(QString, child);
        QFETCH(QSize, size);
        QVERIFY(host().load(kIsland));
        host().viewModel.setState(state);
        // Children are created and destroyed with the state, so the test waits for the new one
        // rather than checking at once.
        QTRY_VERIFY(host().find(child) && host().find(child)->isVisible());
        const QStringList all { "collapsedPill", "expandedPill", "progressView", "contextQuestions",
            "successView", "errorView" };
        // Every other child must be gone from the tree, not just hidden, because find must return
        // nothing for it; QTRY waits out the swap.
        for (const QString &other : all)
            if (other != child)
                QTRY_VERIFY2(!host().find(other), qPrintable(other));
        QCOMPARE(host().island->size().toSize(), size);
    }

    void comingOnScreenTakesTheSavedContextSwitch()
    {
        // The saved switch is on and the view model's is off; loading must copy the saved value
        // into the view model.
        host().appState.setContextSuggestionsEnabled(true);
        host().viewModel.suggestions = false;
        QVERIFY(host().load(kIsland));
        QVERIFY(host().viewModel.suggestions);
    }

    void hoverExpandsOnlyACollapsedIsland_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<State>("after");
        // Only a collapsed island expands on hover; every other state stays exactly as it was.
        QTest::newRow("collapsed") << State::collapsed() << State::expanded();
        QTest::newRow("processing") << State::processing(Phase::Generating)
                                    << State::processing(Phase::Generating);
        QTest::newRow("context") << State::context() << State::context();
        QTest::newRow("success") << State::success(true) << State::success(true);
        QTest::newRow("error") << State::error("No text selected") << State::error("No text selected");
    }
    void hoverExpandsOnlyACollapsedIsland()
    {
        QFETCH(State, state);
        QFETCH(State, after);
        QVERIFY(host().load(kIsland));
        host().viewModel.setState(state);
        host().hover(host().island);
        // Waits until the view has registered the pointer before judging the state.
        QTRY_VERIFY(host().island->property("isHovered").toBool());
        QCOMPARE(islandState(), after);
        // Leaving changes nothing but an expanded island.
        host().leave();
        // 600 ms is past the 0.5 s collapse delay that delayedCollapse pins down.
        m_clock.advance(600ms);
        // A collapsed start was expanded by the hover, so leaving collapses it again; the other
        // states were never expanded and remain as they were.
        QCOMPARE(islandState(), state.is(State::Collapsed) ? State::collapsed() : after);
    }

    // The expanded pill has other controls where the collapsed Improve is drawn: a pointer that
    // comes straight onto that button keeps the island collapsed (and tells the model it is
    // there, so the island stays) and a click there improves; moving on to the rest of the
    // island expands it.
    void pointerOnTheCollapsedImproveStaysThere()
    {
        QVERIFY(host().load(kIsland));
        host().viewModel.setState(State::collapsed());
        QTRY_VERIFY(host().find("improveButton"));
        // Arriving straight on the button, the hover registers but the island must not expand
        // under the pointer.
        host().hover(host().find("improveButton"));
        QTRY_VERIFY(host().island->property("isHovered").toBool());
        QCOMPARE(islandState(), State::collapsed());
        QVERIFY(host().viewModel.pointerOn);
        // The click reaches the collapsed Improve because the island did not swap its pill under
        // it.
        host().click(host().find("improveButton"));
        QCOMPARE(host().viewModel.improveCalls, 1);
        // Moving on to another part of the island, here the title, expands it.
        host().hover(host().find("title"));
        QTRY_COMPARE(islandState(), State::expanded());
    }

    // Pointer moves as offsets in ms from the first exit: +enter / -leave.
    void delayedCollapse_data()
    {
        QTest::addColumn<QList<int>>(
            "moves"); // >0 enter at t, <0 leave at -t (t=0 is the first exit: use -1)
        QTest::addColumn<int>("checkAt");
        QTest::addColumn<bool>("collapsed");
        // The collapse fires exactly 500 ms after the exit, not a millisecond sooner.
        QTest::newRow("just before 0.5 s") << QList<int> { -1 } << 499 << false;
        QTest::newRow("at 0.5 s") << QList<int> { -1 } << 500 << true;
        // Coming back at 300 ms cancels the pending collapse, so even at 1.5 s the island is still
        // expanded.
        QTest::newRow("back within 0.5 s") << QList<int> { -1, 300 } << 1500 << false;
        // Leave at 0, enter at 200, leave at 300: at 500 ms, just 200 ms after the second exit,
        // the island is already collapsed, so the delay runs from the first exit.
        QTest::newRow("back and out again: first check collapses")
            << QList<int> { -1, 200, -300 } << 500 << true;
    }
    void delayedCollapse()
    {
        QFETCH(QList<int>, moves);
        QFETCH(int, checkAt);
        QFETCH(bool, collapsed);
        QVERIFY(host().load(kIsland));
        // Expands by hovering the island, then puts the pointer on the pill so that the first
        // leave is a real exit from it.
        host().hover(host().island);
        QTRY_COMPARE(islandState(), State::expanded());
        QTRY_VERIFY(host().find("expandedPill"));
        host().hover(host().find("expandedPill"));

        int now = 0;
        for (int move : moves) {
            // -1 stands for a leave at time 0, which a signed zero could not express; for any
            // other entry its magnitude is its time.
            const int at = move == -1 ? 0 : std::abs(move);
            // The fake clock is advanced by the gap to the next move, so the moves must be listed
            // in ascending time.
            m_clock.advance(std::chrono::milliseconds(at - now));
            now = at;
            if (move > 0)
                host().hover(host().island);
            else
                host().leave();
            // Lets the view react to each move before the clock advances again.
            QCoreApplication::processEvents();
        }
        // checkAt is also measured from the first exit, so only the remaining gap is advanced.
        m_clock.advance(std::chrono::milliseconds(checkAt - now));
        QCOMPARE(islandState(), collapsed ? State::collapsed() : State::expanded());
    }

    void pendingCheckLeavesALaterStateAlone()
    {
        QVERIFY(host().load(kIsland));
        host().hover(host().island);
        QTRY_COMPARE(islandState(), State::expanded());
        QTRY_VERIFY(host().find("expandedPill"));
        host().hover(host().find("expandedPill"));
        host().leave();
        // The state changes while the collapse armed by the leave is still pending.
        host().viewModel.setState(State::processing(Phase::Analyzing)); // Improve was clicked
        // Once the 500 ms delay has run, the pending check must not turn the newer processing
        // state into collapsed.
        m_clock.advance(500ms);
        QCOMPARE(islandState(), State::processing(Phase::Analyzing));
    }

    // Choosing from a menu takes the pointer off the pill: the open menu keeps the island up.
    void openMenuKeepsTheIslandExpanded()
    {
        QVERIFY(host().load(kIsland));
        host().hover(host().island);
        QTRY_COMPARE(islandState(), State::expanded());
        QTRY_VERIFY(host().find("expandedPill"));
        // The pill exposes its menus as properties, so the test opens them without clicking
        // through the pill.
        auto *menu = host().find("expandedPill")->property("skillMenu").value<DSMenu *>();
        QVERIFY(menu);
        openMenu(menu, host().find("skillLabel"));
        // With the menu open the pointer leaves the island, which would otherwise collapse it
        // after 0.5 s.
        host().leave();
        m_clock.advance(2s);
        QCOMPARE(islandState(), State::expanded());
        // Closing the menu starts the 0.5 s delay from that moment: still expanded at 499 ms,
        // collapsed at 500 ms.
        menu->close();
        m_clock.advance(499ms);
        QCOMPARE(islandState(), State::expanded());
        m_clock.advance(1ms);
        QCOMPARE(islandState(), State::collapsed());
    }

    void expandedMenusWriteTheChoices()
    {
        // Fills the app state's caches before load, so the menus have one user skill, one system
        // skill and one group with one model.
        host().appState.skills()->setSkills(
            { skill("My Writer", "writer", false), skill("Coder", "coder", true) });
        host().appState.targetModelGroups()->setGroups(
            { { "anthropic", "Anthropic", { model("sonnet", "Claude Sonnet 4") } } });
        host().viewModel.setState(State::expanded());
        QVERIFY(host().load(kIsland));
        QQuickItem *pill = host().find("expandedPill");
        QVERIFY(pill);

        DSMenu *skills = openMenu(pill->property("skillMenu").value<DSMenu *>(), host().find("skillLabel"));
        // The user's skills are listed before the system ones, each under its own heading, after
        // the auto-detect entry.
        QCOMPARE(MenuDriver::lines(skills),
            (QStringList { "*Auto-detect", "--", "My Skills#", "My Writer", "System Skills#", "Coder" }));
        // Choosing writes the slug, not the name, into the view model, and the label follows it.
        QVERIFY(MenuDriver::choose(skills, { "Coder" }));
        QTRY_COMPARE(host().viewModel.skill, QString("coder"));
        QTRY_COMPARE(host().find("skillLabel")->property("text").toString(), QString("Coder"));

        DSMenu *models = openMenu(pill->property("modelMenu").value<DSMenu *>(), host().find("modelLabel"));
        QCOMPARE(MenuDriver::lines(models), (QStringList { "*General", "--", ">Anthropic" }));
        // choose takes a path: first the group's submenu, then the model inside it.
        QVERIFY(MenuDriver::choose(models, { "Anthropic", "Claude Sonnet 4" }));
        QTRY_COMPARE(host().viewModel.model, QString("sonnet"));
        // The label is the 15-character model name cut to 8 characters plus "...", as in
        // modelLabel.
        QTRY_COMPARE(host().find("modelLabel")->property("text").toString(), QString("Claude S..."));

        // The first line of the context menu is the suggestions toggle, and a leading * on it
        // tracks the view model's current value.
        const bool before = host().viewModel.suggestions;
        // Two rounds toggle the switch and toggle it back, ending where it began.
        for (int i = 1; i <= 2; ++i) {
            DSMenu *context
                = openMenu(pill->property("contextMenu").value<DSMenu *>(), host().find("chevronHalf"));
            QCOMPARE(MenuDriver::lines(context).value(0).startsWith("*"), i == 1 ? before : !before);
            QVERIFY(MenuDriver::choose(context, { "Context suggestions" }));
            QTRY_COMPARE(host().viewModel.suggestions, i == 1 ? !before : before);
        }
    }

    void muteMenuActions_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("mutedMinutes"); // -1: no mute recorded
        // The mute length in minutes, compared against the fake clock's now.
        QTest::newRow("30 min") << "30 min" << 30;
        QTest::newRow("12 hours") << "12 hours" << 12 * 60;
        QTest::newRow("Just close") << "Just close" << -1;
    }
    void muteMenuActions()
    {
        QFETCH(QString, item);
        QFETCH(int, mutedMinutes);
        QVERIFY(host().load(kIsland));
        // The close button inside the collapsed pill carries the mute menu.
        auto *close = IslandHost::findIn(host().find("collapsedPill"), "closeMuteMenu");
        DSMenu *menu = openMenu(close->property("menu").value<DSMenu *>(), close);
        QCOMPARE(MenuDriver::lines(menu),
            (QStringList { "Mute popup#", "--", "5 min", "10 min", "30 min", "1 hour", "5 hours", "12 hours",
                "Forever", "--", "Just close" }));
        host().viewModel.setState(State::expanded()); // resets only if the action runs
        QVERIFY(MenuDriver::choose(menu, { item }));
        // Every item, muting or not, hides the island once and resets the view model once.
        QTRY_COMPARE(host().bridge.hideCalls, 1);
        QCOMPARE(host().viewModel.resetCalls, 1);
        // Just close records no end date; the others set it to now plus their length, e.g. 12
        // hours gives now plus 43200 s.
        if (mutedMinutes < 0)
            QVERIFY(!host().appState.mute()->popupMuteEndDate().isValid());
        else
            QCOMPARE(host().appState.mute()->popupMuteEndDate(), m_clock.now().addSecs(mutedMinutes * 60));
    }

    void resultAndErrorActions()
    {
        QVERIFY(host().load(kIsland));
        host().viewModel.setState(State::success(true));
        QTRY_VERIFY(host().find("copyButton"));
        host().click(host().find("copyButton")); // no result yet: nothing
        QVERIFY(host().bridge.copied.isEmpty());
        // Copy takes improvedText from the last result, not originalText.
        host().viewModel.lastResult
            = QVariantMap { { "improvedText", "Better prompt" }, { "originalText", "prompt" } };
        host().click(host().find("copyButton"));
        // Each click copies again, and the island stays on success throughout.
        host().click(host().find("copyButton"));
        QCOMPARE(host().bridge.copied, (QStringList { "Better prompt", "Better prompt" }));
        QCOMPARE(islandState(), State::success(true));

        host().viewModel.setState(State::error("Failed to improve prompt"));
        QTRY_VERIFY(host().find("retryButton") && host().find("retryButton")->isVisible());
        // Retry starts a new improvement through the same view-model call as Improve.
        host().click(host().find("retryButton"));
        QCOMPARE(host().viewModel.improveCalls, 1);
        // Close both resets the view model and hides the island.
        host().click(host().find("closeButton"));
        QCOMPARE(host().viewModel.resetCalls, 1);
        QCOMPARE(host().bridge.hideCalls, 1);
    }

    // While the model works the island says for how long, beside the phase, and Cancel stops it.
    void processingShowsTheWaitAndCancels()
    {
        QVERIFY(host().load(kIsland));
        host().viewModel.setState(State::processing(Phase::ApplyingBestPractices));
        QTRY_VERIFY(host().find("cancelButton") && host().find("cancelButton")->isVisible());
        // The counter starts at 0 s and shows the view model's elapsed seconds.
        QCOMPARE(host().find("elapsed")->property("text").toString(), QStringLiteral("0 s"));
        host().viewModel.elapsed = 17;
        // elapsed is a plain field, so the change signal is emitted by hand for the view to
        // re-read it.
        emit host().viewModel.elapsedSecondsChanged();
        QCOMPARE(host().find("elapsed")->property("text").toString(), QStringLiteral("17 s"));
        // All of it on the island, beside the phase's label, which keeps its words.
        QQuickItem *label = host().find("phaseLabel");
        // The phase label must fit without being elided.
        QVERIFY(!label->property("truncated").toBool());
        const QRectF island(QPointF(0, 0), host().island->size());
        // Each item's rectangle, mapped into island coordinates, must lie inside the island's own
        // bounds.
        for (const char *name : { "phaseLabel", "elapsed", "cancelButton" }) {
            QQuickItem *item = host().find(name);
            QVERIFY2(island.contains(
                         item->mapRectToItem(host().island, QRectF(0, 0, item->width(), item->height()))),
                name);
        }
        host().click(host().find("cancelButton"));
        QCOMPARE(host().viewModel.cancelCalls, 1);
    }

    // With the desktop's accessibility off the island says why nothing was read and offers
    // Switch On in place of Retry.
    void accessibilityOffOffersSwitchOn()
    {
        QVERIFY(host().load(kIsland));
        host().viewModel.setState(State::accessibilityOff());
        QTRY_VERIFY(host().find("actionButton") && host().find("actionButton")->isVisible());
        // Retry still exists in this state but is hidden.
        QVERIFY(!host().find("retryButton")->isVisible());
        QCOMPARE(host().find("title")->property("text").toString(), QStringLiteral("Can't Read This App"));
        QCOMPARE(host().find("message")->property("text").toString(),
            QStringLiteral("Accessibility support is off"));
        QCOMPARE(host().find("actionButton")->property("title").toString(), QStringLiteral("Switch On"));
        host().click(host().find("actionButton"));
        // Switch On calls its own view-model action and does not start an improvement.
        QCOMPARE(host().viewModel.switchOnCalls, 1);
        QCOMPARE(host().viewModel.improveCalls, 0);

        // Any other error keeps Retry and no action.
        host().viewModel.setState(State::error("Failed to improve prompt"));
        // Going back to an ordinary error swaps the buttons back and restores the generic title.
        QTRY_VERIFY(host().find("retryButton") && host().find("retryButton")->isVisible());
        QVERIFY(!host().find("actionButton")->isVisible());
        QCOMPARE(host().find("title")->property("text").toString(), QStringLiteral("Error"));
    }

    // "Done!" only for a rewrite that replaced the selection; one that went nowhere says so,
    // keeps Copy and can be closed.
    void successSaysWhetherTheTextWentIn_data()
    {
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<bool>("askToReplace");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("note");
        // note is the reason passed with the state; when given, it becomes the detail line, as the
        // refused row shows.
        QTest::newRow("inserted") << true << false << "Done!"
                                  << "Text improved successfully" << QString();
        QTest::newRow("not inserted") << false << false << "Not inserted"
                                      << "Paste it yourself" << QString();
        const QString moved = QStringLiteral("The keyboard moved to another window");
        QTest::newRow("refused: the keyboard moved") << false << false << "Not inserted" << moved << moved;
        // askToReplace brings its own title and detail and shows the replace-clipboard button.
        QTest::newRow("clipboard too large to keep") << false << true << "Replace your clipboard?"
                                                     << "It is too large to keep while pasting" << QString();
    }
    void successSaysWhetherTheTextWentIn()
    {
        QFETCH(bool, inserted);
        QFETCH(bool, askToReplace);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, note);
        host().viewModel.lastResult = QVariantMap { { "improvedText", "Better prompt" } };
        // State and last result are set before load, so the view comes up on them directly.
        host().viewModel.setState(State::success(true, inserted, askToReplace, note));
        QVERIFY(host().load(kIsland));
        QTRY_VERIFY(host().find("successView"));
        QQuickItem *view = host().find("successView");
        QCOMPARE(IslandHost::findIn(view, "title")->property("text").toString(), title);
        QQuickItem *detailLine = IslandHost::findIn(view, "detail");
        QCOMPARE(detailLine->property("text").toString(), detail);
        // A reason is said whole on the island, not cut short.
        if (!note.isEmpty())
            QVERIFY2(!detailLine->property("truncated").toBool(), qPrintable(detail));
        QVERIFY(IslandHost::findIn(view, "copyButton")->isVisible());
        // Close is offered only when the text did not go in; the inserted case has no close
        // button.
        QCOMPARE(IslandHost::findIn(view, "closeButton")->isVisible(), !inserted);
        QCOMPARE(IslandHost::findIn(view, "replaceClipboardButton")->isVisible(), askToReplace);
        host().click(IslandHost::findIn(view, "copyButton"));
        QCOMPARE(host().bridge.copied, QStringList { "Better prompt" });
        if (askToReplace) {
            host().click(IslandHost::findIn(view, "replaceClipboardButton"));
            QCOMPARE(host().viewModel.replaceClipboardCalls, 1);
        }
        if (!inserted) {
            host().click(IslandHost::findIn(view, "closeButton"));
            QCOMPARE(host().viewModel.resetCalls, 1);
            QCOMPARE(host().bridge.hideCalls, 1);
        }
    }

    // While the desktop asks whether Corvelle may type, the progress gives way to what it
    // waits for, with Copy beside it inside the island; the answer brings the progress back.
    void progressSaysTheDesktopAsks()
    {
        host().viewModel.lastResult = QVariantMap { { "improvedText", "Better prompt" } };
        // The true argument puts processing into the desktop-asking case that this test reads.
        host().viewModel.setState(State::processing(GenerationPhase::Finalizing, true));
        QVERIFY(host().load(kIsland));
        QTRY_VERIFY(host().find("progressView"));
        QQuickItem *view = host().find("progressView");
        QQuickItem *copy = IslandHost::findIn(view, "copyButton");
        QVERIFY(IslandHost::findIn(view, "desktopAsking")->isVisible());
        QCOMPARE(IslandHost::findIn(view, "askingTitle")->property("text").toString(),
            QStringLiteral("Your desktop is asking"));
        QCOMPARE(IslandHost::findIn(view, "askingDetail")->property("text").toString(),
            QStringLiteral("for permission to type the rewrite"));
        QVERIFY(copy->isVisible());
        QVERIFY(!IslandHost::findIn(view, "phaseLabel")->isVisible());
        // Beside the text, all of it on the island.
        QTRY_COMPARE(host().island->width(), qreal(FloatingIslandSize::processing(true).width()));
        const QRectF island
            = host().island->mapRectToScene(QRectF(0, 0, host().island->width(), host().island->height()));
        const QRectF button = copy->mapRectToScene(QRectF(0, 0, copy->width(), copy->height()));
        const QQuickItem *detail = IslandHost::findIn(view, "askingDetail");
        // Uses the detail's implicit width, the width its whole text needs, so the check fails if
        // the text would run under the button even when the laid-out label is elided.
        const QRectF text = detail->mapRectToScene(QRectF(0, 0, detail->implicitWidth(), detail->height()));
        QVERIFY2(island.contains(button),
            qPrintable(QStringLiteral("%1 %2").arg(button.right()).arg(island.right())));
        QVERIFY(text.right() <= button.left());
        host().click(copy);
        QCOMPARE(host().bridge.copied, QStringList { "Better prompt" });

        // The same phase without the flag brings the phase label back and hides Copy, in the same
        // view.
        host().viewModel.setState(State::processing(GenerationPhase::Finalizing));
        QTRY_VERIFY(IslandHost::findIn(view, "phaseLabel")->isVisible());
        QVERIFY(!copy->isVisible());
    }

    // The collapsed pill names the shortcut the model publishes, and has no hint line without one.
    void pillShowsTheModelsShortcutHint_data()
    {
        QTest::addColumn<QString>("hint");
        QTest::newRow("stored shortcut") << "Press Ctrl+Alt+P";
        QTest::newRow("no shortcut") << "";
    }
    void pillShowsTheModelsShortcutHint()
    {
        QFETCH(QString, hint);
        QVERIFY(host().load(kIsland));
        QTRY_VERIFY(host().find("shortcutHint"));
        // hint is a plain field, so the signal tells the view to re-read it.
        host().viewModel.hint = hint;
        emit host().viewModel.shortcutHintChanged();
        QQuickItem *line = host().find("shortcutHint");
        QCOMPARE(line->property("text").toString(), hint);
        // An empty hint hides the line rather than leaving a blank row.
        QCOMPARE(line->isVisible(), !hint.isEmpty());
    }

    // Fills that fade while the pointer is over their button (0.1 s), and back when it leaves.
    void hoverLooks_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QColor>("idle");
        QTest::addColumn<QColor>("hovered");
        // The expected fills come from the design tokens; hovered looks are the same colours at
        // another alpha, e.g. the split button goes to 0.85 alpha.
        const QColor accent = DSColors::resolve(DSColors::Token::Primary, false);
        const QColor red = DSColors::resolve(DSColors::Token::Destructive, false);
        auto withAlpha = [](QColor c, double a) {
            c.setAlphaF(a);
            return c;
        };
        QTest::newRow("split button, Improve half") << State::expanded() << "improveHalf"
                                                    << "splitFill" << accent << withAlpha(accent, 0.85);
        QTest::newRow("split button, chevron half") << State::expanded() << "chevronHalf"
                                                    << "splitFill" << accent << withAlpha(accent, 0.85);
        // The close circle has no fill at rest and a half-transparent grey on hover.
        QTest::newRow("close circle")
            << State::expanded() << "closeMuteMenu"
            << "closeCircle" << QColor(Qt::transparent) << QColor::fromRgbF(0.5, 0.5, 0.5, 0.5);
        QTest::newRow("Copy") << State::success(true) << "copyButton"
                              << "copyButton/fill" << accent << withAlpha(accent, 0.9);
        // Retry keeps the destructive colour at 0.6 alpha at rest, rising to 0.8 on hover.
        QTest::newRow("Retry") << State::error("Server error") << "retryButton"
                               << "retryButton/fill" << withAlpha(red, 0.6) << withAlpha(red, 0.8);
    }
    void hoverLooks()
    {
        QFETCH(State, state);
        QFETCH(QString, target);
        QFETCH(QString, fill);
        QFETCH(QColor, idle);
        QFETCH(QColor, hovered);
        // A fixed light scheme, so the colours drawn stay the same whatever the scheme left by an
        // earlier test.
        m_scheme.setScheme(ColorSchemeSource::Scheme::PreferLight);
        host().viewModel.setState(state);
        QVERIFY(host().load(kIsland));
        QTRY_VERIFY(host().find(target));
        // A fill written "a/b" names item b inside top-level item a; a plain name is found
        // directly.
        QPointer<QQuickItem> fillItem = host().find(fill.section('/', 0, 0));
        if (fill.contains('/'))
            fillItem = IslandHost::findIn(fillItem, fill.section('/', 1));
        QVERIFY(fillItem);
        // A QPointer, so a fill item that is destroyed reads as an invalid colour instead of a
        // dangling pointer.
        auto colour = [&] { return fillItem ? fillItem->property("color").value<QColor>() : QColor(); };
        // Equal within 0.01 on every channel, which absorbs rounding and the tail of the 0.1 s
        // fade.
        auto near = [](QColor a, QColor b) {
            return qAbs(a.redF() - b.redF()) < 0.01 && qAbs(a.greenF() - b.greenF()) < 0.01
                && qAbs(a.blueF() - b.blueF()) < 0.01 && qAbs(a.alphaF() - b.alphaF()) < 0.01;
        };
        // A fully transparent colour matches any other transparent one, whatever its RGB values.
        QVERIFY(near(colour(), idle) || (idle.alpha() == 0 && colour().alpha() == 0));
        host().hover(host().find(target));
        QTRY_VERIFY2(near(colour(), hovered), qPrintable(colour().name(QColor::HexArgb)));
        // Moves to a point 2 px below the island's top edge, off the target but still over the
        // island, so only the fill should change back.
        host().moveTo(host().island->mapToScene(QPointF(host().island->width() / 2, 2)));
        QTRY_VERIFY2(near(colour(), idle) || (idle.alpha() == 0 && colour().alpha() == 0),
            qPrintable(colour().name(QColor::HexArgb)));
        // Hovering the buttons changes only their looks, never the island's state.
        QCOMPARE(islandState(), state);
    }

    // Without a copy callback of its own the island copies through the clipboard port, as a
    // write the user keeps.
    void copyGoesToTheClipboardPort()
    {
        // The fake clipboard is shared by all tests, so calls left by earlier ones are cleared
        // first.
        m_clipboard.calls.clear();
        host().viewModel.lastResult = QVariantMap { { "improvedText", "Better prompt" } };
        host().viewModel.setState(State::success(true));
        // Neither the hideIsland nor the copyText callback is given here.
        QVERIFY(host().load(R"(
            FloatingIslandView {
                id: content
                viewModel: stageRoot.vm
                appState: stageRoot.app
            })"));
        QTRY_VERIFY(host().find("copyButton"));
        host().click(host().find("copyButton"));
        // The fake records each call as text, so exactly one setText with the improved text is
        // expected.
        QCOMPARE(m_clipboard.calls, QStringList { "setText Better prompt" });
    }

    // --- the questions ---

    void answeringWritesTheViewModel()
    {
        using Answers = QMap<QString, QString>;
        ContextCategoryModel &categories = host().viewModel.categories;
        // Three questions: two free-text ones and a select with two options.
        categories.setCategories({ question("audience", "Audience"),
            question("tone", "Tone", { "Formal", "Casual" }), question("length", "Length") });
        host().viewModel.setState(State::context());
        QVERIFY(host().load(kIsland));
        QQuickItem *panel = host().find("contextQuestions");
        QVERIFY(panel);
        // The counter reads empty while hidden, so hidden and an empty text compare the same.
        auto counter = [&] {
            QQuickItem *c = IslandHost::findIn(panel, "counter");
            return c->isVisible() ? c->property("text").toString() : QString();
        };
        // No answers yet, so the counter is hidden.
        QCOMPARE(counter(), QString());

        // Free text: the first character fills the chip, deleting it removes the answer.
        host().click(IslandHost::findIn(panel, "chip_audience"));
        QTRY_VERIFY(IslandHost::findIn(panel, "answerField"));
        QQuickItem *field = IslandHost::findIn(panel, "answerField");
        host().click(field);
        // A single key records an answer; the counter then shows answered questions over all of
        // them, 1 of 3.
        QTest::keyClick(&host().window, Qt::Key_D);
        QCOMPARE(categories.answers(), (Answers { { "audience", "d" } }));
        QCOMPARE(counter(), QString("1/3 filled"));
        QVERIFY(IslandHost::findIn(panel, "chip_audience")->property("isFilled").toBool());
        // Deleting the only character removes the answer instead of storing an empty string, and
        // the counter hides again.
        QTest::keyClick(&host().window, Qt::Key_Backspace);
        QCOMPARE(categories.answers(), Answers {});
        QCOMPARE(counter(), QString());

        // An option fills its chip and closes the editor; reopening highlights it.
        host().click(IslandHost::findIn(panel, "chip_tone"));
        // A select question opens with the custom field and without the free-text answer field.
        QTRY_VERIFY(IslandHost::findIn(panel, "customField")
            && IslandHost::findIn(panel, "customField")->isVisible());
        QVERIFY(!IslandHost::findIn(panel, "answerField")->isVisible());
        QQuickItem *editor = panel->property("editor").value<QQuickItem *>();
        QCOMPARE(editor->property("category").toMap().value("id").toString(), QString("tone"));
        // selectOption is called on the editor directly rather than by clicking an option.
        QMetaObject::invokeMethod(editor, "selectOption", Q_ARG(QVariant, "Casual"));
        QCOMPARE(categories.answers(), (Answers { { "tone", "Casual" } }));
        // Picking an option closes the editor, so the panel's editor property becomes null.
        QTRY_VERIFY(!panel->property("editor").value<QQuickItem *>());
        host().click(IslandHost::findIn(panel, "chip_tone"));
        QTRY_VERIFY(panel->property("editor").value<QQuickItem *>());
        editor = panel->property("editor").value<QQuickItem *>();
        // A picked option is not echoed into the custom input.
        QCOMPARE(editor->property("customInput").toString(), QString());

        // An empty custom text is not taken; a typed one is, and comes back in the custom field.
        QMetaObject::invokeMethod(editor, "submitCustomInput");
        QCOMPARE(categories.answers(), (Answers { { "tone", "Casual" } }));
        editor->setProperty("customInput", "Playful");
        QMetaObject::invokeMethod(editor, "submitCustomInput");
        QCOMPARE(categories.answers(), (Answers { { "tone", "Playful" } }));
        host().click(IslandHost::findIn(panel, "chip_tone"));
        QTRY_VERIFY(panel->property("editor").value<QQuickItem *>());
        QCOMPARE(panel->property("editor").value<QQuickItem *>()->property("customInput").toString(),
            QString("Playful"));

        // Clear removes the answer, empties the custom field and keeps the editor open.
        editor = panel->property("editor").value<QQuickItem *>();
        QMetaObject::invokeMethod(editor, "clearAnswer");
        QCOMPARE(categories.answers(), Answers {});
        QCOMPARE(editor->property("customInput").toString(), QString());
        QCOMPARE(panel->property("editor").value<QQuickItem *>(), editor);
    }

    // The custom field belongs to its question: text typed (or taken) for one is not offered
    // to the next, and each question gets its own answer back.
    void customAnswerStaysWithItsQuestion()
    {
        const QStringList options { "Formal", "Casual" };
        host().viewModel.categories.setCategories(
            { question("tone", "Tone", options), question("style", "Style", options) });
        host().viewModel.setState(State::context());
        QVERIFY(host().load(kIsland));
        QQuickItem *panel = host().find("contextQuestions");
        QVERIFY(panel);
        // The panel's current editor, read afresh each time since it changes as chips are opened
        // and closed.
        auto editor = [&] { return panel->property("editor").value<QQuickItem *>(); };
        auto customText
            = [&] { return IslandHost::findIn(editor(), "customField")->property("text").toString(); };

        // Typed but not taken, then straight to the next chip.
        host().click(IslandHost::findIn(panel, "chip_tone"));
        QTRY_VERIFY(editor());
        // The window must be active for the typed keys to reach the field.
        host().window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&host().window));
        // Laid out and grown to full size before the click.
        QTRY_VERIFY(IslandHost::findIn(editor(), "customField")->width() > 100);
        QTRY_COMPARE(editor()->scale(), 1.0);
        host().click(IslandHost::findIn(editor(), "customField"));
        for (Qt::Key key : { Qt::Key_W, Qt::Key_R, Qt::Key_Y })
            QTest::keyClick(&host().window, key);
        QCOMPARE(editor()->property("customInput").toString(), QString("wry"));
        // Switching straight to the next chip without submitting must not carry "wry" over.
        host().click(IslandHost::findIn(panel, "chip_style"));
        QTRY_COMPARE(editor()->property("category").toMap().value("id").toString(), QString("style"));
        QCOMPARE(editor()->property("customInput").toString(), QString());
        QCOMPARE(customText(), QString());

        // Taken for the second question; the first is still unanswered, the second keeps its own.
        editor()->setProperty("customInput", "Terse");
        QMetaObject::invokeMethod(editor(), "submitCustomInput");
        QCOMPARE(host().viewModel.categories.answers(), (QMap<QString, QString> { { "style", "Terse" } }));
        host().click(IslandHost::findIn(panel, "chip_tone"));
        QTRY_VERIFY(editor());
        // The first question was never answered, so its custom field is empty.
        QCOMPARE(customText(), QString());
        host().click(IslandHost::findIn(panel, "chip_style"));
        QTRY_COMPARE(editor()->property("category").toMap().value("id").toString(), QString("style"));
        QCOMPARE(customText(), QString("Terse"));
    }

    void chipsToggleTheEditor()
    {
        ContextCategoryModel &categories = host().viewModel.categories;
        categories.setCategories({ question("a", "Alpha"), question("b", "Beta") });
        host().viewModel.setState(State::context());
        QVERIFY(host().load(kIsland));
        QQuickItem *panel = host().find("contextQuestions");
        host().click(IslandHost::findIn(panel, "chip_a"));
        QCOMPARE(categories.selectedId(), QString("a"));
        host().click(IslandHost::findIn(panel, "chip_b"));
        QCOMPARE(categories.selectedId(), QString("b"));
        // Clicking the chip that is already selected closes it, leaving no selection.
        host().click(IslandHost::findIn(panel, "chip_b"));
        QCOMPARE(categories.selectedId(), QString());
    }

    void skipAndGenerate_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("skips");
        QTest::addColumn<int>("generations");
        // Each button calls only its own action, the other's counter stays at zero.
        QTest::newRow("Skip") << "skipButton" << 1 << 0;
        QTest::newRow("Generate") << "generateButton" << 0 << 1;
    }
    void skipAndGenerate()
    {
        QFETCH(QString, button);
        QFETCH(int, skips);
        QFETCH(int, generations);
        host().viewModel.categories.setCategories({ question("a", "Alpha") });
        // Answered before load, so Generate has a value to pass on.
        host().viewModel.categories.setAnswer("a", "answer");
        host().viewModel.setState(State::context());
        QVERIFY(host().load(kIsland));
        host().click(IslandHost::findIn(host().find("contextQuestions"), button));
        QCOMPARE(host().viewModel.skipCalls, skips);
        QCOMPARE(host().viewModel.generateCalls, generations);
        if (generations > 0)
            QCOMPARE(host().viewModel.valuesAtGenerate, (QMap<QString, QString> { { "a", "answer" } }));
    }

    // The questions by keyboard alone, as the improve shortcut opens them: the first chip has
    // the keyboard with its focus ring; Return opens a question with the keyboard in its field
    // and takes the answer; Tab goes on through the chips to Skip and Generate; Space picks an
    // option; closing an editor gives the keyboard back to its chip.
    void questionsByKeyboard()
    {
        using Answers = QMap<QString, QString>;
        ContextCategoryModel &categories = host().viewModel.categories;
        categories.setCategories(
            { question("audience", "Audience"), question("tone", "Tone", { "Formal", "Casual" }) });
        QQuickItem *panel = questionsWithTheKeyboard();
        QVERIFY(panel);
        QQuickWindow *window = &host().window;
        const auto focused = [&](const QString &name) {
            QQuickItem *item = IslandHost::findIn(panel, name);
            return item && item->hasActiveFocus();
        };
        // The first chip must hold active focus and show its ring without any click.
        QTRY_VERIFY(focused("chip_audience"));
        QQuickItem *ring = IslandHost::findIn(IslandHost::findIn(panel, "chip_audience"), "focusRing");
        QVERIFY(ring && ring->isVisible());

        // Return opens the question and puts focus in the answer field's inner input item.
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(categories.selectedId(), QString("audience"));
        QTRY_VERIFY(window->activeFocusItem()
            == IslandHost::findIn(panel, "answerField")->property("input").value<QQuickItem *>());
        for (Qt::Key key : { Qt::Key_K, Qt::Key_I, Qt::Key_D, Qt::Key_S })
            QTest::keyClick(window, key);
        // A second Return submits "kids", closes the editor and gives focus back to the chip.
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(categories.answers(), (Answers { { "audience", "kids" } }));
        QCOMPARE(categories.selectedId(), QString());
        QTRY_VERIFY(focused("chip_audience"));

        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(focused("chip_tone"));
        // Space on a select chip opens it with focus on its first option.
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(categories.selectedId(), QString("tone"));
        QTRY_COMPARE(window->activeFocusItem()->property("text").toString(), QString("Formal"));
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(window->activeFocusItem()->property("text").toString(), QString("Casual"));
        // Space on an option picks it, closes the editor and returns focus to the chip.
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(categories.answers(), (Answers { { "audience", "kids" }, { "tone", "Casual" } }));
        QTRY_VERIFY(focused("chip_tone"));

        // After the last chip, Tab reaches Skip and then Generate, and Return on Generate
        // generates with both answers.
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(focused("skipButton"));
        QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(focused("generateButton"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(host().viewModel.generateCalls, 1);
        QCOMPARE(
            host().viewModel.valuesAtGenerate, (Answers { { "audience", "kids" }, { "tone", "Casual" } }));
        QCOMPARE(host().viewModel.skipCalls, 0);
    }

    // Typing in one question's field, a click on another chip puts the keyboard in the new
    // question's editor, not back on the old chip.
    void nextQuestionKeepsTheKeyboard()
    {
        ContextCategoryModel &categories = host().viewModel.categories;
        categories.setCategories({ question("audience", "Audience"), question("length", "Length") });
        QQuickItem *panel = questionsWithTheKeyboard();
        QVERIFY(panel);
        QQuickWindow *window = &host().window;
        QTRY_VERIFY(IslandHost::findIn(panel, "chip_audience")->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(panel->property("editor").value<QQuickItem *>());
        // Clicks the second chip while the first question's field has the keyboard.
        host().click(IslandHost::findIn(panel, "chip_length"));
        QCOMPARE(categories.selectedId(), QString("length"));
        QCoreApplication::processEvents(); // what was left for the next turn has run
        // The key lands in the new question's field, answering length and leaving audience
        // unanswered.
        QTest::keyClick(window, Qt::Key_X);
        QCOMPARE(categories.answers(), (QMap<QString, QString> { { "length", "x" } }));
    }

    // Tab into an open editor taller than the island scrolls what it reaches into view.
    void keyboardBelowTheFoldIsShown()
    {
        host().viewModel.categories.setCategories({ question("tone", "Tone", { "Formal", "Casual" }),
            question("audience", "Audience"), question("length", "Length") });
        QQuickItem *panel = questionsWithTheKeyboard();
        QVERIFY(panel);
        QQuickWindow *window = &host().window;
        // The scrollable area that holds the chips and the open editor.
        QQuickItem *area = IslandHost::findIn(panel, "questionsArea");
        QTRY_VERIFY(IslandHost::findIn(panel, "chip_tone")->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(panel->property("editor").value<QQuickItem *>());
        QQuickItem *done = IslandHost::findIn(panel, "doneButton");
        // Laid out: taller than the island.
        QTRY_VERIFY(area->property("contentHeight").toDouble() > area->height() + 20);
        // Formal, Casual, the custom field, Done.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(window, Qt::Key_Tab);
        QVERIFY(done->hasActiveFocus());
        // Done's rectangle in the area's coordinates must lie within its visible height, so the
        // area has scrolled to it.
        const QRectF shown = done->mapRectToItem(area, done->boundingRect());
        QVERIFY2(shown.top() >= 0 && shown.bottom() <= area->height(),
            qPrintable(
                QStringLiteral("%1..%2 of %3").arg(shown.top()).arg(shown.bottom()).arg(area->height())));
        // Return on Done closes the editor and hands focus back to the chip.
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(host().viewModel.categories.selectedId(), QString());
        QTRY_VERIFY(IslandHost::findIn(panel, "chip_tone")->hasActiveFocus());
    }

    // Escape closes the island from wherever the keyboard is in its questions.
    void escapeClosesTheQuestions_data()
    {
        QTest::addColumn<QList<Qt::Key>>("keys"); // before Escape
        QTest::newRow("on the first chip") << QList<Qt::Key> {};
        // Return opens the audience question and A types into it.
        QTest::newRow("typing an answer") << QList<Qt::Key> { Qt::Key_Return, Qt::Key_A };
        // Three tabs go from the first chip to Tone, Skip and then Generate.
        QTest::newRow("on Generate") << QList<Qt::Key> { Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab };
    }
    void escapeClosesTheQuestions()
    {
        QFETCH(QList<Qt::Key>, keys);
        host().viewModel.categories.setCategories(
            { question("audience", "Audience"), question("tone", "Tone") });
        QQuickItem *panel = questionsWithTheKeyboard();
        QVERIFY(panel);
        QQuickWindow *window = &host().window;
        QTRY_VERIFY(window->activeFocusItem() == IslandHost::findIn(panel, "chip_audience"));
        for (Qt::Key key : keys)
            QTest::keyClick(window, key);
        // None of the keys before Escape hides the island.
        QCOMPARE(host().bridge.hideCalls, 0);
        QTest::keyClick(window, Qt::Key_Escape);
        // Escape hides and resets once and never generates, even with Generate focused.
        QCOMPARE(host().bridge.hideCalls, 1);
        QCOMPARE(host().viewModel.resetCalls, 1);
        QCOMPARE(host().viewModel.generateCalls, 0);
    }

    // --- the progress bar ---

    void progressKeepsItsViewAcrossPhases()
    {
        // Starts in a phase before load, so the bar's first target is that phase's value.
        host().viewModel.setState(State::processing(Phase::Analyzing));
        QVERIFY(host().load(kIsland));
        QQuickItem *view = host().find("progressView");
        QVERIFY(view);
        QCOMPARE(IslandHost::findIn(view, "phaseLabel")->property("text").toString(),
            QString("Analyzing request..."));
        // Analyzing fills 0.2 of the bar; Generating below fills 0.5.
        QTRY_COMPARE(view->property("animatedProgress").toDouble(), 0.2);
        host().viewModel.setState(State::processing(Phase::Generating));
        // Changing phase keeps the same view object, so the bar animates on from its current
        // value.
        QCOMPARE(host().find("progressView"), view);
        QCOMPARE(IslandHost::findIn(view, "phaseLabel")->property("text").toString(),
            QString("Generating improvement..."));
        // Moves on from where it stands, never back through empty.
        double lowest = 1;
        // The comma expression records the lowest value seen on each retry while waiting for 0.5,
        // so any dip back toward empty is caught.
        QTRY_VERIFY((lowest = std::min(lowest, view->property("animatedProgress").toDouble()),
            qFuzzyCompare(view->property("animatedProgress").toDouble(), 0.5)));
        QVERIFY(lowest >= 0.2);

        // A new generation starts its bar from empty.
        host().viewModel.setState(State::success(true));
        // Leaving processing removes the view; the next generation builds a new one.
        QTRY_VERIFY(!host().find("progressView"));
        host().viewModel.setState(State::processing(Phase::ResearchingContext));
        QTRY_VERIFY(host().find("progressView"));
        // A fresh view starts near empty, below 0.15, rather than at the previous bar's value.
        QVERIFY(host().find("progressView")->property("animatedProgress").toDouble() < 0.15);
    }
};

// Runs every private slot above as a test inside an application object that QTest creates.
QTEST_MAIN(TestIslandViews)
#include "tst_islandviews.moc"
