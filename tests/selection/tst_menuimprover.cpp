// The tray menu's "Improve Selected Text" over the selection access double and a scripted
// backend: what is read, what is sent, where the answer goes and what the user is told.
#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "core/roadunderway.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/memorysettingsstore.h"
#include "selection/menuimprover.h"

#include "../core/outcome.h"
#include "../core/scriptedserver.h"
#include "textaccessdouble.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// The canned successful answer. Its improved_text is what gets pasted or copied, and its
// skill_name is what the success toast names. Rows that need a failure supply their own body
// instead.
const QByteArray kPromptAnswer
    = R"({"original_text": "make it better", "improved_text": "Make it better, please.",
    "skill_used": "code-review", "skill_name": "Code Review", "tokens_used": 42, "target_model": null})";
// A data column of QString cannot hold an absent value, so this sentinel stands for "the reader
// found nothing".
const QString kNone = QStringLiteral("<none>");

// Maps the sentinel to nullopt and wraps any other text, whitespace included, so rows can give the
// access double either no selection or a literal one.
std::optional<QString> orNone(const QString &text)
{
    return text == kNone ? std::nullopt : std::optional<QString>(text);
}

// Parses a recorded request body. Input that is not a JSON object gives an empty QJsonObject, so
// the field checks on it fail instead of crashing.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

using namespace std::chrono_literals;

// Runs the road to its end, moving the fake clock so its settle pause passes.
#define AWAIT_ROAD(o) QTRY_VERIFY_WITH_TIMEOUT((clock->advance(50ms), (o)->done), 20000)

// Drives MenuImprover against a ScriptedServer and the access and toast doubles. Every observable
// step (reads, pastes, toasts, busy and idle) lands in one shared EventLog, so a row can assert
// the whole sequence in order.
class TestMenuImprover : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<MemorySettingsStore> settings;
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<AppState> state;
    std::unique_ptr<PromptService> prompts;
    // Shared by the access double, the toast double and the isProcessingChanged hook, so their
    // events interleave in the order they happened.
    std::shared_ptr<EventLog> log;
    std::unique_ptr<FakeTextAccess> access;
    std::unique_ptr<FakeToast> toast;
    std::unique_ptr<MenuImprover> improver;

    // The session may report authentication only after the user is set, so the test waits for it
    // rather than checking once.
    void signIn()
    {
        state->session()->setUser(User { QStringLiteral("u1"), QStringLiteral("a@b.c") });
        QTRY_VERIFY(state->session()->isAuthenticated());
    }

private slots:
    // Each test function and each data row gets fresh objects. The order matters: the client needs
    // the server's URL, PromptService needs the client and state, and MenuImprover takes
    // references to everything built before it.
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        // A zero port means the scripted server is not listening, and every request would then
        // fail.
        QVERIFY(server->port() != 0);
        client = std::make_unique<APIClient>(server->baseUrl());
        client->setAccessToken(QStringLiteral("token-1"));
        settings = std::make_unique<MemorySettingsStore>();
        clock = std::make_unique<FakeClock>();
        state = std::make_unique<AppState>(settings.get(), clock.get());
        prompts = std::make_unique<PromptService>(client.get(), state.get());
        log = std::make_shared<EventLog>();
        access = std::make_unique<FakeTextAccess>(log);
        toast = std::make_unique<FakeToast>(log);
        improver = std::make_unique<MenuImprover>(*prompts, *state, *clock, *access, *toast);
        // Logging busy and idle on each processing change lets the test check that the road
        // brackets every other event.
        connect(state.get(), &AppState::isProcessingChanged, this,
            [this] { log->add(state->isProcessing() ? QStringLiteral("busy") : QStringLiteral("idle")); });
    }

    // Teardown runs in reverse order of dependency; the log, doubles, clock and settings are
    // simply replaced by the next init.
    void cleanup()
    {
        // The improver goes first because it holds references to the prompts, state, clock, access
        // double and toast.
        improver.reset();
        prompts.reset();
        state.reset();
        client.reset();
        server.reset();
    }

    // The status-menu road from the read to the toast: what is read, what is sent, where the
    // answer goes and what the user is told, in order.
    void improveSelectedText_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("copySelection");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        // "live", "gone", "none", "paste fails", "revoked", "clipboard too large"
        QTest::addColumn<QString>("windowState");
        // The expected log between the opening "busy" and the closing "idle".
        QTest::addColumn<QStringList>("events");
        // The lastError expected once a request was sent. An empty string means the "stale" value
        // was cleared.
        QTest::addColumn<QString>("lastError");

        // The improved_text of kPromptAnswer, as it should appear in paste and clipboard events.
        const QString improved = QStringLiteral("Make it better, please.");
        // The common opening of every row that reaches the backend; the second reader is skipped
        // because the first found text.
        const QStringList sent { "read", "toast processing: Improving prompt..." };
        // The clipboard fallback and its toast, shared by every row where the paste cannot be
        // made.
        const QStringList copied { "clipboard: " + improved, "toast success: Copied to clipboard" };

        // Without trust the improver only asks for permission: it makes no read and no request,
        // and lastError stays "stale".
        QTest::newRow("not trusted: permission request only")
            << false << true << "text"
            << "text" << 200 << kPromptAnswer << "live" << QStringList { "permission request" } << QString();
        // Whitespace-only text counts as no selection, so the copy reader is tried and its
        // whitespace is refused as well.
        QTest::newRow("white space from both readers")
            << true << true << " \n\t "
            << "  " << 200 << kPromptAnswer << "live"
            << QStringList { "read", "read via copy", "toast error: No text selected" } << QString();
        QTest::newRow("nothing from either reader")
            << true << true << kNone << kNone << 200 << kPromptAnswer << "live"
            << QStringList { "read", "read via copy", "toast error: No text selected" } << QString();
        // Sign-in is checked only after both readers ran, so even a selection found by copy leads
        // to the sign-in error.
        QTest::newRow("signed out: told after the read, copy included")
            << true << false << kNone << "make it better" << 200 << kPromptAnswer << "live"
            << QStringList { "read", "read via copy", "toast error: Please sign in first" } << QString();
        // Window 42 is the double's remembered active window. The success toast names the skill
        // from the answer's skill_name.
        QTest::newRow("pasted into the window it came from")
            << true << true << "make it better" << kNone << 200 << kPromptAnswer << "live"
            << (sent
                   + QStringList { "activate 42", "paste into 42: " + improved,
                       "toast success: Done! Using Code Review" })
            << QString();
        QTest::newRow("copy reader used when the element has none")
            << true << true << kNone << "make it better" << 200 << kPromptAnswer << "live"
            << (QStringList { "read", "read via copy", "toast processing: Improving prompt...", "activate 42",
                   "paste into 42: " + improved, "toast success: Done! Using Code Review" })
            << QString();
        // Activation of window 42 fails, so the text goes to the clipboard instead.
        QTest::newRow("window gone: clipboard")
            << true << true << "make it better" << kNone << 200 << kPromptAnswer << "gone"
            << (sent + QStringList { "activate 42 failed" } + copied) << QString();
        // With no remembered window there is nothing to activate, and the text goes straight to
        // the clipboard.
        QTest::newRow("no window remembered: clipboard")
            << true << true << "make it better" << kNone << 200 << kPromptAnswer << "none" << (sent + copied)
            << QString();
        QTest::newRow("paste not made: clipboard")
            << true << true << "make it better" << kNone << 200 << kPromptAnswer << "paste fails"
            << (sent + QStringList { "activate 42", "paste failed" } + copied) << QString();
        // Here the clipboard fallback is not used either: the row ends with an error toast and no
        // clipboard event.
        QTest::newRow("clipboard too large to set aside: not copied over")
            << true << true << "make it better" << kNone << 200 << kPromptAnswer << "clipboard too large"
            << (sent
                   + QStringList { "activate 42", "clipboard too large: nothing pasted",
                       "toast error: Not inserted: your clipboard is too large to set aside" })
            << QString();
        // Trust is withdrawn while the answer is held back, so the improver goes to the clipboard
        // without even trying to activate the window.
        QTest::newRow("access withdrawn during the request: clipboard")
            << true << true << "make it better" << kNone << 200 << kPromptAnswer << "revoked"
            << (sent + copied) << QString();
        // A 500 answer's detail becomes both the toast and lastError.
        QTest::newRow("backend error: its message")
            << true << true << "make it better" << kNone << 500
            << QByteArray(R"({"detail": "Quota exceeded"})") << "live"
            << (sent + QStringList { "toast error: Quota exceeded" }) << "Quota exceeded";
        // A numeric improved_text with no original_text fails to parse. The parse message reaches
        // both the toast and lastError.
        QTest::newRow("unreadable answer: its message, as the island and the popover say it")
            << true << true << "make it better" << kNone << 200 << QByteArray(R"({"improved_text": 1})")
            << "live"
            << (sent
                   + QStringList { "toast error: The server's answer could not be read: originalText: "
                                   "required field is missing." })
            << "The server's answer could not be read: originalText: required field is missing.";
    }
    void improveSelectedText()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, signedIn);
        QFETCH(QString, selection);
        QFETCH(QString, copySelection);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, windowState);
        QFETCH(QStringList, events);
        QFETCH(QString, lastError);

        if (signedIn)
            signIn();
        state->setSelectedSkill(QStringLiteral("code-review"));
        // With a stale value in place, the test can tell rows that touched lastError (those that
        // sent a request) from rows that left it alone.
        state->setLastError(QStringLiteral("stale"));
        access->trusted = trusted;
        access->selection = orNone(selection);
        access->copySelection = orNone(copySelection);
        if (windowState == QLatin1String("gone"))
            access->goneWindows.insert(42);
        if (windowState == QLatin1String("none"))
            access->active.reset();
        if (windowState == QLatin1String("paste fails"))
            access->pasteWorks = false;
        access->clipboardTooLarge = windowState == QLatin1String("clipboard too large");
        const bool revoke = windowState == QLatin1String("revoked");
        // One scripted answer for the generate endpoint. The last value holds the answer back 300
        // in the revoke row so that trust can be withdrawn mid-request.
        server->script(QStringLiteral("/api/v1/prompts/generate"),
            { { status, answer, "application/json", revoke ? 300 : 0 } });

        auto o = settle(improver->improveSelectedText());
        // Waiting for the request to arrive before revoking makes the withdrawal fall between the
        // send and the answer.
        if (revoke) {
            QTRY_COMPARE(server->received.size(), 1);
            access->trusted = false;
        }
        AWAIT_ROAD(o);
        // Every row expects "ok", failing rows included; what went wrong shows only in the log and
        // in lastError.
        QCOMPARE(o->summary(), QStringLiteral("ok"));
        // A road under way from before the read until the user is told, whatever the outcome.
        QCOMPARE(log->events, QStringList { "busy" } + events + QStringList { "idle" });
        QVERIFY(!state->isProcessing());

        // The processing toast appears exactly when a request is sent, so it tells whether the
        // server should have received one.
        const bool requested = events.contains(QStringLiteral("toast processing: Improving prompt..."));
        QCOMPARE(server->received.size(), requested ? 1 : 0);
        if (requested) {
            const QJsonObject body = json(server->received.first().body);
            // The request carries the chosen text whichever reader found it, and the skill slug
            // from state. It has no context_values key at all.
            QCOMPARE(body.value(QStringLiteral("text")).toString(), QStringLiteral("make it better"));
            QCOMPARE(body.value(QStringLiteral("skill_slug")).toString(), QStringLiteral("code-review"));
            QVERIFY(!body.contains(QStringLiteral("context_values")));
            QCOMPARE(state->lastError(), lastError);
        } else {
            QCOMPARE(state->lastError(), QStringLiteral("stale"));
        }
    }

    // Two requests would paste twice: a second one is ignored while the first runs, and any
    // request is ignored while another road is under way.
    void improveIgnoredWhileOneRuns()
    {
        signIn();
        access->selection = QStringLiteral("make it better");
        server->script(
            QStringLiteral("/api/v1/prompts/generate"), { { 200, kPromptAnswer, "application/json", 300 } });
        // The first answer is held back 300 so the first road is still running when the second
        // call starts.
        auto first = settle(improver->improveSelectedText());
        auto second = settle(improver->improveSelectedText());
        AWAIT_ROAD(second);
        AWAIT_ROAD(first);
        QCOMPARE(server->received.size(), 1);
        QCOMPARE(log->events.count(QStringLiteral("read")), 1);
        // One read, one request and one paste prove that the second call did nothing.
        QCOMPARE(log->events.filter(QStringLiteral("paste into")).size(), 1);

        // While otherRoad lives, state shows a road under way. The third call is therefore ignored
        // before any read, and even before the busy and idle events, which is why the log stays
        // empty.
        const RoadUnderWay otherRoad(state.get()); // e.g. the services road is running
        log->events.clear();
        auto third = settle(improver->improveSelectedText());
        AWAIT_ROAD(third);
        QCOMPARE(log->events, QStringList());
        QCOMPARE(server->received.size(), 1);
    }
};

// Only QCoreApplication is needed, since the access and toast doubles open no windows.
QTEST_GUILESS_MAIN(TestMenuImprover)
#include "tst_menuimprover.moc"
