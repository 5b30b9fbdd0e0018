/*
 * Tests the popover's view model: the character limit, the analyse, answer and generate flow with
 * its budget and cancellation, the skill and model menus, skill editing, sign-out and a few
 * smaller helpers. Most tests build a fresh fixture, script the backend's answers, drive the view
 * model, then wait with QTRY or a marker for it to settle and inspect both its properties and the
 * request bodies the backend received. Time moves only when a test advances the fake clock, so
 * budgets and elapsed seconds are stepped exactly. One test instead runs a development backend
 * against a fake model server on the real clock.
 */
#include "popoverfixture.h"

#include "../support/devbackendprocess.h"
#include "../support/fakemodelserver.h"
#include "../support/marker.h"
#include "../support/stepceiling.h"
#include "platform/linux/systemclock.h"

#include "../support/qmlservices.h"
#include "core/appnotifications.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"
#include "popover/avatarloader.h"
#include "selection/hotkeymanager.h"
#include "ui/kit/kitactions.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace PopoverData;
using Action = PopoverViewModel::ActionState;

namespace {

// The menu entries as text: "--" separator, "Title#" header, "*Title" checked, ">Title[...]" submenu.
QStringList menuLines(const QVariantList &entries)
{
    // Recurses into submenus and joins their lines with commas: a submenu "G" holding a checked
    // "A" and a plain "B" gives ">G[*A,B]". An entry of any other kind, or with no kind, is an
    // item.
    QStringList out;
    for (const QVariant &e : entries) {
        const QVariantMap entry = e.toMap();
        const QString kind = entry.value("kind").toString();
        if (kind == "separator")
            out << "--";
        else if (kind == "header")
            out << entry.value("title").toString() + "#";
        else if (kind == "submenu")
            out << ">" + entry.value("title").toString() + "["
                    + menuLines(entry.value("entries").toList()).join(",") + "]";
        else
            out << (entry.value("checked").toBool() ? "*" : "") + entry.value("title").toString();
    }
    return out;
}

QString repeat(const QString &unit, int times)
{
    // Builds inputs made of many user-visible characters; 10000 family emoji are 110,000 UTF-16
    // units but count as 10000 characters.
    QString s;
    for (int i = 0; i < times; ++i)
        s += unit;
    return s;
}

} // namespace

// Each test builds its own fixture. What outlives a test is the installed fake platform, the
// services and process-wide singletons such as AppNotifications and KitActions.
class TestPopoverViewModel : public QObject
{
    Q_OBJECT

    FakePlatform m_fakePlatform;
    // Held for the whole run so the services exist as long as the test object.
    std::unique_ptr<QmlServices> m_services;

private slots:
    void initTestCase()
    {
        // The expected counters use grouped digits, e.g. "10,000". promptCounterFollowsTheLocale
        // switches the locale and sets this one back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // the texts below
        // The platform is installed before the services are built from the same ports.
        Platform::install(m_fakePlatform.ports());
        m_services = std::make_unique<QmlServices>(m_fakePlatform.ports());
    }

    // ---- the prompt limit counts what the user sees as characters ----

    void promptLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("tooLong");
        QTest::addColumn<QString>("counter");
        const QString family
            = QString::fromUtf8("👨‍👩‍👧‍👦"); // 7 code points, 11 UTF-16 units
        const QString accented = QStringLiteral("e\u0301"); // e + combining acute
        const QString flag = QString::fromUtf8("🇫🇷");
        QTest::newRow("one family emoji") << family << 1 << false << "1 / 10,000";
        QTest::newRow("combining mark") << accented << 1 << false << "1 / 10,000";
        QTest::newRow("10000 ascii") << QString(10000, 'a') << 10000 << false << "10,000 / 10,000";
        QTest::newRow("10001 ascii") << QString(10001, 'a') << 10001 << true << "10,001 / 10,000";
        // 110,000 UTF-16 units yet exactly at the limit, so still allowed.
        QTest::newRow("10000 family emoji") << repeat(family, 10000) << 10000 << false << "10,000 / 10,000";
        QTest::newRow("10001 accented") << repeat(accented, 10001) << 10001 << true << "10,001 / 10,000";
        // 9999 flags plus one letter with its mark make 10000 characters.
        QTest::newRow("9999 flags and a mark")
            << repeat(flag, 9999) + accented << 10000 << false << "10,000 / 10,000";
        // Whitespace counts toward the length and does not make the input empty, so Improve stays
        // available.
        QTest::newRow("spaces only") << QStringLiteral("   \n") << 4 << false << "4 / 10,000";
    }
    void promptLimit()
    {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(bool, tooLong);
        QFETCH(QString, counter);
        PopoverFixture f;
        f.vm.setInputText(text);
        QCOMPARE(f.vm.inputLength(), length);
        QCOMPARE(f.vm.isInputTooLong(), tooLong);
        QCOMPARE(f.vm.inputCounterText(), counter);
        QCOMPARE(f.vm.canImprove(), !tooLong);
        // A prompt over the limit is never sent.
        f.state.setContextSuggestionsEnabled(false);
        // With suggestions off, improvePrompt goes straight to generation and is loading at once,
        // but only when the text is within the limit.
        f.vm.improvePrompt();
        QCOMPARE(f.vm.isLoading(), !tooLong);
    }

    // The counter and the limit are written in the user's number format.
    void promptCounterFollowsTheLocale()
    {
        // Set before the fixture is built. English is restored before the comparisons, because a
        // failing QCOMPARE returns early and would leave German for the tests after it.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        PopoverFixture f;
        f.vm.setInputText(QString(1234, 'a'));
        const QString counter = f.vm.inputCounterText();
        const QString limit = f.vm.tooLongText();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(counter, QStringLiteral("1.234 / 10.000"));
        QCOMPARE(limit, QStringLiteral("Prompt is too long. Shorten to 10.000 characters."));
    }

    void emptyPromptIsNotSent()
    {
        PopoverFixture f;
        QVERIFY(f.vm.isInputEmpty());
        QVERIFY(!f.vm.canImprove());
        f.vm.improvePrompt();
        QVERIFY(f.idle());
        // The limit text uses the locale's grouping, while charactersText below shows plain digits
        // and no singular form: "1 characters".
        QCOMPARE(f.vm.tooLongText(), QStringLiteral("Prompt is too long. Shorten to 10,000 characters."));
        QCOMPARE(PopoverViewModel::charactersText(QString(12345, 'x')), QStringLiteral("12345 characters"));
        QCOMPARE(PopoverViewModel::charactersText(QStringLiteral("x")), QStringLiteral("1 characters"));
    }

    // ---- analyse, answer, generate ----

    void contextFlowSendsTheAnswers()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, 200, analysisAnswer);
        f.backend.answer("POST", generatePath, 200, promptAnswer("Better prompt"));
        f.vm.setInputText(QStringLiteral("make it better"));

        // The move to Analyzing happens before any reply; Questions follows once the analysis
        // answer is handled.
        f.vm.improvePrompt();
        QCOMPARE(f.vm.actionState(), Action::Analyzing);
        QTRY_COMPARE(f.vm.actionState(), Action::Questions);
        // The analysis request carries only the text.
        QCOMPARE(f.lastBody(analyzePath), (QJsonObject { { "text", "make it better" } }));
        ContextCategoryModel *questions = f.vm.contextCategories();
        QCOMPARE(questions->rowCount(), 3);
        // A select question without options takes free text.
        QCOMPARE(questions->categoryAt(0).value("hasOptions").toBool(), true);
        QCOMPARE(questions->categoryAt(2).value("hasOptions").toBool(), false);

        // Answers: "lang" by option, "goal" as whitespace that is kept, and "tone" set and then
        // emptied, which removes it; 2 of 3 are filled.
        questions->chooseOption("lang", "Go");
        questions->setAnswer("goal", "  ");
        questions->setAnswer("tone", "x");
        questions->setAnswer("tone", ""); // emptied again: removed
        QCOMPARE(questions->filledText(), QStringLiteral("2/3 filled"));

        // Generation leaves the question state for Idle while isLoading shows the request in
        // flight.
        f.vm.generateWithContext();
        QVERIFY(f.vm.isLoading());
        QCOMPARE(f.vm.actionState(), Action::Idle);
        QTRY_VERIFY(f.idle());
        QCOMPARE(f.vm.outputText(), QStringLiteral("Better prompt"));
        const QJsonObject body = f.lastBody(generatePath);
        // The whitespace answer is sent unchanged, and the removed one not at all.
        QCOMPARE(
            body.value("context_values").toObject(), (QJsonObject { { "lang", "Go" }, { "goal", "  " } }));
        QCOMPARE(body.value("is_continuation"), QJsonValue(true));
        QCOMPARE(body.value("auto_detect"), QJsonValue(true));
        // Auto skill and general model are sent as their absence, with auto_detect set instead.
        QVERIFY(!body.contains("skill_slug") && !body.contains("target_model"));
        QCOMPARE(body.value("skip_instructions"), QJsonValue(false));
        QCOMPARE(body.value("stream"), QJsonValue(false));

        // Success clears the questions: the next press analyses again, without continuation.
        QCOMPARE(questions->rowCount(), 0);
        QVERIFY(!f.vm.contextIsContinuation());
        f.vm.improvePrompt();
        QVERIFY(f.vm.isAnalyzingContext());
        QTRY_VERIFY(f.idle());
    }

    // An analysis that brings no questions or fails goes on to the rewrite at once, without
    // a word: the button never comes back with nothing to show.
    void analysisOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        // Either outcome must end in exactly one generate request, no error and no question panel.
        QTest::newRow("no questions: rewrites at once") << 200 << noQuestionsAnswer;
        QTest::newRow("failure: rewrites at once, silently") << 500 << QByteArray(R"({"detail":"boom"})");
    }
    void analysisOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, status, answer);
        f.backend.answer("POST", generatePath, 200, promptAnswer("Done"));
        f.vm.setInputText(QStringLiteral("p"));
        f.vm.improvePrompt();
        QTRY_VERIFY(f.idle() && f.count("POST", generatePath) == 1);
        QCOMPARE(f.count("POST", analyzePath), 1);
        QCOMPARE(f.vm.errorMessage(), QString());
        QCOMPARE(f.vm.actionState(), Action::Idle);
        QVERIFY(!f.vm.showContextCategories());
        QCOMPARE(f.vm.outputText(), QStringLiteral("Done"));
    }

    // With a model too slow for the questions the development service answers with the skill's
    // own, which a short prompt has none of: the first Improve ends with the model's rewrite or
    // with the skill's questions, never with the button back and nothing shown.
    void slowModelEndsInARewriteOrQuestions_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("questions");
        QTest::newRow("short prompt: rewritten") << QStringLiteral("fix my code") << false;
        QTest::newRow("long prompt: the skill's questions")
            << QStringLiteral("Write an e-mail to the team about moving the release to next month") << true;
    }
    void slowModelEndsInARewriteOrQuestions()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, questions);
        // This test runs a real development backend and a fake model server with a real clock,
        // because the budget being tested is the backend's own.
        FakeModelServer model;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVELLE_MODEL_API_KEY"), QStringLiteral("sk-test-key"));
        // The backend is started with a questions timeout of 1 and a model timeout of 20. The
        // second argument bounds how long it may take to become ready.
        DevBackendProcess backend({ "--model-url", model.baseUrl(), "--model", "test-rewriter",
                                      "--questions-timeout", "1", "--model-timeout", "20" },
            10000, env);
        QVERIFY2(backend.isReady(), qPrintable(backend.errorString()));
        const QString token = backend.accessTokenFor(QStringLiteral("slow@example.com"));
        QVERIFY(!token.isEmpty());
        // The questions come after the service stopped waiting for them; the rewrite is slow too.
        FakeModelServer::Answer lateQuestions
            = FakeModelServer::chat(QStringLiteral(R"({"categories": []})"));
        // The questions answer is delayed past the service's questions timeout, so the service
        // gives up on it.
        lateQuestions.delayMs = 4000;
        FakeModelServer::Answer slowRewrite = FakeModelServer::chat(QStringLiteral("The model's rewrite."));
        slowRewrite.delayMs = 1500;
        model.enqueue(lateQuestions);
        // Answers are served in queue order: the questions call first, then the rewrite.
        model.enqueue(slowRewrite);

        SystemClock clock;
        MemorySettingsStore settings;
        APIClient api(backend.baseUrl(), nullptr, &clock);
        api.setAccessToken(token);
        AppState state(&settings, &clock, &api);
        PromptService prompts(&api, &state);
        PopoverViewModel vm(&state, &prompts, &clock, &settings, {});
        // The real session only needs an id and an address to start loading the lists.
        state.session()->setUser(User { QStringLiteral("u1"), QStringLiteral("slow@example.com") });
        QVERIFY(QTest::qWaitFor([&] { return state.isDataLoaded(); }, StepCeilingMs));
        vm.setContextSuggestionsEnabled(true);
        vm.setInputText(prompt);
        vm.improvePrompt();
        QCOMPARE(vm.actionState(), Action::Analyzing);
        // The wait ends on either outcome, the question panel or an idle model, within
        // StepCeilingMs.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return vm.actionState() == Action::Questions || (!vm.isLoading() && !vm.isAnalyzingContext());
            },
            StepCeilingMs));
        QCOMPARE(vm.errorMessage(), QString());
        if (questions) {
            QCOMPARE(vm.actionState(), Action::Questions);
            QVERIFY(vm.contextCategories()->rowCount() > 0);
            QVERIFY(vm.outputText().isEmpty());
        } else {
            QCOMPARE(vm.actionState(), Action::Idle);
            QCOMPARE(vm.outputText(), QStringLiteral("The model's rewrite."));
            // Two model calls: the abandoned questions and the rewrite.
            QCOMPARE(model.requests().size(), 2);
        }
    }

    // The wait is counted in seconds from the analysis into the generation; the questions have
    // their own budget, past which the prompt is rewritten without them; Cancel drops the work
    // under way, and its late answer changes nothing.
    void slowModelIsCountedSkippedAndCancelled()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        // The analysis and the first rewrite are held until release(); the second rewrite answers
        // at once.
        f.backend.script("POST", analyzePath, { ScriptedReply { 200, analysisAnswer, true } });
        f.backend.script("POST", generatePath,
            { ScriptedReply { 200, promptAnswer("Late"), true },
                ScriptedReply { 200, promptAnswer("Done") } });
        f.vm.setInputText(QStringLiteral("make it better"));
        f.vm.improvePrompt();
        QTRY_COMPARE(f.count("POST", analyzePath), 1);
        // At one second short of questionsBudgetMs the analysis is still awaited and nothing has
        // been generated.
        f.clock.advance(std::chrono::milliseconds(PopoverViewModel::questionsBudgetMs - 1000));
        QCOMPARE(f.vm.elapsedSeconds(), PopoverViewModel::questionsBudgetMs / 1000 - 1);
        QCOMPARE(f.vm.actionState(), Action::Analyzing);
        QCOMPARE(f.count("POST", generatePath), 0);
        // The last second of the budget moves on to generation with empty context_values, while
        // the held analysis stays unanswered.
        f.clock.advance(std::chrono::milliseconds(1000));
        QVERIFY(f.vm.isLoading());
        QCOMPARE(f.vm.actionState(), Action::Idle);
        QTRY_COMPARE(f.count("POST", generatePath), 1);
        QCOMPARE(f.lastBody(generatePath).value("context_values").toObject(), QJsonObject());
        f.clock.advance(std::chrono::milliseconds(5000));
        // Elapsed time keeps counting from the start of the analysis, not from the generation.
        QCOMPARE(f.vm.elapsedSeconds(), PopoverViewModel::questionsBudgetMs / 1000 + 5);

        // Cancel resets the count to zero and makes Improve available again at once.
        f.vm.cancel();
        QVERIFY(!f.vm.isLoading());
        QVERIFY(f.vm.canImprove());
        QCOMPARE(f.vm.elapsedSeconds(), 0);
        f.backend.release(); // the questions and the first rewrite arrive late
        // The marker waits until the client has handled every reply, so the checks below see the
        // late answers already processed.
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(f.api)));
        QVERIFY(f.vm.outputText().isEmpty());
        QCOMPARE(f.vm.actionState(), Action::Idle);
        QVERIFY(!f.vm.showContextCategories());
        QCOMPARE(f.vm.errorMessage(), QString());

        // A new run without suggestions uses the second scripted rewrite, and its count also ends
        // at zero.
        f.vm.setContextSuggestionsEnabled(false);
        f.vm.improvePrompt();
        QTRY_VERIFY(f.idle());
        QCOMPARE(f.vm.outputText(), QStringLiteral("Done"));
        QCOMPARE(f.vm.elapsedSeconds(), 0);
    }

    // Stopping the work closes its connection, so the backend stops too: Cancel in either step,
    // the questions' request past their budget, and a sign-out. Nothing the aborted request
    // ends with is shown.
    void stoppedWorkClosesItsConnection_data()
    {
        QTest::addColumn<bool>("questions");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("output");
        // Only the budget row lets the rewrite answer, so it alone expects output.
        QTest::newRow("cancel the questions") << true << "cancel"
                                              << "";
        QTest::newRow("cancel the rewrite") << false << "cancel"
                                            << "";
        QTest::newRow("questions past their budget") << true << "budget"
                                                     << "Done";
        QTest::newRow("signed out while rewriting") << false << "sign out"
                                                    << "";
    }
    void stoppedWorkClosesItsConnection()
    {
        QFETCH(bool, questions);
        QFETCH(QString, how);
        QFETCH(QString, output);
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        // hang keeps the connection open without answering, so only the client can end it.
        f.backend.script("POST", analyzePath, { ServerStep { .hang = true } });
        const bool rewriteAnswers = how == QLatin1String("budget");
        f.backend.script(
            "POST", generatePath, { ServerStep { .body = promptAnswer("Done"), .hang = !rewriteAnswers } });
        f.vm.setContextSuggestionsEnabled(questions);
        f.vm.setInputText(QStringLiteral("make it better"));
        QSignalSpy errors(&f.vm, &PopoverViewModel::errorMessageChanged);
        f.vm.improvePrompt();
        // One connection is open and waiting: the analysis's or the rewrite's, depending on the
        // row.
        QTRY_COMPARE(f.backend.openWaiting(), 1);
        QCOMPARE(f.count("POST", questions ? analyzePath : generatePath), 1);

        if (how == QLatin1String("cancel"))
            f.vm.cancel();
        else if (how == QLatin1String("budget"))
            f.clock.advance(std::chrono::milliseconds(PopoverViewModel::questionsBudgetMs));
        else
            f.state.clearUserData(true);
        // A count of zero means the client closed its connection; 20 s allows for the socket
        // teardown being seen.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.openWaiting(), 0, 20000);
        QTRY_VERIFY(f.idle());
        // The aborted reply is freed once what it ended with was handled.
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(f.api)));
        QVERIFY(f.idle());
        QCOMPARE(f.vm.actionState(), Action::Idle);
        QCOMPARE(f.vm.outputText(), output);
        QCOMPARE(f.vm.errorMessage(), QString());
        // errorMessageChanged must not fire at all, not even to clear the message.
        QCOMPARE(errors.count(), 0);
        QCOMPARE(f.vm.elapsedSeconds(), 0);
    }

    void failedGenerationKeepsTheAnswers()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, 200, analysisAnswer);
        // The first generation fails and the retry succeeds, so the test can show the answers
        // surviving the failure.
        f.backend.script("POST", generatePath,
            { ScriptedReply { 500, R"({"detail":"boom"})" }, ScriptedReply { 200, promptAnswer("Second") } });
        f.vm.setInputText(QStringLiteral("p"));
        f.vm.improvePrompt();
        QTRY_COMPARE(f.vm.actionState(), Action::Questions);
        f.vm.contextCategories()->setAnswer("goal", "speed");
        f.vm.generateWithContext();
        QTRY_VERIFY(f.idle());
        QVERIFY(!f.vm.errorMessage().isEmpty());
        QVERIFY(f.vm.outputText().isEmpty());
        QCOMPARE(f.vm.actionState(), Action::Idle); // hidden, but held

        f.vm.improvePrompt(); // generates again, no new analysis, same answers
        QVERIFY(f.vm.errorMessage().isEmpty());
        QTRY_VERIFY(f.idle());
        // The retry reuses the held questions instead of analysing again.
        QCOMPARE(f.count("POST", analyzePath), 1);
        QCOMPARE(f.lastBody(generatePath).value("context_values").toObject(),
            (QJsonObject { { "goal", "speed" } }));
        QCOMPARE(f.vm.outputText(), QStringLiteral("Second"));
    }

    void skipDropsAnswersButKeepsContinuation()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, 200, analysisAnswer);
        f.backend.answer("POST", generatePath, 200, promptAnswer("x"));
        f.vm.setInputText(QStringLiteral("p"));
        f.vm.improvePrompt();
        QTRY_COMPARE(f.vm.actionState(), Action::Questions);
        f.vm.contextCategories()->setAnswer("goal", "speed");
        // Skip sends no answers but keeps the analysis's continuation flag.
        f.vm.skipContext();
        QTRY_VERIFY(f.idle());
        const QJsonObject body = f.lastBody(generatePath);
        QCOMPARE(body.value("context_values").toObject(), QJsonObject());
        QCOMPARE(body.value("is_continuation"), QJsonValue(true));
    }

    void requestCarriesTheChoices_data()
    {
        QTest::addColumn<QString>("skill");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("instructions");
        QTest::newRow("auto, general") << "auto"
                                       << "general" << true;
        QTest::newRow("skill and model, instructions off") << "coder"
                                                           << "sonnet" << false;
    }
    void requestCarriesTheChoices()
    {
        QFETCH(QString, skill);
        QFETCH(QString, model);
        QFETCH(bool, instructions);
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        // Without suggestions Improve skips the analysis, so the body shows only the pickers and
        // the instructions switch.
        f.state.setContextSuggestionsEnabled(false);
        f.backend.answer("POST", generatePath, 200, promptAnswer("x"));
        f.vm.setSelectedSkill(skill);
        f.state.setSelectedTargetModel(model);
        f.state.setGeneralInstructionsEnabled(instructions);
        f.vm.setInputText(QStringLiteral("p"));
        f.vm.improvePrompt();
        QTRY_VERIFY(f.idle());
        const QJsonObject body = f.lastBody(generatePath);
        // "auto" and "general" are sent as missing fields, e.g. the row "coder", "sonnet" sends
        // both slug and model.
        QCOMPARE(body.value("skill_slug").toString(), skill == "auto" ? QString() : skill);
        QCOMPARE(body.value("auto_detect").toBool(), skill == "auto");
        QCOMPARE(body.value("target_model").toString(), model == "general" ? QString() : model);
        QCOMPARE(body.value("skip_instructions").toBool(), !instructions);
        QCOMPARE(body.value("context_values").toObject(), QJsonObject());
        // No analysis ran, so there is no continuation flag to send.
        QVERIFY(!body.contains("is_continuation"));
    }

    // ---- pickers ----

    void skillMenu_data()
    {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("title");
        // Every menu ends with these actions, whatever the list holds.
        const QStringList tail { "--", "Add New Skill", "Add general instruction" };
        // An empty list leaves only Auto-detect; no instructions means no General instructions
        // item.
        QTest::newRow("empty list, no instructions")
            << false << QString() << "auto" << QStringList { "*Auto-detect", "--" } + tail << "Auto-detect";
        QTest::newRow("blank instructions count as none")
            << false << " \n "
            << "auto" << QStringList { "*Auto-detect", "--" } + tail << "Auto-detect";
        // User skills come under My Skills and system skills under System Skills, the inactive
        // Coder included. The general instructions item shows checked.
        QTest::newRow("sections and instructions") << true << "Be brief"
                                                   << "coder"
                                                   << QStringList { "Auto-detect", "*General instructions",
                                                          "--", "My Skills#", "My Writer", "System Skills#",
                                                          "*Coder", "Reviewer" }
                + tail << "Coder";
        // A slug that is not in the list checks nothing and becomes the title as it stands.
        QTest::newRow("unknown slug shows itself") << true << QString() << "gone"
                                                   << QStringList { "Auto-detect", "--", "My Skills#",
                                                          "My Writer", "System Skills#", "Coder", "Reviewer" }
                + tail << "gone";
    }
    void skillMenu()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, instructions);
        QFETCH(QString, selected);
        QFETCH(QStringList, lines);
        QFETCH(QString, title);
        PopoverFixture f;
        if (!loaded)
            f.backend.answer(
                "GET", skillsPath, 200, R"({"skills":[],"total":0,"system_count":0,"user_count":0})");
        // A null string means no instructions at all; a blank one is passed through so the menu
        // can ignore it.
        f.signIn(user(instructions.isNull() ? std::nullopt : std::optional<QString>(instructions)));
        QTRY_VERIFY(f.state.isDataLoaded());
        f.vm.setSelectedSkill(selected);
        QCOMPARE(menuLines(f.vm.skillMenuEntries()), lines);
        QCOMPARE(f.vm.skillTitle(), title);
        // Only Auto-detect has no skill to view.
        QCOMPARE(f.vm.canViewSkill(), selected != "auto");
    }

    void skillMenuChoices()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded(user(QStringLiteral("Be brief"))));
        QSignalSpy settings(KitActions::instance(), &KitActions::openSettingsRequested);
        // Menu values are "kind:payload" strings; a skill choice changes the popover's selection
        // only.
        f.vm.chooseMenuValue("skill:writer");
        QCOMPARE(f.vm.selectedSkill(), QStringLiteral("writer"));
        QCOMPARE(f.state.selectedSkill(), QStringLiteral("auto")); // the popover's choice is its own
        // This flips general instructions off, having been on before.
        f.vm.chooseMenuValue("action:generalInstructions");
        QVERIFY(!f.state.generalInstructionsEnabled());
        f.vm.chooseMenuValue("action:newSkill");
        QVERIFY(f.vm.skillEditor()->isOpen());
        QCOMPARE(f.vm.skillEditor()->mode(), PopoverSkillEditor::Create);
        QVERIFY(!f.vm.skillEditor()->skillMap().isValid());
        // Asks for settings tab 1 through openSettingsRequested.
        f.vm.chooseMenuValue("action:addInstruction");
        QCOMPARE(f.state.pendingSettingsTab(), 1);
        QCOMPARE(settings.count(), 1);
        f.vm.openProfile();
        QCOMPARE(f.state.pendingSettingsTab(), 0);
        QCOMPARE(settings.count(), 2);
        // "Open Settings to Sign In" goes to the Account tab, not the last one shown.
        f.state.clearPendingSettingsTab();
        f.vm.openSettingsToSignIn();
        QCOMPARE(f.state.pendingSettingsTab(), 0);
        QCOMPARE(settings.count(), 3);
        // A model choice, unlike a skill, is written to the shared state.
        f.vm.chooseMenuValue("model:opus");
        QCOMPARE(f.state.selectedTargetModel(), QStringLiteral("opus"));
        f.vm.toggleContextSuggestions();
        QVERIFY(!f.state.contextSuggestionsEnabled());
        // The suggestions switch is stored under contextSuggestionsKey.
        QCOMPARE(f.settings.value(AppState::contextSuggestionsKey), QVariant(false));
    }

    void modelMenu_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("title");
        // The general entry comes from the "general" object, and each group becomes a submenu; the
        // flat models array is not shown.
        QTest::newRow("grouped: flat list not shown")
            << groupedModelsAnswer << "opus"
            << QStringList { "General", "--", ">Anthropic[Claude Sonnet 4,*Claude Opus 4]", ">OpenAI[GPT-5]" }
            << "Claude Opus 4";
        // The flat list's "general" entry is not repeated as an item, and its long name is
        // shortened to "General".
        QTest::newRow("flat: no general item, general name shortened")
            << flatModelsAnswer << "general" << QStringList { "*General", "--", "Midjourney", "GPT-5" }
            << "General";
        QTest::newRow("flat: selected by id")
            << flatModelsAnswer << "mj" << QStringList { "General", "--", "*Midjourney", "GPT-5" }
            << "Midjourney";
        // An unknown id checks nothing, and the title falls back to General.
        QTest::newRow("unknown id: General, nothing checked")
            << flatModelsAnswer << "nope" << QStringList { "General", "--", "Midjourney", "GPT-5" }
            << "General";
    }
    void modelMenu()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, selected);
        QFETCH(QStringList, lines);
        QFETCH(QString, title);
        PopoverFixture f;
        // A flat answer fails the grouped reading, which the state then retries flat.
        f.backend.answer("GET", modelsPath, 200, answer);
        QVERIFY(f.signInLoaded());
        f.state.setSelectedTargetModel(selected);
        QCOMPARE(menuLines(f.vm.modelMenuEntries()), lines);
        QCOMPARE(f.vm.modelTitle(), title);
    }

    void flatModelNamedGeneralIsTitledGeneral()
    {
        PopoverFixture f;
        f.backend.answer("GET", modelsPath, 200,
            R"json({"models":[{"id":"plain","name":"General (No Special Format)","category":"x"}]})json");
        QVERIFY(f.signInLoaded());
        f.state.setSelectedTargetModel("plain");
        // The title is taken from the entry's name, not its id, so "plain" still reads General. A
        // flat answer yields no groups.
        QCOMPARE(f.vm.modelTitle(), QStringLiteral("General"));
        QCOMPARE(f.vm.modelGroups()->rowCount(), 0);
    }

    // ---- skills ----

    void loadSkillOpensTheEditor_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<PopoverSkillEditor::Mode>("mode");
        // Only the author "system" opens read-only; any other author, even an empty one, opens for
        // editing.
        QTest::newRow("system") << "system" << PopoverSkillEditor::View;
        QTest::newRow("user") << "ann" << PopoverSkillEditor::Edit;
        QTest::newRow("empty author") << "" << PopoverSkillEditor::Edit;
    }
    void loadSkillOpensTheEditor()
    {
        QFETCH(QString, author);
        QFETCH(PopoverSkillEditor::Mode, mode);
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("GET", skillsPath + "/coder", 200, skillAnswer("coder", author));
        f.vm.setSelectedSkill("coder");
        f.vm.loadSkillForEditing();
        PopoverSkillEditor *editor = f.vm.skillEditor();
        QTRY_VERIFY(editor->isOpen());
        QCOMPARE(editor->mode(), mode);
        QCOMPARE(editor->skillMap().toMap().value("slug").toString(), QStringLiteral("coder"));

        // Update goes to the slug and reloads the skill list only.
        f.backend.answer("PUT", skillsPath + "/coder", 200, skillAnswer("coder", author));
        const int listsBefore = f.count("GET", skillsPath);
        const int modelsBefore = f.count("GET", modelsPath);
        // Dismissing right after saving does not stop the save or the list reload that follows it.
        editor->saveEdited({ { "name", "Renamed" }, { "content", "new" } });
        editor->dismiss();
        QTRY_COMPARE(f.count("GET", skillsPath), listsBefore + 1);
        // Models are not reloaded after a skill update.
        QCOMPARE(f.count("GET", modelsPath), modelsBefore);
        // The PUT body holds only the fields given.
        QCOMPARE(f.lastBody(skillsPath + "/coder", "PUT"),
            (QJsonObject { { "name", "Renamed" }, { "content", "new" } }));
        QCOMPARE(f.vm.selectedSkill(), QStringLiteral("coder"));
    }

    void skillActionFailures()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.vm.loadSkillForEditing(); // "auto": nothing to load
        QCOMPARE(f.count("GET", skillsPath + "/auto"), 0);
        f.vm.setSelectedSkill("missing");
        // With no answer scripted for that path the load fails, and the editor stays closed.
        f.vm.loadSkillForEditing();
        QTRY_COMPARE(f.vm.errorMessage(), QStringLiteral("Failed to load skill details"));
        PopoverSkillEditor *editor = f.vm.skillEditor();
        QVERIFY(!editor->isOpen());

        // With the editor open a failed create is the editor's to show, not the popover's too;
        // with it gone, the popover's.
        f.backend.answer("POST", skillsPath, 400, R"({"detail":"Slug taken"})");
        editor->startNew();
        QSignalSpy failed(editor, &PopoverSkillEditor::requestFailed);
        editor->saveNew({ { "name", "N" }, { "slug", "n" } });
        // Waits up to 10 s for the editor's own failure signal.
        QVERIFY(failed.wait(10000));
        QVERIFY(failed.constFirst().constFirst().toString().startsWith(
            QStringLiteral("Failed to create skill: ")));
        QVERIFY(!f.vm.errorMessage().startsWith(QStringLiteral("Failed to create skill: ")));
        editor->dismiss();
        // Scripted again for the save made with the editor dismissed, whose failure goes to the
        // popover.
        f.backend.answer("POST", skillsPath, 400, R"({"detail":"Slug taken"})");
        editor->saveNew({ { "name", "N" }, { "slug", "n" } });
        QTRY_VERIFY(f.vm.errorMessage().startsWith(QStringLiteral("Failed to create skill: ")));
        // The second failure did not reach the editor's signal.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(f.vm.selectedSkill(), QStringLiteral("missing"));

        // Without a skill handed to the editor an update does nothing: the next save's request
        // is the first the backend gets.
        const int before = int(f.backend.received.size());
        editor->saveEdited({ { "name", "x" } });
        f.backend.answer("POST", skillsPath, 400, R"({"detail":"Slug taken"})");
        editor->saveNew({ { "name", "N" }, { "slug", "n" } });
        // The marker waits for a new request, and the first one at index before being a POST shows
        // saveEdited sent nothing.
        QVERIFY(reachMarker([&] { return f.backend.received.size() > before; }));
        QCOMPARE(f.backend.received.at(before).method, QByteArray("POST"));
    }

    void createdSkillIsSelectedAtOnce()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", skillsPath, 200, skillAnswer("fresh", "ann"));
        const int lists = f.count("GET", skillsPath);
        f.vm.skillEditor()->saveNew({ { "name", "Fresh" }, { "slug", "fresh" }, { "description", "d" },
            { "category", "c" }, { "isActive", true }, { "content", "c" } });
        // The new slug is selected as soon as the create succeeds.
        QTRY_COMPARE(f.vm.selectedSkill(), QStringLiteral("fresh"));
        QCOMPARE(f.vm.skillTitle(), QStringLiteral("fresh")); // until the reloaded list holds it
        QTRY_COMPARE(f.count("GET", skillsPath), lists + 1);
        // The editor's isActive key goes out as is_active.
        QCOMPARE(f.lastBody(skillsPath).value("is_active"), QJsonValue(true));
    }

    // ---- showing, signing out ----

    void onAppearLoadsOnceThenReloads()
    {
        PopoverFixture f;
        f.vm.onAppear(); // signed out: nothing
        QCOMPARE(f.backend.received.size(), 0);
        QVERIFY(f.signInLoaded()); // sign-in loads once
        QCOMPARE(f.count("GET", skillsPath), 1);
        // A later showing reloads both lists, which makes the count for each reach 2.
        AppNotifications::instance()->postPopoverWillShow(); // a later showing reloads both
        QTRY_COMPARE(f.count("GET", modelsPath), 2);
        QCOMPARE(f.count("GET", skillsPath), 2);
    }

    void signOutClearsWhatBelongsToTheAccount()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.backend.answer("POST", analyzePath, 200, analysisAnswer);
        // The generation is held, so that its answer can arrive after the sign-out.
        f.backend.script("POST", generatePath, { ScriptedReply { 200, promptAnswer("late"), true } });
        f.vm.setSelectedTab(PopoverViewModel::History);
        f.vm.setSelectedSkill("coder");
        f.vm.setInputText("secret prompt");
        f.vm.improvePrompt();
        QTRY_COMPARE(f.vm.actionState(), Action::Questions);
        f.vm.contextCategories()->setAnswer("goal", "x");
        f.vm.generateWithContext();
        QTRY_COMPARE(f.backend.heldCount(), 1);
        // A skill being created in the open editor.
        f.backend.script("POST", skillsPath, { ScriptedReply { 200, skillAnswer("mine", "ann"), true } });
        PopoverSkillEditor *editor = f.vm.skillEditor();
        editor->startNew();
        QSignalSpy saved(editor, &PopoverSkillEditor::requestSucceeded);
        editor->saveNew({ { "name", "Mine" }, { "slug", "mine" } });
        QTRY_COMPARE(f.backend.heldCount(), 2);

        f.state.clearUserData(true);
        QVERIFY(!f.vm.isAuthenticated());
        QCOMPARE(f.vm.selectedSkill(), QStringLiteral("auto"));
        QVERIFY(f.vm.inputText().isEmpty());
        QVERIFY(f.vm.errorMessage().isEmpty());
        QCOMPARE(f.vm.contextCategories()->rowCount(), 0);
        QVERIFY(f.idle());
        QCOMPARE(f.vm.selectedTab(), int(PopoverViewModel::History)); // the tab stays
        // Coach marks are off while signed out.
        QVERIFY(!f.vm.coachMarksAllowed());
        QVERIFY(!editor->isOpen());

        // The answers of the earlier account's requests are dropped.
        f.backend.release();
        QVERIFY(reachMarker(repliesHandled<QNetworkReply>(f.api)));
        QVERIFY(f.vm.outputText().isEmpty());
        QCOMPARE(f.vm.selectedSkill(), QStringLiteral("auto"));
        // The held create must not report success to the editor.
        QCOMPARE(saved.size(), 0);
    }

    // The popover's skill starts on the stored default, goes back to it for each session and
    // takes a new default at once.
    void skillStartsOnTheDefault()
    {
        // Built by hand so the default can be stored before the view model reads it on
        // construction.
        MemorySettingsStore settings;
        settings.setValue(AppState::defaultSkillKey, QStringLiteral("coder"));
        FakeClock clock;
        APIClient api { QUrl(QStringLiteral("http://127.0.0.1:9")) };
        AppState state { &settings, &clock, &api };
        PromptService prompts { &api, &state };
        PopoverViewModel vm { &state, &prompts, &clock, &settings, {} };
        QCOMPARE(vm.selectedSkill(), QStringLiteral("coder"));
        vm.setSelectedSkill("writer");
        // A new session puts the selection back on the default, discarding "writer".
        state.session()->setUser(PopoverData::user());
        QCoreApplication::sendPostedEvents();
        QVERIFY(vm.isAuthenticated());
        QCOMPARE(vm.selectedSkill(), QStringLiteral("coder"));
        vm.setSelectedSkill("writer");
        state.clearUserData(true);
        QCOMPARE(vm.selectedSkill(), QStringLiteral("coder"));
        // A changed default is taken over at once, without a new session.
        settings.setValue(AppState::defaultSkillKey, QStringLiteral("reviewer"));
        QCOMPARE(vm.selectedSkill(), QStringLiteral("reviewer"));
    }

    void transcriptReplacesThePrompt()
    {
        PopoverFixture f;
        f.vm.setInputText("typed");
        // A blank transcript leaves the typed text in place.
        f.vm.applyTranscript("  ");
        QCOMPARE(f.vm.inputText(), QStringLiteral("typed"));
        f.vm.applyTranscript("spoken words");
        QCOMPARE(f.vm.inputText(), QStringLiteral("spoken words"));
    }

    void copyPutsTheResultOnTheClipboard()
    {
        PopoverFixture f;
        QVERIFY(f.signInLoaded());
        f.state.setContextSuggestionsEnabled(false);
        f.backend.answer("POST", generatePath, 200, promptAnswer("Result text"));
        f.vm.setInputText("p");
        f.vm.improvePrompt();
        QTRY_VERIFY(f.idle());
        f.vm.copyOutput();
        // The result goes to the fixture's own clipboard, not the system's.
        QCOMPARE(f.clipboard.text(), QStringLiteral("Result text"));
    }

    void footerFollowsTheImproveShortcut()
    {
        PopoverFixture f;
        QCOMPARE(f.vm.footerText(), QStringLiteral("Super+Shift+I to improve selected text"));
        QSignalSpy changed(&f.vm, &PopoverViewModel::footerTextChanged);
        // Changing the stored shortcut updates the footer and emits exactly one footerTextChanged.
        f.settings.setValue(
            HotKeyManager::settingsKey(HotKeyManager::ImproveText), QStringLiteral("Ctrl+Alt+P"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.vm.footerText(), QStringLiteral("Ctrl+Alt+P to improve selected text"));
    }

    void expandedDoneAsksForThePopover100msLater()
    {
        PopoverFixture f;
        QSignalSpy reopen(AppNotifications::instance(), &AppNotifications::reopenPopover);
        {
            PopoverViewModel shortLived(&f.state, &f.prompts, &f.clock, &f.settings, {});
            shortLived.finishExpandedWindow();
        }
        // At 99 ms nothing has fired; one more millisecond reaches 100.
        f.clock.advance(99ms);
        QCOMPARE(reopen.count(), 0);
        f.clock.advance(1ms);
        QCOMPARE(reopen.count(), 1);
    }

    // ---- the question form's rules ----

    void questionForm()
    {
        ContextCategoryModel model;
        ContextCategory lang { "lang", "Language", "Which?", ContextCategoryType::select,
            QStringList { "C++", "Go" } };
        ContextCategory goal { "goal", "Goal", "What?", ContextCategoryType::text, std::nullopt };
        model.setCategories({ lang, goal });
        // With no answers the text is empty rather than "0/2 filled".
        QCOMPARE(model.filledText(), QString());
        model.toggle("lang");
        QCOMPARE(model.selectedRow(), 0);
        model.toggle("goal"); // switches
        QCOMPARE(model.selectedRow(), 1);
        model.toggle("goal"); // closes
        QCOMPARE(model.selectedRow(), -1);
        model.toggle("nope"); // matches nothing: no editor
        QCOMPARE(model.selectedRow(), -1);

        model.toggle("lang");
        QVERIFY(!model.submitCustom("lang", QString())); // empty Return does nothing
        QCOMPARE(model.selectedRow(), 0);
        // Accepted custom text closes the editor and prefills it next time.
        QVERIFY(model.submitCustom("lang", "Rust"));
        QCOMPARE(model.selectedRow(), -1);
        QCOMPARE(model.customPrefill("lang"), QStringLiteral("Rust"));
        model.chooseOption("lang", "Go");
        QCOMPARE(model.customPrefill("lang"), QString()); // an option is no custom text
        QCOMPARE(model.filledText(), QStringLiteral("1/2 filled"));
        model.setAnswer("goal", "g");
        model.setAnswer("goal", "");
        QVERIFY(!model.answers().contains("goal"));
        QCOMPARE(model.filledText(), QStringLiteral("1/2 filled"));
        const QModelIndex first = model.index(0);
        // AnsweredRole follows the answers: "lang" has one, "goal" was emptied.
        QCOMPARE(model.data(first, ContextCategoryModel::AnsweredRole).toBool(), true);
        QCOMPARE(model.data(model.index(1), ContextCategoryModel::AnsweredRole).toBool(), false);
    }

    // ---- avatar ----

    void avatarAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Only https with a host is accepted.
        QTest::newRow("https") << "https://cdn.example.com/a.png" << true;
        QTest::newRow("http") << "http://cdn.example.com/a.png" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no host") << "https:///a.png" << false;
        QTest::newRow("not a url") << "::::" << false;
    }
    void avatarAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(AvatarLoader::acceptedAddress(text).has_value(), accepted);
    }

    void avatarDecodeRefusesHugeImages()
    {
        // Encodes a solid red PNG of the given size in memory.
        const auto png = [](QSize size) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::red);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return bytes;
        };
        // A 40 by 80 image comes out as a ScaledSize square, with transparent corners outside the
        // circle and red at the centre.
        const QImage small = AvatarLoader::decode(png({ 40, 80 }));
        QCOMPARE(small.size(), QSize(AvatarLoader::ScaledSize, AvatarLoader::ScaledSize));
        QCOMPARE(small.pixelColor(0, 0).alpha(), 0); // corners outside the circle
        QCOMPARE(
            small.pixelColor(AvatarLoader::ScaledSize / 2, AvatarLoader::ScaledSize / 2), QColor(Qt::red));
        // A 5000 by 10 image and bytes that are no image both decode to a null image.
        QVERIFY(AvatarLoader::decode(png({ 5000, 10 })).isNull());
        QVERIFY(AvatarLoader::decode("not an image").isNull());
    }
};

QTEST_MAIN(TestPopoverViewModel)
#include "tst_popoverviewmodel.moc"
