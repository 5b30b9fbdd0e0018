/*
 * Exercises the floating island view model against a fixture that provides a fake server, clock,
 * text access, settings and log. init gives each test a fresh fixture and model, and makeModel
 * records every stateChanged as a describe() string in states, which most tests compare as a
 * whole. Time moves only through the fake clock. runUntilSettled steps it until the model rests,
 * and reachMarker with repliesHandled or postedEventsHandled flushes pending replies and events
 * before a test asserts that something did not happen. Server answers are scripted per path and
 * used in order; a step can be delayed, left hanging, or held until release(). The cases cover
 * refusals, analysis and generation roads, write-back outcomes, dismissal timers, cancel, budgets
 * and late answers.
 */
#include "islandfixture.h"
#include "marker.h"

#include "platform/fake/fakeplatform.h"
#include "selection/hotkeymanager.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>

using namespace std::chrono_literals;

using Answers = QMap<QString, QString>;

namespace {
// Parses to an object, so comparisons ignore key order and whitespace in the literals. Text that
// does not parse yields an empty object.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

class TestIslandViewModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<IslandFixture> f;
    // Built from raw pointers into the fixture, so it must be destroyed before the fixture;
    // cleanup resets it first.
    std::unique_ptr<FloatingIslandViewModel> vm;
    QStringList states;
    IslandDesktop desktop; // none unless a case gives one

    // Replaces any earlier model. The lambda reads vm at call time, so each state the current
    // model enters is appended to states as its describe() string.
    void makeModel()
    {
        vm = std::make_unique<FloatingIslandViewModel>(
            f->state.get(), f->prompts.get(), f->access.get(), f->clock.get(), desktop);
        connect(vm.get(), &FloatingIslandViewModel::stateChanged, this,
            [this] { states << describe(vm->state()); });
    }
    // Moves the clock in small steps until the model rests in a state that waits for someone.
    void runUntilSettled()
    {
        // Processing and expanded are the states still in motion; the four listed here wait for
        // the user or have ended.
        const auto settled = [this] {
            const auto k = vm->state().kind();
            return k == FloatingIslandState::Success || k == FloatingIslandState::Error
                || k == FloatingIslandState::Context || k == FloatingIslandState::Collapsed;
        };
        // At most 3000 steps of 20 ms, which is 60 s of fake time. The short real wait lets queued
        // events and network replies run between steps.
        for (int i = 0; i < 3000 && !settled(); ++i) {
            f->clock->advance(20ms);
            QTest::qWait(2);
        }
        QVERIFY(settled());
    }
    // Turns pairs into a map. A repeated key keeps the last value.
    QMap<QString, QString> answers(std::initializer_list<std::pair<QString, QString>> items)
    {
        QMap<QString, QString> m;
        for (const auto &[k, v] : items)
            m.insert(k, v);
        return m;
    }

private slots:
    // Suggestions start off, so Improve goes straight to generation unless a test turns them on.
    // states is cleared so the record starts empty.
    void init()
    {
        f = std::make_unique<IslandFixture>();
        desktop = {};
        f->state->setSelectedSkill(QStringLiteral("code-review"));
        f->state->setSelectedTargetModel(QStringLiteral("gpt-4o"));
        f->state->setContextSuggestionsEnabled(false);
        makeModel();
        states.clear();
    }
    void cleanup()
    {
        vm.reset();
        f.reset();
    }

    void startsFromTheSharedChoice()
    {
        QCOMPARE(vm->selectedSkill(), QStringLiteral("code-review"));
        QCOMPARE(vm->selectedModel(), QStringLiteral("gpt-4o"));
        QCOMPARE(vm->contextSuggestionsEnabled(), false);
        QCOMPARE(describe(vm->state()), QStringLiteral("collapsed"));

        // Made before the session seeded the skill (the default, a sign-in's reset): it follows.
        f->settings->setValue(AppState::defaultSkillKey, QStringLiteral("writing"));
        // After the reset the shared skill comes from the default stored in the settings, and the
        // model reports that new value rather than the one it started with.
        f->state->clearUserData(false);
        QCOMPARE(vm->selectedSkill(), QStringLiteral("writing"));
    }

    // Improve's own checks: an error that stays, with nothing sent and the shared choice untouched.
    void improveRefusals_data()
    {
        QTest::addColumn<QString>("selection"); // "<none>": never captured
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing captured") << "<none>" << true << "error:No text selected";
        QTest::newRow("empty text (shortcut found nothing)") << "" << true << "error:No text selected";
        QTest::newRow("signed out") << "make it better" << false << "error:Please sign in first";
    }
    void improveRefusals()
    {
        QFETCH(QString, selection);
        QFETCH(bool, signedIn);
        QFETCH(QString, expected);
        if (signedIn)
            f->signIn();
        if (selection != QLatin1String("<none>"))
            vm->captureSelection(selection);
        // The island's own choice is changed before Improve, and the refusal must not pass it on
        // to the shared state, which stays "code-review".
        vm->setSelectedSkill(QStringLiteral("other-skill"));
        QSignalSpy hides(vm.get(), &FloatingIslandViewModel::hideRequested);

        vm->improve();
        // Exactly one recorded state: a refusal goes straight to the error, with no processing
        // step before it.
        QCOMPARE(states, QStringList { expected });
        // 10 s is well past the phase pauses, so any request the model had started would have been
        // sent by now.
        f->clock->advance(10s);
        // A request made would have left a reply until it was answered and handled.
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        QCOMPARE(describe(vm->state()), expected);
        // No hide request: the error stays on screen.
        QCOMPARE(hides.size(), 0);
        QCOMPARE(f->server->received.size(), 0);
        QCOMPARE(f->state->selectedSkill(), QStringLiteral("code-review"));
    }

    // Phases, requests and bodies from Improve to success.
    void improveRoads_data()
    {
        QTest::addColumn<bool>("suggestions");
        QTest::addColumn<int>("analysisStatus"); // 0: no analysis expected
        QTest::addColumn<QByteArray>("analysisAnswer");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("body");

        // The four states of the road with no questions, shared by the three rows that end in
        // success.
        const QStringList plain { "processing:Analyzing", "processing:Generating", "processing:Finalizing",
            "success" };
        // With suggestions off the body has no is_continuation key. The whole object is compared,
        // so adding or dropping a key fails the row.
        QTest::newRow("suggestions off: straight to generation")
            << false << 0 << QByteArray() << plain
            << QByteArray(R"({"text": "make it better", "context_values": {}, "skill_slug": "code-review",
                              "auto_detect": false, "stream": false, "target_model": "gpt-4o",
                              "skip_instructions": false})");
        // An analysis that returns no questions adds is_continuation false to the generation body.
        QTest::newRow("analysis without questions goes on")
            << true << 200 << kNoQuestions << plain
            << QByteArray(R"({"text": "make it better", "context_values": {}, "skill_slug": "code-review",
                              "auto_detect": false, "stream": false, "target_model": "gpt-4o",
                              "skip_instructions": false, "is_continuation": false})");
        // A failed analysis is not shown to the user, and the body matches the suggestions-off
        // one, with no is_continuation.
        QTest::newRow("failed analysis goes on, error dropped")
            << true << 500 << QByteArray(R"({"detail": "analysis down"})") << plain
            << QByteArray(R"({"text": "make it better", "context_values": {}, "skill_slug": "code-review",
                              "auto_detect": false, "stream": false, "target_model": "gpt-4o",
                              "skip_instructions": false})");
        // An empty body means no generation is expected: the run ends on the questions panel.
        QTest::newRow("questions: the panel waits")
            << true << 200 << kOneQuestion << QStringList { "processing:Analyzing", "context" }
            << QByteArray();
    }
    void improveRoads()
    {
        QFETCH(bool, suggestions);
        QFETCH(int, analysisStatus);
        QFETCH(QByteArray, analysisAnswer);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, body);
        f->signIn();
        // The analysis path is scripted even in the row where it must not be called; the expected
        // paths then show it was never hit.
        f->server->script(kAnalyzePath, { { analysisStatus, analysisAnswer } });
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(suggestions);

        vm->improve();
        runUntilSettled();
        QCOMPARE(states, expected);

        QStringList paths;
        for (const auto &r : f->server->received)
            paths << r.decodedPath;
        QStringList expectedPaths;
        // The expected request list follows from the row: a nonzero analysis status adds the
        // analysis, and a non-empty body adds the generation. The questions row therefore expects
        // the analysis only.
        if (analysisStatus)
            expectedPaths << kAnalyzePath;
        if (!body.isEmpty())
            expectedPaths << kGeneratePath;
        QCOMPARE(paths, expectedPaths);
        if (analysisStatus) {
            // The analysis carries the skill, never the model.
            QCOMPARE(json(f->server->received.first().body),
                json(R"({"text": "make it better", "skill_slug": "code-review"})"));
        }
        if (!body.isEmpty())
            QCOMPARE(json(f->server->received.last().body), json(body));
        // The island's choice became the shared one, switch included (kept in the settings).
        QCOMPARE(f->state->contextSuggestionsEnabled(), suggestions);
        QCOMPARE(f->settings->value(AppState::contextSuggestionsKey).toBool(), suggestions);
    }

    // After the questions: answers decide the phases; only non-empty answers are sent.
    void generateWithAnswers_data()
    {
        QTest::addColumn<Answers>("given");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("contextValues");
        // Answered questions switch the road to the research phases instead of the plain three.
        const QStringList researched { "processing:ResearchingContext", "processing:ReviewingDocs",
            "processing:Polishing", "success" };
        // Of the two answers only "lang" is sent, because the empty "tone" is dropped from
        // context_values.
        QTest::newRow("an answer") << answers({ { "lang", "C++" }, { "tone", "" } }) << researched
                                   << QByteArray(R"({"lang": "C++"})");
        QTest::newRow("an emptied answer is no answer")
            << answers({ { "lang", "" } })
            << QStringList { "processing:Analyzing", "processing:Generating", "processing:Finalizing",
                   "success" }
            << QByteArray("{}");
        QTest::newRow("skipped: no answers") << Answers()
                                             << QStringList { "processing:Analyzing", "processing:Generating",
                                                    "processing:Finalizing", "success" }
                                             << QByteArray("{}");
    }
    void generateWithAnswers()
    {
        QFETCH(Answers, given);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, contextValues);
        f->signIn();
        f->server->script(kAnalyzePath, { { 200, kOneQuestion } });
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(true);
        vm->improve();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("context"));
        QCOMPARE(vm->contextCategories().size(), 1);
        QCOMPARE(vm->contextSkillName(), QStringLiteral("Code Review"));

        // Cleared so that only the states of the generation after the questions are compared.
        states.clear();
        vm->setContextValues(given);
        vm->generate();
        runUntilSettled();
        QCOMPARE(states, expected);
        const QJsonObject sent = json(f->server->received.last().body);
        QCOMPARE(sent.value(QStringLiteral("context_values")).toObject(), json(contextValues));
        // is_continuation is true in every row, even when no answers are sent.
        QCOMPARE(sent.value(QStringLiteral("is_continuation")), QJsonValue(true));
        // Success forgets the questions and answers.
        QVERIFY(vm->contextCategories().isEmpty());
        QVERIFY(vm->contextValues().isEmpty());
        QVERIFY(!vm->contextIsContinuation());
    }

    // Each phase step is held 0.2 s: the request leaves only after the first pause and the
    // write-back waits for the second.
    void phasePauses()
    {
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->improve();
        // With suggestions off, improve() has already moved past Analyzing by the time it returns.
        QCOMPARE(describe(vm->state()), QStringLiteral("processing:Generating"));
        // A request made would have left a reply until the server had it and its answer was
        // handled.
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        QCOMPARE(f->server->received.size(), 0);
        // 199 ms is one step short of the 200 ms pause, so nothing may have been sent yet; the
        // next 1 ms completes the pause.
        f->clock->advance(199ms);
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        QCOMPARE(f->server->received.size(), 0);
        f->clock->advance(1ms);
        QTRY_COMPARE(describe(vm->state()), QStringLiteral("processing:Finalizing"));
        QVERIFY(reachMarker(postedEventsHandled()));
        // The answer has moved the model to Finalizing, but the source window is not activated
        // until the second pause has passed.
        QVERIFY(!f->log->events.contains(QStringLiteral("activate 42")));
        f->clock->advance(200ms);
        // 42 is the id of the source window that the fixture's access gives at capture.
        QTRY_VERIFY(f->log->events.contains(QStringLiteral("activate 42")));
    }

    // The answer goes back only into the window the text came from, after it is re-activated;
    // the result is kept with Copy either way, and "Done!" only when the paste was confirmed.
    void writeBack_data()
    {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("note"); // why it was not written, where the user is told
        QTest::newRow("source window")
            << "live" << QStringList { "activate 42", "paste into 42: Better." } << "success" << QString();
        QTest::newRow("paste not confirmed") << "unconfirmed" << QStringList { "activate 42", "paste failed" }
                                             << "success, not inserted" << QString();
        // Window 42 is marked gone, so its activation fails, nothing is pasted, and the note tells
        // the user where the keyboard went.
        QTest::newRow("source window gone")
            << "gone" << QStringList { "activate 42 failed" } << "success, not inserted"
            << QString::fromLatin1(FloatingIslandViewModel::KeyboardMovedNote);
        // Without trust, or without a remembered window, write-back logs nothing at all.
        QTest::newRow("no access") << "untrusted" << QStringList() << "success, not inserted" << QString();
        QTest::newRow("no window remembered")
            << "none" << QStringList() << "success, not inserted" << QString();
    }
    void writeBack()
    {
        QFETCH(QString, condition);
        QFETCH(QStringList, events);
        QFETCH(QString, outcome);
        QFETCH(QString, note);
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        // Clearing the active source before capture leaves the model with no window to return to.
        if (condition == QLatin1String("none"))
            f->access->active.reset();
        vm->captureSelection(QStringLiteral("make it better"));
        // The user has moved on to another window by the time the answer comes.
        f->access->active = TextSource { 7, 700, QStringLiteral("other") };
        // The conditions are set after capture, so they act only on the write-back.
        if (condition == QLatin1String("gone"))
            f->access->goneWindows.insert(42);
        if (condition == QLatin1String("untrusted"))
            f->access->trusted = false;
        if (condition == QLatin1String("unconfirmed"))
            f->access->pasteWorks = false;
        vm->improve();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), outcome);
        QCOMPARE(vm->state().note(), note);
        QCOMPARE(f->log->events, events);
        // The result is kept in every row, whether or not it was pasted.
        QCOMPARE(vm->lastResult()->improvedText, QStringLiteral("Better."));
        // The map handed to QML carries the same text under the key improvedText.
        QCOMPARE(vm->lastResultVariant().toMap().value(QStringLiteral("improvedText")).toString(),
            QStringLiteral("Better."));
        // Nothing of ours lands on the user's clipboard unasked: Copy is the way to the text.
        QVERIFY(f->access->clipboard.isEmpty());
    }

    // The writer's verdicts as the island tells them, every time: a paste nothing could show
    // is done but unchecked (in a Chromium-based browser, with what would let it be checked);
    // a selection no longer found where it was read gets nothing written, "Not inserted" and
    // Copy, and says why. The write is given the selection read, to find it again.
    void writerVerdicts_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<bool>("inserted");
        QTest::addColumn<QString>("note");
        // Two window classes share the same note, and a third gets the generic unchecked one.
        const QString chromium = QString::fromLatin1(FloatingIslandViewModel::ChromiumPagesNote);
        QTest::newRow("chromium, unchecked")
            << "Chromium" << int(PasteOutcome::PastedUnchecked) << true << chromium;
        QTest::newRow("chrome, unchecked")
            << "Google-chrome" << int(PasteOutcome::PastedUnchecked) << true << chromium;
        QTest::newRow("an editor, unchecked") << "Mousepad" << int(PasteOutcome::PastedUnchecked) << true
                                              << QString::fromLatin1(FloatingIslandViewModel::UncheckedNote);
        QTest::newRow("chromium, pasted and shown") << "Chromium" << int(PasteOutcome::Pasted) << true << "";
        QTest::newRow("chromium, the selection moved")
            << "Chromium" << int(PasteOutcome::SelectionMoved) << false
            << QString::fromLatin1(FloatingIslandViewModel::SelectionMovedNote);
        QTest::newRow("chromium, not inserted") << "Chromium" << int(PasteOutcome::NotPasted) << false << "";
    }
    void writerVerdicts()
    {
        QFETCH(QString, windowClass);
        QFETCH(int, verdict);
        QFETCH(bool, inserted);
        QFETCH(QString, note);
        f->signIn();
        // One scripted answer per round. The second round shows that the verdict and note are
        // reported the same way again after a reset.
        f->server->script(kGeneratePath, { { 200, kPromptAnswer }, { 200, kPromptAnswer } });
        f->access->verdict = PasteOutcome(verdict);
        for (int round = 0; round < 2; ++round) {
            f->access->active = TextSource { 42, 4200, windowClass, windowClass.toLower() };
            vm->captureSelection(QStringLiteral("make it better"));
            vm->improve();
            runUntilSettled();
            QVERIFY(vm->state().is(FloatingIslandState::Success));
            QCOMPARE(vm->state().inserted(), inserted);
            QCOMPARE(vm->state().showCopyButton(), true);
            QCOMPARE(vm->state().note(), note);
            // The write was handed the selection as it was captured, so the writer can look for it
            // again.
            QCOMPARE(f->access->soughtSelection, std::optional<QString>("make it better"));
            // Reset between rounds, so the second round starts from a fresh showing.
            vm->reset();
        }
    }

    // In a Wayland session the desktop may ask whether we may type: the island says so while
    // this showing's paste waits for the answer, and only then (not while the rewrite is made).
    void desktopQuestionShowsWhileThePasteWaits()
    {
        // A local platform supplies the consent port. The model is rebuilt so that it takes the
        // desktop with that port set.
        FakePlatform platform;
        desktop.typingConsent = platform.waylandPorts().typingConsent;
        makeModel();
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        FakeTypingConsent &consent = platform.typingConsent;
        // The consent question is asked and answered during the source window's activation, which
        // is inside the paste's wait.
        f->access->beforeActivate = [&] {
            consent.ask();
            consent.answer();
        };
        vm->captureSelection(QStringLiteral("make it better"));
        vm->improve();
        // This question comes while the rewrite is still being made. The expected record has only
        // one "desktop asking" entry, from the activation, so this question must change nothing.
        consent.ask();
        consent.answer();
        runUntilSettled();
        // Cleared before the local consent object it refers to goes out of scope.
        f->access->beforeActivate = nullptr;
        QCOMPARE(states,
            QStringList({ "processing:Analyzing", "processing:Generating", "processing:Finalizing",
                "processing:Finalizing, desktop asking", "processing:Finalizing", "success" }));
        vm.reset(); // before the desktop it was given
    }

    // A result that went nowhere outlives the 5 s dismissal, so the user can still copy it.
    void notInsertedResultStaysLonger()
    {
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        f->access->pasteWorks = false;
        vm->captureSelection(QStringLiteral("make it better"));
        vm->improve();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("success, not inserted"));
        QSignalSpy hides(vm.get(), &FloatingIslandViewModel::hideRequested);
        // 100 ms past the ordinary dismissal delay, the not-inserted result must still be showing.
        f->clock->advance(std::chrono::milliseconds(FloatingIslandViewModel::dismissDelayMs + 100));
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(hides.size(), 0);
        QCOMPARE(describe(vm->state()), QStringLiteral("success, not inserted"));
        // Adding the difference between the two delays brings the total to the longer delay plus
        // 100 ms, so the hide is now due.
        f->clock->advance(std::chrono::milliseconds(
            FloatingIslandViewModel::notInsertedDismissDelayMs - FloatingIslandViewModel::dismissDelayMs));
        QTRY_COMPARE(hides.size(), 1);
        QCOMPARE(describe(vm->state()), QStringLiteral("collapsed"));
    }

    // The banner's hint names the improve shortcut as stored, and follows a change of it.
    void shortcutHintFollowsTheStoredShortcut()
    {
        QSignalSpy changes(vm.get(), &FloatingIslandViewModel::shortcutHintChanged);
        // The starting hint comes from the improve shortcut already stored in the fixture's
        // settings.
        QCOMPARE(vm->shortcutHint(), QStringLiteral("Press Super+Shift+I"));
        const QString key = HotKeyManager::settingsKey(HotKeyManager::ImproveText);
        f->settings->setValue(key, QStringLiteral("Ctrl+Alt+P"));
        QCOMPARE(vm->shortcutHint(), QStringLiteral("Press Ctrl+Alt+P"));
        QCOMPARE(changes.size(), 1);
        // With no shortcut stored the hint is empty, and that change emits the second signal.
        f->settings->setValue(key, HotKeyManager::noShortcut());
        QCOMPARE(vm->shortcutHint(), QString());
        // Another key leaves it alone.
        f->settings->setValue(
            HotKeyManager::settingsKey(HotKeyManager::VoiceInput), QStringLiteral("Ctrl+Alt+V"));
        // Still two signals: a change to another shortcut key emits nothing.
        QCOMPARE(changes.size(), 2);

        // A model made after the change starts from it.
        f->settings->setValue(key, QStringLiteral("Meta+Alt+I"));
        makeModel();
        // The stored Meta modifier is shown as Super in the hint.
        QCOMPARE(vm->shortcutHint(), QStringLiteral("Press Super+Alt+I"));
    }

    // A clipboard too large to set aside is not given up unasked: the result waits with Copy
    // and the question, however long; a yes pastes it, replacing the clipboard.
    void clipboardTooLargeAsksFirst()
    {
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        f->access->clipboardTooLarge = true;
        QSignalSpy hides(vm.get(), &FloatingIslandViewModel::hideRequested);
        vm->captureSelection(QStringLiteral("make it better"));
        vm->improve();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("success asking to replace the clipboard"));
        QVERIFY(vm->state().showCopyButton());
        // This state is 480 wide, wider than the 340 of an ordinary success.
        QCOMPARE(vm->state().size().width(), 480);
        QCOMPARE(f->log->events, QStringList({ "activate 42", "clipboard too large: nothing pasted" }));
        // Twice the dismissal delay passes, and the question still waits, with no hide.
        f->clock->advance(std::chrono::milliseconds(FloatingIslandViewModel::dismissDelayMs * 2));
        QCoreApplication::processEvents();
        QCOMPARE(describe(vm->state()), QStringLiteral("success asking to replace the clipboard"));
        QCOMPARE(hides.count(), 0);

        f->log->events.clear();
        // The state turns to plain success at once, while the paste runs as work in progress on
        // the shared state.
        vm->replaceClipboardAndPaste();
        QCOMPARE(describe(vm->state()), QStringLiteral("success"));
        QVERIFY(f->state->isProcessing()); // the paste is a road under way
        // Up to 50 steps of 20 ms, stopping as soon as the three expected events are logged.
        for (int i = 0; i < 50 && f->log->events.size() < 3; ++i) {
            f->clock->advance(20ms);
            QTest::qWait(2);
        }
        QCOMPARE(
            f->log->events, QStringList({ "activate 42", "clipboard given up", "paste into 42: Better." }));
        // Asked once: a second yes does nothing.
        vm->replaceClipboardAndPaste();
        f->clock->advance(std::chrono::milliseconds(FloatingIslandViewModel::dismissDelayMs));
        QCoreApplication::processEvents();
        QCOMPARE(f->log->events.size(), 3);
        // One hide in total, coming after the dismissal delay that follows the completed paste;
        // the processing flag has dropped again.
        QCOMPARE(hides.count(), 1);
        QVERIFY(!f->state->isProcessing());
    }

    // A failed generation: the message the popover shows too; questions and answers are kept
    // for Retry, which sends them again without a new analysis.
    void generationErrors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("backend error")
            << 500 << QByteArray(R"({"detail": "Quota exceeded"})") << "error:Quota exceeded";
        QTest::newRow("signed out on the server")
            << 401 << QByteArray() << "error:Please sign in to continue";
        // improved_text has the wrong type and originalText is absent, and the message names
        // originalText.
        QTest::newRow("unreadable answer")
            << 200 << QByteArray(R"({"improved_text": 3})")
            << "error:The server's answer could not be read: originalText: required field is missing.";
    }
    void generationErrors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        f->signIn();
        f->server->script(kAnalyzePath, { { 200, kOneQuestion } });
        // The first generation answer fails; the second one, used by Retry, succeeds.
        f->server->script(kGeneratePath, { { status, answer }, { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(true);
        vm->improve();
        runUntilSettled();
        vm->setContextValues(answers({ { "lang", "Go" } }));
        vm->generate();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), expected);
        // mid(6) removes the "error:" prefix, leaving the message that lastError reports.
        QCOMPARE(vm->lastError(), expected.mid(6));
        QCOMPARE(vm->contextCategories().size(), 1);
        QCOMPARE(vm->contextValues(), answers({ { "lang", "Go" } }));

        f->server->received.clear();
        vm->improve(); // Retry
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("success"));
        // Retry makes a single request, to generation, with the kept answer.
        QCOMPARE(f->server->received.size(), 1);
        QCOMPARE(f->server->received.first().decodedPath, kGeneratePath);
        QCOMPARE(json(f->server->received.first().body).value(QStringLiteral("context_values")).toObject(),
            json(R"({"lang": "Go"})"));
    }

    // The 5 s dismissal acts only while the model is still in that case and that showing.
    void dismissals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("success left alone") << 200 << "nothing" << true;
        // An error stays until it is closed: it may not have been read yet.
        QTest::newRow("error left alone") << 500 << "nothing" << false;
        QTest::newRow("success, then a new showing") << 200 << "new showing" << false;
        QTest::newRow("error, then a new showing") << 500 << "new showing" << false;
        QTest::newRow("error, then a new showing's own error") << 500 << "new error" << false;
        QTest::newRow("error, then Retry still running") << 500 << "retry" << false;
    }
    void dismissals()
    {
        QFETCH(int, status);
        QFETCH(QString, meanwhile);
        QFETCH(bool, dismissed);
        f->signIn();
        // A Retry's request hangs, so the model stays in processing.
        f->server->script(kGeneratePath,
            status == 200 ? QList<ServerStep> { { 200, kPromptAnswer } }
                          : QList<ServerStep> { { 500, R"({"detail": "down"})" },
                              { 200, kPromptAnswer, "application/json", 0, true } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->improve();
        runUntilSettled();
        const QString settled = describe(vm->state());
        QVERIFY(settled == QLatin1String("success") || settled == QLatin1String("error:down"));
        QSignalSpy hides(vm.get(), &FloatingIslandViewModel::hideRequested);

        // 2 s before the intervening action and 3.1 s after it, 5.1 s in total, which is just past
        // the 5 s dismissal.
        f->clock->advance(2s);
        if (meanwhile == QLatin1String("new showing")) {
            vm->reset();
            vm->captureSelection(QStringLiteral("next text"));
        } else if (meanwhile == QLatin1String("new error")) {
            vm->reset();
            // An empty capture makes Improve refuse with its own error, so a new error replaces
            // the old one.
            vm->captureSelection(QString());
            vm->improve();
        } else if (meanwhile == QLatin1String("retry")) {
            vm->improve();
            // The 200 ms pause lets the Retry's request leave, so the server has received two
            // requests.
            f->clock->advance(200ms);
            QTRY_COMPARE(f->server->received.size(), 2);
        }
        f->clock->advance(3100ms);
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(hides.size(), dismissed ? 1 : 0);
        if (dismissed) {
            QCOMPARE(describe(vm->state()), QStringLiteral("collapsed"));
            QVERIFY(!vm->savedSelection());
            QVERIFY(!vm->lastResult());
        } else if (meanwhile == QLatin1String("new showing")) {
            QCOMPARE(vm->savedSelection(), std::optional<QString>(QStringLiteral("next text")));
        } else if (meanwhile == QLatin1String("new error")) {
            QCOMPARE(describe(vm->state()), QStringLiteral("error:No text selected"));
        } else if (meanwhile == QLatin1String("nothing")) {
            // Ten more minutes show that a lone error is never dismissed by the timer.
            f->clock->advance(10min);
            QVERIFY(reachMarker(postedEventsHandled()));
            QCOMPARE(hides.size(), 0);
            QCOMPARE(describe(vm->state()), QStringLiteral("error:down"));
        } else {
            QVERIFY(vm->state().is(FloatingIslandState::Processing));
        }
    }

    // A slow model shows how long it has been working; Cancel stops the wait, its late answer
    // changes nothing and pastes nothing, and the same selection can be improved again.
    void slowModelIsCountedAndCancelled()
    {
        f->signIn();
        f->server->script(kGeneratePath,
            { { 200, kPromptAnswer, "application/json", 0, false, true }, { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        QSignalSpy ticks(vm.get(), &FloatingIslandViewModel::elapsedSecondsChanged);
        vm->improve();
        QCOMPARE(vm->elapsedSeconds(), 0);
        // After the 200 ms pause the request leaves and the wait begins.
        f->clock->advance(200ms);
        QTRY_COMPARE(f->server->received.size(), 1);
        // Each fake second moves the counter by one, giving twelve change signals over twelve
        // seconds.
        for (int second = 1; second <= 12; ++second) {
            f->clock->advance(1s);
            QCOMPARE(vm->elapsedSeconds(), second);
        }
        QCOMPARE(ticks.size(), 12);
        QCOMPARE(describe(vm->state()), QStringLiteral("processing:Generating"));

        states.clear();
        vm->cancel();
        // Cancel returns to expanded, not collapsed, and keeps the captured selection so it can be
        // improved again.
        QCOMPARE(states, QStringList { "expanded" });
        QCOMPARE(vm->elapsedSeconds(), 0);
        QCOMPARE(vm->savedSelection(), std::optional<QString>(QStringLiteral("make it better")));
        f->server->release(); // the dropped answer arrives
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        f->clock->advance(5s);
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(states, QStringList { "expanded" });
        QCOMPARE(vm->elapsedSeconds(), 0);
        QVERIFY(!vm->lastResult());
        QCOMPARE(f->log->events, QStringList());
        vm->cancel(); // nothing to cancel
        QCOMPARE(states, QStringList { "expanded" });

        vm->improve();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("success"));
        // Two requests in total: the cancelled one and the new one.
        QCOMPARE(f->server->received.size(), 2);
    }

    // Stopping the model's work closes its connection, so the backend stops too: Cancel and
    // closing the island in either step, and the questions' request past their budget. Nothing
    // the aborted request ends with is shown.
    void stoppedWorkClosesItsConnection_data()
    {
        QTest::addColumn<bool>("questions");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("after");
        QTest::newRow("cancel the questions") << true << "cancel"
                                              << "expanded";
        QTest::newRow("cancel the rewrite") << false << "cancel"
                                            << "expanded";
        QTest::newRow("close while asking the questions") << true << "close"
                                                          << "collapsed";
        QTest::newRow("close while rewriting") << false << "close"
                                               << "collapsed";
        QTest::newRow("questions past their budget") << true << "budget"
                                                     << "success";
    }
    void stoppedWorkClosesItsConnection()
    {
        QFETCH(bool, questions);
        QFETCH(QString, how);
        QFETCH(QString, after);
        f->signIn();
        // The analysis never answers, so only an abort can end that connection.
        f->server->script(kAnalyzePath, { { .hang = true } });
        const bool rewriteAnswers = how == QLatin1String("budget");
        // Generation hangs too, except in the budget row, where it answers so the rewrite can
        // finish.
        f->server->script(kGeneratePath, { { 200, kPromptAnswer, "application/json", 0, !rewriteAnswers } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(questions);
        vm->improve();
        // Without questions the generation request leaves only after one phase pause.
        if (!questions)
            f->clock->advance(std::chrono::milliseconds(FloatingIslandViewModel::phasePauseMs));
        // One open connection on the server: the hanging request of the step under test.
        QTRY_COMPARE(f->server->openWaiting(), 1);
        QCOMPARE(f->server->received.last().decodedPath, questions ? kAnalyzePath : kGeneratePath);

        if (how == QLatin1String("cancel"))
            vm->cancel();
        else if (how == QLatin1String("close"))
            vm->reset();
        else
            f->clock->advance(std::chrono::milliseconds(FloatingIslandViewModel::questionsBudgetMs));
        // Up to 20 s of real time for the aborted connection to be seen closed by the server.
        QTRY_COMPARE_WITH_TIMEOUT(f->server->openWaiting(), 0, 20000);
        if (rewriteAnswers)
            runUntilSettled();
        // The aborted reply is freed once what it ended with was handled.
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        QCOMPARE(describe(vm->state()), after);
        QCOMPARE(vm->lastError(), QString());
        QCOMPARE(vm->elapsedSeconds(), 0);
        // No error state may appear anywhere in the recorded run.
        QVERIFY(!states.join(',').contains(QLatin1String("error")));
    }

    // The questions have a budget of their own: past it the rewrite goes on without them (once),
    // and the questions' late answer is dropped.
    void slowQuestionsAreSkipped()
    {
        f->signIn();
        f->server->script(kAnalyzePath, { { 200, kOneQuestion, "application/json", 0, false, true } });
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(true);
        vm->improve();
        QTRY_COMPARE(f->server->received.size(), 1);
        // 100 ms short of the budget the model is still analyzing, and no second request has been
        // made.
        f->clock->advance(std::chrono::milliseconds(FloatingIslandViewModel::questionsBudgetMs - 100));
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(describe(vm->state()), QStringLiteral("processing:Analyzing"));
        QCOMPARE(f->server->received.size(), 1);
        f->clock->advance(100ms);
        // The wait goes on counting into the rewrite.
        QCOMPARE(vm->elapsedSeconds(), FloatingIslandViewModel::questionsBudgetMs / 1000);
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("success"));
        QCOMPARE(f->server->received.size(), 2);
        QCOMPARE(f->server->received.last().decodedPath, kGeneratePath);
        QCOMPARE(json(f->server->received.last().body).value(QStringLiteral("context_values")).toObject(),
            QJsonObject());
        states.clear();
        // The held analysis answer finally arrives and must leave no state and no questions.
        f->server->release();
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        QCOMPARE(states, QStringList());
        QVERIFY(vm->contextCategories().isEmpty());
    }

    // Work that comes back after its showing ended is dropped: no state, no paste, no result.
    void lateResultsAreDropped_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("late generation") << "generation";
        QTest::newRow("late analysis") << "analysis";
        QTest::newRow("closed while the window settles") << "write-back";
    }
    void lateResultsAreDropped()
    {
        QFETCH(QString, during);
        f->signIn();
        // Write-back answers at once; the other rows delay the server by 300 ms, so the answer
        // comes after the reset.
        const int delay = during == QLatin1String("write-back") ? 0 : 300;
        f->server->script(kAnalyzePath, { { 200, kOneQuestion, "application/json", delay } });
        f->server->script(kGeneratePath, { { 200, kPromptAnswer, "application/json", delay } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(during == QLatin1String("analysis"));
        vm->improve();
        // With suggestions on, the analysis request needs no pause; the other rows wait the 200 ms
        // phase pause.
        if (during != QLatin1String("analysis"))
            f->clock->advance(200ms);
        QTRY_COMPARE(f->server->received.size(), 1);
        // Waits until the source window is activated, then clears the log, so that any later paste
        // would show up.
        if (during == QLatin1String("write-back")) {
            QTRY_COMPARE(describe(vm->state()), QStringLiteral("processing:Finalizing"));
            f->clock->advance(200ms);
            QTRY_COMPARE(f->log->events, QStringList { "activate 42" });
            f->log->events.clear();
        }

        vm->reset(); // closed; then raised again for another selection
        vm->captureSelection(QStringLiteral("another"));
        states.clear();
        // The server answers after its delay; the reply is freed once that answer was handled.
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(*f->client)));
        f->clock->advance(1s);
        QVERIFY(reachMarker(postedEventsHandled()));
        QCOMPARE(states, QStringList());
        QCOMPARE(describe(vm->state()), QStringLiteral("collapsed"));
        QVERIFY(vm->contextCategories().isEmpty());
        QVERIFY(!vm->lastResult());
        QCOMPARE(f->log->events, QStringList());
        // Still one request: the new capture alone starts no Improve.
        QCOMPARE(f->server->received.size(), 1);
    }

    // Reset clears everything tied to the showing and keeps the chosen skill, model and switch,
    // which Improve has already made the shared choice.
    void resetKeepsTheChoice()
    {
        f->signIn();
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        vm->setSelectedSkill(QStringLiteral("writing"));
        vm->setSelectedModel(QStringLiteral("claude"));
        vm->setContextSuggestionsEnabled(false);
        vm->captureSelection(QStringLiteral("make it better"));
        vm->improve();
        runUntilSettled();
        QVERIFY(vm->lastResult());

        vm->reset();
        QCOMPARE(describe(vm->state()), QStringLiteral("collapsed"));
        QVERIFY(!vm->lastResult());
        QVERIFY(!vm->savedSelection());
        QVERIFY(!vm->savedFocusContext());
        QVERIFY(vm->lastError().isEmpty());
        QCOMPARE(vm->selectedSkill(), QStringLiteral("writing"));
        QCOMPARE(vm->selectedModel(), QStringLiteral("claude"));
        QCOMPARE(vm->contextSuggestionsEnabled(), false);
        QCOMPARE(f->state->selectedSkill(), QStringLiteral("writing"));
        QCOMPARE(f->state->selectedTargetModel(), QStringLiteral("claude"));
    }

    // Skip drops the questions and their answers and generates without them.
    void skipGeneratesWithoutTheQuestions()
    {
        f->signIn();
        f->server->script(kAnalyzePath, { { 200, kOneQuestion } });
        f->server->script(kGeneratePath, { { 200, kPromptAnswer } });
        vm->captureSelection(QStringLiteral("make it better"));
        vm->setContextSuggestionsEnabled(true);
        vm->improve();
        runUntilSettled();
        QCOMPARE(describe(vm->state()), QStringLiteral("context"));
        // The answer is set through the category model, and Skip must drop it, leaving
        // context_values empty.
        vm->contextCategoryModel()->setAnswer(QStringLiteral("lang"), QStringLiteral("Go"));

        states.clear();
        vm->skipContext();
        QVERIFY(vm->contextCategories().isEmpty());
        runUntilSettled();
        // The states are the plain no-question road, not the research one, because no answers
        // remain.
        QCOMPARE(states,
            (QStringList {
                "processing:Analyzing", "processing:Generating", "processing:Finalizing", "success" }));
        QCOMPARE(json(f->server->received.last().body).value(QStringLiteral("context_values")).toObject(),
            QJsonObject());
    }
};

QTEST_GUILESS_MAIN(TestIslandViewModel)
#include "tst_islandviewmodel.moc"
