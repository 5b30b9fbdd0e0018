/*
 * Drives AppState through a scripted HTTP backend and fake clock and settings to pin down its
 * contract. Account and flow operations are posted and land next turn in call order. clearUserData
 * resets only per-user state. Loads start only when their guard allows, grouped target models fall
 * back to the flat list, and answers from loads started before a clear never land. Fixture builds
 * the backend, counting network, clock, settings, APIClient and AppState in that order, and tests
 * script answers before calling loadUserData or refreshSkills. Tests then wait on model resets,
 * isDataLoadedChanged or a console line.
 */
#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/roadunderway.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"
#include "scriptedserver.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Endpoints the scripted backend answers; the target-models path serves both the grouped attempt
// and the flat fallback.
const QString skillsPath = QStringLiteral("/api/v1/skills");
const QString modelsPath = QStringLiteral("/api/v1/prompts/target-models");

// One active skill whose name and slug equal the argument and whose id adds "-id"; for example
// "skill-1" yields id "skill-1-id", and skillNames reads back "skill-1".
QByteArray skillsBody(const QString &name)
{
    return QStringLiteral(
        R"({"skills":[{"id":"%1-id","name":"%1","slug":"%1","description":"d","category":"c",)"
        R"("is_active":true,"is_system":false}],"total":1,"system_count":0,"user_count":1})")
        .arg(name)
        .toUtf8();
}

// Grouped shape with a general entry, one group and one model, all tagged: tag "old" gives general
// "General old", group "g-old" and model "m-old", which the fallback test later checks survive.
QByteArray groupedBody(const QString &tag)
{
    return QStringLiteral(
        R"({"general":{"id":"general","name":"General %1"},)"
        R"("groups":[{"id":"g-%1","name":"Group %1","models":[{"id":"m-%1","name":"M %1"}]}],)"
        R"("models":[{"id":"m-%1","name":"M %1","category":"chat"}]})")
        .arg(tag)
        .toUtf8();
}

// Flat shape with only a models array and ids "flat-<tag>". It serves as the fallback answer, and
// as a grouped answer lacking the general entry in the "flat shape only" row.
QByteArray flatBody(const QString &tag)
{
    return QStringLiteral(R"({"models":[{"id":"flat-%1","name":"Flat %1","category":"chat"}]})")
        .arg(tag)
        .toUtf8();
}

// Error body paired with 4xx and 5xx statuses in the scripts below.
const QByteArray serverError = R"({"detail":"boom"})";

// Counts requests the moment they are made, so "no load started" needs no waiting.
class CountingNetwork : public QNetworkAccessManager
{
public:
    // Every reply this manager hands out reports finished here, so finished counts answers that
    // have come back and been handed on.
    CountingNetwork()
    {
        connect(this, &QNetworkAccessManager::finished, this, [this] { ++finished; });
    }
    // Raised synchronously inside createRequest, in the same turn the request is issued.
    int created = 0;
    int finished = 0;
    // True once every request made so far has been answered and its caller resumed.
    bool settled() const { return finished == created; }

protected:
    // Every get or post on a QNetworkAccessManager passes through this virtual, so counting here
    // needs no event loop turn.
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        ++created;
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

User makeUser(const QString &id)
{
    return User { id, id + QStringLiteral("@example.com"), QStringLiteral("Full Name"), std::nullopt,
        std::nullopt, std::nullopt };
}

QStringList skillNames(const AppState &state)
{
    QStringList names;
    for (const SkillSummary &s : state.cachedSkills())
        names << s.name;
    return names;
}

QStringList modelIds(const AppState &state)
{
    QStringList ids;
    for (const TargetModel &m : state.cachedTargetModels())
        ids << m.id;
    return ids;
}

// Members are built in declaration order, so api can take the backend URL and network, and state
// can take settings, clock and api. Reordering them would hand over objects not yet constructed.
// Destruction runs in reverse, so state goes first.
struct Fixture
{
    ScriptedServer backend;
    CountingNetwork network;
    FakeClock clock;
    MemorySettingsStore settings;
    APIClient api { backend.baseUrl(), &network };
    AppState state { &settings, &clock, &api };

    // Every request carries "Bearer token-a" until a test swaps the token, as staleLoadDoesNotLand
    // does for user b.
    Fixture() { api.setAccessToken(QStringLiteral("token-a")); }

    void signIn(const QString &id = QStringLiteral("a"))
    {
        // setUser is posted rather than applied at once, as postedOperationsApplyNextTurnInOrder
        // shows. Flushing posted events makes the session authenticated before signIn returns.
        state.session()->setUser(makeUser(id));
        QCoreApplication::sendPostedEvents();
        QVERIFY(state.session()->isAuthenticated());
    }
    // Both endpoints succeed, and models use the grouped shape, so groups and the general entry
    // are filled as well as the flat list.
    void scriptSuccess(const QString &tag = QStringLiteral("1"))
    {
        backend.answer("GET", skillsPath, 200, skillsBody(QStringLiteral("skill-") + tag));
        backend.answer("GET", modelsPath, 200, groupedBody(tag));
    }
    // Loads, and waits until the load has finished one way or the other.
    void loadAndWait(bool force, const QString &endLine = {})
    {
        // Created before the load so any failure line printed during it is captured.
        ConsoleCapture console;
        QSignalSpy loaded(&state, &AppState::isDataLoadedChanged);
        // Checks the call really issued a request. A load skipped by its guard would otherwise
        // only show up as a five-second timeout.
        const int before = network.created;
        state.loadUserData(force);
        QVERIFY(network.created > before);
        // With no endLine the wait is for success, meaning data loaded and the signal seen.
        // Otherwise it waits for exactly one console line with that prefix, such as the models
        // failure message.
        if (endLine.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(state.isDataLoaded() && loaded.count() > 0, 5000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(console.countStartingWith(endLine) == 1, 5000);
    }
};

} // namespace

class TestAppState : public QObject
{
    Q_OBJECT
private slots:
    // The account operations change nothing in the calling turn, then apply in call order.
    void postedOperationsApplyNextTurnInOrder()
    {
        FakeClock clock;
        MemorySettingsStore settings;
        // No APIClient is needed because these calls never load anything.
        AppState state(&settings, &clock, nullptr);
        QStringList log;
        connect(state.session(), &SessionState::isAuthenticatedChanged, this, [&] {
            // The user is stored before the flag moves.
            log << QStringLiteral("auth=%1 user=%2")
                       .arg(state.session()->isAuthenticated())
                       .arg(state.session()->user().has_value());
        });
        connect(state.flows(), &AuthFlowState::pendingConfirmationEmailChanged, this,
            [&] { log << QStringLiteral("confirm=") + state.flows()->pendingConfirmationEmail(); });
        connect(&state, &AppState::pendingSettingsTabChanged, this,
            [&] { log << QStringLiteral("tab=%1").arg(state.pendingSettingsTab()); });

        // None of these calls changes state in this turn; the checks just below and the empty log
        // prove it.
        state.session()->setUser(makeUser(QStringLiteral("a")));
        state.flows()->setEmailConfirmationPending(QStringLiteral("first@example.com"));
        state.flows()->enterPasswordRecoveryMode();
        state.flows()->clearEmailConfirmationPending();
        state.flows()->setEmailConfirmationPending(QStringLiteral("second@example.com"));
        state.session()->setUser(std::nullopt);
        state.flows()->setRecoveryOTPPending(QStringLiteral("reset@example.com"));

        QVERIFY(!state.session()->isAuthenticated());
        QVERIFY(!state.flows()->isEmailConfirmationPending());
        QVERIFY(!state.flows()->isPasswordRecoveryMode());
        QCOMPARE(state.pendingSettingsTab(), -1);
        QVERIFY(log.isEmpty());

        // One event loop pass applies the queue in call order. enterPasswordRecoveryMode shows up
        // as "tab=0", clearing the pending confirmation as "confirm=", and setRecoveryOTPPending
        // emits none of the logged signals but still applies.
        QCoreApplication::processEvents();
        QCOMPARE(log,
            (QStringList { "auth=1 user=1", "confirm=first@example.com", "tab=0",
                "confirm=", "confirm=second@example.com", "auth=0 user=0" }));
        QVERIFY(state.flows()->isEmailConfirmationPending());
        QCOMPARE(state.flows()->pendingConfirmationEmail(), QStringLiteral("second@example.com"));
        QVERIFY(state.flows()->isPasswordRecoveryMode());
        QVERIFY(state.flows()->isRecoveryOTPPending());
        QCOMPARE(state.flows()->recoveryOTPEmail(), QStringLiteral("reset@example.com"));

        // A second batch shows that leaving recovery mode and clearing the OTP leave the
        // passwordless login pending.
        state.flows()->exitPasswordRecoveryMode();
        state.flows()->setPasswordlessLoginPending(QStringLiteral("code@example.com"));
        state.flows()->clearRecoveryOTPPending();
        QCoreApplication::processEvents();
        QVERIFY(!state.flows()->isPasswordRecoveryMode());
        QVERIFY(state.flows()->isPasswordlessLoginPending());
        QCOMPARE(state.flows()->passwordlessLoginEmail(), QStringLiteral("code@example.com"));
        QVERIFY(!state.flows()->isRecoveryOTPPending());
        QVERIFY(state.flows()->recoveryOTPEmail().isEmpty());
    }

    // A profile that arrived just before a sign-out (or the next sign-in) cleared the session was
    // posted for that session: it never lands after the clear, not even for a turn.
    void userPostedBeforeAClearNeverLands_data()
    {
        // On sign-out the session empties, then authentication drops. On the next sign-in it
        // empties, then shows user b. Neither row may ever log the renamed profile of user a.
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sign-out") << true << QStringList { "user=none", "auth=0" };
        QTest::newRow("next sign-in") << false << QStringList { "user=none", "user=b" };
    }
    void userPostedBeforeAClearNeverLands()
    {
        QFETCH(bool, signOut);
        QFETCH(QStringList, expected);
        FakeClock clock;
        MemorySettingsStore settings;
        AppState state(&settings, &clock, nullptr);
        // Sign in user a and flush first, so the log records only what follows.
        state.session()->setUser(makeUser(QStringLiteral("a")));
        QCoreApplication::sendPostedEvents();
        QStringList log;
        connect(state.session(), &SessionState::userChanged, this, [&] {
            const auto &user = state.session()->user();
            log << QStringLiteral("user=") + (user ? user->id : QStringLiteral("none"));
        });
        connect(state.session(), &SessionState::isAuthenticatedChanged, this,
            [&] { log << QStringLiteral("auth=%1").arg(state.session()->isAuthenticated()); });

        User reloaded = makeUser(QStringLiteral("a"));
        reloaded.fullName = QStringLiteral("Renamed");
        // The reloaded profile, the clear and the next setUser are all queued before one flush.
        // The reloaded profile was posted for the old session and must not appear.
        state.session()->setUser(reloaded);
        state.clearUserData(signOut);
        state.session()->setUser(signOut ? std::nullopt : std::optional(makeUser(QStringLiteral("b"))));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log, expected);
    }

    void clearUserDataResetsOnlyPerUserState_data()
    {
        QTest::addColumn<bool>("resetAuth");
        QTest::newRow("keep auth") << false;
        QTest::newRow("reset auth") << true;
    }
    // Two lists are checked: what clearUserData resets, and what it must keep across the clear.
    void clearUserDataResetsOnlyPerUserState()
    {
        QFETCH(bool, resetAuth);
        Fixture f;
        f.signIn();
        f.scriptSuccess();
        f.loadAndWait(false);
        f.state.setSelectedSkill(QStringLiteral("code-review"));
        f.state.setSelectedTargetModel(QStringLiteral("m-1"));
        f.state.setGeneralInstructionsEnabled(false);
        // The guard stays alive across the clear, which is why isProcessing is still true
        // afterwards.
        const RoadUnderWay road(&f.state);
        f.state.setLastError(QStringLiteral("failed"));
        f.state.setPendingSettingsTab(1);
        f.state.mute()->mutePopup(MuteDuration::hours(1));
        f.state.setContextSuggestionsEnabled(false);
        f.state.flows()->setPasswordlessLoginPending(QStringLiteral("code@example.com"));
        // Applies the posted passwordless-login operation before the clear, so its survival is
        // actually tested.
        QCoreApplication::sendPostedEvents();

        f.state.clearUserData(resetAuth);

        QVERIFY(!f.state.session()->user());
        // Without resetAuth the user is gone but the session still counts as authenticated.
        QCOMPARE(f.state.session()->isAuthenticated(), !resetAuth);
        QCOMPARE(f.state.selectedSkill(), QStringLiteral("auto"));
        QCOMPARE(f.state.selectedTargetModel(), QStringLiteral("general"));
        QVERIFY(f.state.generalInstructionsEnabled());
        QVERIFY(f.state.cachedSkills().isEmpty());
        QVERIFY(f.state.cachedTargetModels().isEmpty());
        QVERIFY(f.state.cachedTargetModelGroups().isEmpty());
        QVERIFY(!f.state.cachedGeneralModel());
        QVERIFY(!f.state.isDataLoaded());
        // Left as they were:
        QVERIFY(f.state.isProcessing());
        QCOMPARE(f.state.lastError(), QStringLiteral("failed"));
        QCOMPARE(f.state.pendingSettingsTab(), 1);
        QVERIFY(f.state.mute()->isPopupMuted());
        QVERIFY(!f.state.contextSuggestionsEnabled());
        QVERIFY(f.state.flows()->isPasswordlessLoginPending());
    }

    // Whether a load starts, by sign-in state, earlier load and force.
    void loadGuard_data()
    {
        // Rows show the rules: nothing loads while signed out. A plain load runs only when data is
        // not loaded, including after a failure. Force always runs when signed in. Refresh runs
        // only after a successful load.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("before"); // none | loaded | failed
        QTest::addColumn<QString>("call"); // load | force | refresh
        QTest::addColumn<bool>("starts");
        QTest::newRow("signed out") << false << "none"
                                    << "load" << false;
        QTest::newRow("signed out, force") << false << "none"
                                           << "force" << false;
        QTest::newRow("signed out, refresh") << false << "none"
                                             << "refresh" << false;
        QTest::newRow("first load") << true << "none"
                                    << "load" << true;
        QTest::newRow("loaded") << true << "loaded"
                                << "load" << false;
        QTest::newRow("loaded, force") << true << "loaded"
                                       << "force" << true;
        QTest::newRow("loaded, refresh") << true << "loaded"
                                         << "refresh" << true;
        QTest::newRow("never loaded, refresh") << true << "none"
                                               << "refresh" << false;
        QTest::newRow("after a failed load") << true << "failed"
                                             << "load" << true;
        QTest::newRow("after a failed load, refresh") << true << "failed"
                                                      << "refresh" << false;
    }
    void loadGuard()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, before);
        QFETCH(QString, call);
        QFETCH(bool, starts);
        Fixture f;
        if (signedIn)
            f.signIn();
        if (before == "loaded") {
            f.scriptSuccess();
            f.loadAndWait(false);
        } else if (before == "failed") {
            // Skills succeed but both the grouped request and its flat fallback get 500, since a
            // single answer serves repeated requests. The wait ends on the models failure line.
            f.backend.answer("GET", skillsPath, 200, skillsBody("s"));
            f.backend.answer("GET", modelsPath, 500, serverError);
            f.loadAndWait(false, QStringLiteral("Failed to load target models: "));
            QVERIFY(!f.state.isDataLoaded());
        }
        QVERIFY(!signedIn || f.state.session()->isAuthenticated());
        // Tag "2" is scripted for whatever the call below starts, and the request count is taken
        // just before it.
        f.scriptSuccess(QStringLiteral("2"));
        const int requestsBefore = f.network.created;

        if (call == "load")
            f.state.loadUserData(false);
        else if (call == "force")
            f.state.loadUserData(true);
        else
            f.state.refreshUserData();

        // Requests are counted synchronously, so a row expecting no load is settled without any
        // waiting.
        QCOMPARE(f.network.created > requestsBefore, starts);
        // "m-2" comes from groupedBody("2"), showing that the started load went through.
        if (starts)
            QTRY_COMPARE_WITH_TIMEOUT(modelIds(f.state), QStringList { "m-2" }, 5000);
    }

    // A grouped answer that fails in any way falls back to the flat list; the groups and the
    // general entry keep what they had.
    void groupedFailsFlatSucceeds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("groupedBody");
        QTest::newRow("server error") << 500 << serverError;
        // A 200 carrying the flat shape is still a failed grouped answer, because it has no
        // general entry.
        QTest::newRow("flat shape only") << 200 << flatBody("x");
        QTest::newRow("general missing") << 200 << QByteArray(R"({"groups":[],"models":[]})");
    }
    void groupedFailsFlatSucceeds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, groupedBody);
        Fixture f;
        f.signIn();
        f.scriptSuccess(QStringLiteral("old"));
        f.loadAndWait(false);
        QCOMPARE(f.state.cachedTargetModelGroups().size(), 1);

        // First answer is for the grouped attempt, second for the flat retry on the same path.
        f.backend.script("GET", modelsPath,
            { ServerStep { status, groupedBody }, ServerStep { 200, flatBody(QStringLiteral("new")) } });
        ConsoleCapture console;
        QSignalSpy modelsChanged(f.state.targetModels(), &QAbstractItemModel::modelReset);
        f.state.loadUserData(true);
        // Exactly one reset of the flat model list signals that the load is done.
        QTRY_VERIFY_WITH_TIMEOUT(modelsChanged.count() == 1, 5000);

        QCOMPARE(modelIds(f.state), QStringList { "flat-new" });
        QVERIFY(f.state.isDataLoaded());
        QCOMPARE(f.state.cachedTargetModelGroups().size(), 1);
        QCOMPARE(f.state.cachedTargetModelGroups().first().id, QStringLiteral("g-old"));
        QCOMPARE(f.state.cachedGeneralModel()->name, QStringLiteral("General old"));
        // A successful fallback logs no failure for the grouped attempt.
        QCOMPARE(console.countStartingWith(QStringLiteral("Failed to load")), 0);
        // The last request seen by the backend is the flat retry.
        QCOMPARE(f.backend.received.last().target, modelsPath);
    }

    // With nothing loaded before, a grouped 404 followed by a flat success leaves groups empty and
    // no general entry.
    void flatAfterResetLeavesGroupsEmpty()
    {
        Fixture f;
        f.signIn();
        f.backend.answer("GET", skillsPath, 200, skillsBody("s"));
        f.backend.script(
            "GET", modelsPath, { ServerStep { 404, serverError }, ServerStep { 200, flatBody("x") } });
        f.loadAndWait(false);
        QCOMPARE(modelIds(f.state), QStringList { "flat-x" });
        QVERIFY(f.state.cachedTargetModelGroups().isEmpty());
        QVERIFY(!f.state.cachedGeneralModel());
        // The property read by name yields an invalid QVariant when there is no general entry.
        QCOMPARE(f.state.property("cachedGeneralModel"), QVariant());
    }

    void skillsFailModelsSucceed()
    {
        Fixture f;
        f.signIn();
        f.scriptSuccess(QStringLiteral("old"));
        f.loadAndWait(false);

        f.backend.answer("GET", skillsPath, 500, serverError);
        f.backend.answer("GET", modelsPath, 200, groupedBody(QStringLiteral("new")));
        ConsoleCapture console;
        QSignalSpy groupsChanged(f.state.targetModelGroups(), &QAbstractItemModel::modelReset);
        f.state.loadUserData(true);
        QTRY_VERIFY_WITH_TIMEOUT(groupsChanged.count() == 1, 5000);

        // A failed skills request keeps the old skills, while models still update and the data
        // counts as loaded.
        QCOMPARE(skillNames(f.state), QStringList { "skill-old" });
        QCOMPARE(modelIds(f.state), QStringList { "m-new" });
        QVERIFY(f.state.isDataLoaded());
        QCOMPARE(console.countStartingWith(QStringLiteral("Failed to load skills: ")), 1);
    }

    void bothModelShapesFail()
    {
        Fixture f;
        f.signIn();
        f.backend.answer("GET", skillsPath, 200, skillsBody(QStringLiteral("s")));
        f.backend.answer("GET", modelsPath, 503, serverError);
        ConsoleCapture console;
        f.state.loadUserData(false);
        QTRY_COMPARE_WITH_TIMEOUT(
            console.countStartingWith(QStringLiteral("Failed to load target models: ")), 1, 5000);
        // settled shows no reply is still pending, so no further request can follow.
        QVERIFY(f.network.settled());
        // Only the models failure prints; the successful skills answer and the failed grouped
        // attempt print nothing.
        QCOMPARE(console.lines.size(), 1);
        QCOMPARE(skillNames(f.state), QStringList { "s" });
        QVERIFY(!f.state.isDataLoaded());
        QVERIFY(f.state.cachedTargetModels().isEmpty());
        // Three requests were made: skills, the grouped attempt, then the flat fallback.
        QCOMPARE(f.backend.received.size(), 3); // skills, grouped, flat
    }

    void refreshSkills()
    {
        Fixture f;
        f.backend.answer("GET", skillsPath, 200, skillsBody(QStringLiteral("fresh")));
        QSignalSpy changed(f.state.skills(), &QAbstractItemModel::modelReset);
        // Works without a signed-in session, unlike loadUserData.
        f.state.refreshSkills(); // no sign-in needed
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 5000);
        QCOMPARE(skillNames(f.state), QStringList { "fresh" });

        f.backend.answer("GET", skillsPath, 500, serverError);
        ConsoleCapture console;
        f.state.refreshSkills();
        QTRY_COMPARE_WITH_TIMEOUT(
            console.countStartingWith(QStringLiteral("Failed to refresh skills: ")), 1, 5000);
        // A failed refresh keeps the previous list and does not mark data loaded.
        QCOMPARE(skillNames(f.state), QStringList { "fresh" });
        QVERIFY(!f.state.isDataLoaded());
    }

    // An answer to a load started before clearUserData never lands, and the stale load sends
    // nothing further (it would carry the next user's token).
    void staleLoadDoesNotLand_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("heldPath");
        QTest::newRow("load, skills in flight") << "load" << skillsPath;
        QTest::newRow("load, models in flight") << "load" << modelsPath;
        QTest::newRow("refreshSkills in flight") << "refreshSkills" << skillsPath;
    }
    void staleLoadDoesNotLand()
    {
        QFETCH(QString, call);
        QFETCH(QString, heldPath);
        Fixture f;
        f.signIn(QStringLiteral("a"));
        f.scriptSuccess(QStringLiteral("a"));
        // A held step keeps the answer on the server until release, so the request stays in flight
        // across the clear.
        f.backend.script("GET", heldPath,
            { ServerStep { .status = 200,
                .body = heldPath == skillsPath ? skillsBody("skill-a") : groupedBody("a"),
                .held = true } });
        if (call == "load")
            f.state.loadUserData(false);
        else
            f.state.refreshSkills();
        // Waits until the held request has actually reached the server.
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.heldCount(), 1, 5000);

        // Signed out, then user b signs in and loads.
        f.state.clearUserData(true);
        f.api.setAccessToken(QStringLiteral("token-b"));
        f.signIn(QStringLiteral("b"));
        f.scriptSuccess(QStringLiteral("b"));
        QStringList seenSkills;
        connect(f.state.skills(), &QAbstractItemModel::modelReset, this,
            [&] { seenSkills << skillNames(f.state); });
        f.loadAndWait(false);
        QCOMPARE(modelIds(f.state), QStringList { "m-b" });

        // The backend count before release. Any request made by the stale load afterwards would
        // raise it.
        const int requestsBeforeRelease = int(f.backend.received.size());
        f.backend.release();
        // Let the stale answer arrive; it must change nothing and ask for nothing more.
        QTRY_VERIFY_WITH_TIMEOUT(f.network.settled(), 5000);
        // Proves the stale load asked for nothing more, such as models after its skills or a flat
        // fallback.
        QCOMPARE(int(f.backend.received.size()), requestsBeforeRelease);
        QCOMPARE(skillNames(f.state), QStringList { "skill-b" });
        QCOMPARE(modelIds(f.state), QStringList { "m-b" });
        // Catches even a momentary reset showing user a's skill, which the final state alone would
        // miss.
        QVERIFY(!seenSkills.contains(QStringLiteral("skill-a")));
        // The two requests before release are user b's skills and models; each, along with any
        // later request, must carry b's token.
        for (const ReceivedRequest &r : f.backend.received.mid(requestsBeforeRelease - 2))
            QCOMPARE(r.authorization(), QByteArray("Bearer token-b"));
    }

    void staleLoadDoesNotMarkLoadedAfterSignOut()
    {
        Fixture f;
        f.signIn();
        f.backend.answer("GET", skillsPath, 200, skillsBody("skill-a"));
        // Skills answer at once while models are held, so the load is half done when the clear
        // comes.
        f.backend.script(
            "GET", modelsPath, { ServerStep { .status = 200, .body = groupedBody("a"), .held = true } });
        f.state.loadUserData(false);
        QTRY_COMPARE_WITH_TIMEOUT(f.backend.heldCount(), 1, 5000);
        QCOMPARE(skillNames(f.state), QStringList { "skill-a" });

        // Auth is kept, so only the stale load itself could wrongly mark the data loaded.
        f.state.clearUserData(false);
        QSignalSpy loaded(&f.state, &AppState::isDataLoadedChanged);
        f.backend.release();
        QTRY_VERIFY_WITH_TIMEOUT(f.network.settled(), 5000);
        // Neither a loaded signal nor cached data may appear from the released answer.
        QCOMPARE(loaded.count(), 0);
        QVERIFY(!f.state.isDataLoaded());
        QVERIFY(f.state.cachedTargetModels().isEmpty());
        QVERIFY(f.state.cachedSkills().isEmpty());
    }

    // The stored default skill is where every session starts: at launch, after a sign-in or
    // sign-out clears the user data, and as soon as Settings changes it.
    void defaultSkillSeedsTheSelection()
    {
        FakeClock clock;
        MemorySettingsStore settings;
        // Stored before construction so the constructor seeds the selection from it.
        settings.setValue(AppState::defaultSkillKey, QStringLiteral("writing"));
        AppState state(&settings, &clock, nullptr);
        QCOMPARE(state.selectedSkill(), QStringLiteral("writing"));
        state.setSelectedSkill(QStringLiteral("research"));
        state.clearUserData(false);
        // Clearing user data goes back to the stored default, not to "auto".
        QCOMPARE(state.selectedSkill(), QStringLiteral("writing"));
        QSignalSpy changed(&state, &AppState::selectedSkillChanged);
        // A settings change is picked up at once, with one selectedSkillChanged.
        settings.setValue(AppState::defaultSkillKey, QStringLiteral("image-prompt"));
        QCOMPARE(state.selectedSkill(), QStringLiteral("image-prompt"));
        QCOMPARE(changed.count(), 1);
        settings.remove(AppState::defaultSkillKey);
        // Without a stored default the selection falls back to "auto".
        QCOMPARE(state.selectedSkill(), QStringLiteral("auto"));
    }

    void contextSuggestionsPersistAndNotify()
    {
        FakeClock clock;
        MemorySettingsStore settings;
        {
            AppState state(&settings, &clock, nullptr);
            // Defaults to enabled without writing the key.
            QVERIFY(state.contextSuggestionsEnabled());
            QVERIFY(!settings.contains(AppState::contextSuggestionsKey));
            QSignalSpy spy(&state, &AppState::contextSuggestionsEnabledChanged);
            state.setContextSuggestionsEnabled(false);
            QCOMPARE(spy.count(), 1);
            QCOMPARE(settings.value(AppState::contextSuggestionsKey), QVariant(false));
        }
        // A new AppState over the same store reads the persisted false.
        AppState restarted(&settings, &clock, nullptr);
        QVERIFY(!restarted.contextSuggestionsEnabled());
    }

    // A road is under way while any of its guards lives: a road handing over to the next
    // (held together for a moment) leaves the flag up, a moved guard is the same hold, and a
    // guard outliving the state holds nothing.
    void roadUnderWayIsHeldByGuards()
    {
        FakeClock clock;
        MemorySettingsStore settings;
        auto state = std::make_unique<AppState>(&settings, &clock, nullptr);
        QSignalSpy changes(state.get(), &AppState::isProcessingChanged);
        {
            RoadUnderWay first(state.get());
            QVERIFY(state->isProcessing());
            RoadUnderWay next(state.get());
            first.end();
            QVERIFY(state->isProcessing());
            RoadUnderWay moved(std::move(next));
            next.end(); // moved from: holds nothing
            QVERIFY(state->isProcessing());
            moved = RoadUnderWay(nullptr);
            QVERIFY(!state->isProcessing());
            moved.end();
            RoadUnderWay again(state.get());
        }
        QVERIFY(!state->isProcessing());
        // Four changes: up at first, down when moved is overwritten, up at again, down when again
        // leaves scope.
        QCOMPARE(changes.count(), 4);

        RoadUnderWay outliving(state.get());
        // The state is destroyed while the guard still lives; ending the guard afterwards must
        // complete without touching it.
        state.reset();
        outliving.end();
    }
};

// A QCoreApplication is enough for the event loop and network, and the moc include is needed
// because the Q_OBJECT class lives in this file.
QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
