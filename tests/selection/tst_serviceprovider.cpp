// The services road on the port doubles: which requests are taken on, where the improved
// text is written (and where it is not), what the user is told, and that the clipboard the
// user had is there afterwards.
#include "../core/scriptedserver.h"

#include "core/apiclient.h"
#include "core/appstate.h"
#include "core/promptservice.h"
#include "core/roadunderway.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakeplatform.h"
#include "platform/fake/fakeservicesentry.h"
#include "platform/fake/fakesettingspanes.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/fake/memorysettingsstore.h"
#include "platform/platform.h"
#include "platform/servicescaller.h"
#include "selection/serviceprovider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The user's clipboard before each run. It holds only non-text formats, so plain text found there
// afterwards can only be the improved text left behind, and an equal snapshot proves the original
// was put back.
const ClipboardSnapshot Image { { { "image/png", QByteArray("\x89PNG\r\n\x1a\n", 8) },
    { "text/html", "<img>" } } };
// The window holding the selected field. Its id is what the paste handler in init checks, and what
// writesBack expects to see activated again.
const WindowInfo Editor { 100, 4242, "Mousepad", "mousepad" };
// The window the user switches to, or is left on when Editor closes, while a request runs.
const WindowInfo Other { 200, 4343, "Firefox", "firefox" };
// Canned backend reply. "World!" replaces the selected "world", and skill_name supplies the "Done!
// Using Code Review" toast.
const QByteArray Answer
    = R"({"original_text": "world", "improved_text": "World!", "skill_used": "code-review",
                              "skill_name": "Code Review", "tokens_used": 3})";
// Reason the entry gives while the shared processing state is held, whether by this provider or by
// another road.
const QString AlreadyImproving = QStringLiteral("Corvelle is already improving a prompt");

// Records every toast in order, prefixed with its kind, so a test can compare the whole sequence
// at once.
struct Toasts : StatusToast
{
    QStringList shown;
    std::function<void()> onProcessing; // runs while the request is under way
    // The message is recorded before the hook runs, so "processing" stays first in `shown`
    // whatever the hook changes on the desktop.
    void showProcessing(const QString &m) override
    {
        shown << "processing: " + m;
        if (onProcessing)
            onProcessing();
    }
    void showSuccess(const QString &m) override { shown << "success: " + m; }
    void showError(const QString &m) override { shown << "error: " + m; }
};

// Stands in for the bus side of handOffSelection. It records what each call was asked to carry and
// answers every method with the same `reply`.
struct Caller : ServicesCaller
{
    Reply reply;
    QStringList sent;
    QCoro::Task<Reply> improvePrompt(QString text) override
    {
        sent << text;
        co_return reply;
    }
    // Records a fixed marker instead of text, so the Wayland rows can see that this call was
    // chosen over improvePrompt.
    QCoro::Task<Reply> improveSelection() override
    {
        sent << QStringLiteral("(the instance reads it)");
        co_return reply;
    }
    QCoro::Task<Reply> activate() override { co_return reply; }
    QCoro::Task<Reply> open(QStringList) override { co_return reply; }
};
} // namespace

// Each test row gets a new backend, platform, state and provider from init, and cleanup destroys
// them. No state carries from one row to the next.
class TestServiceProvider : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<APIClient> client;
    std::unique_ptr<FakePlatform> platform;
    // Borrowed pointers into `platform`'s members. They are valid only until init replaces
    // `platform`.
    MemorySettingsStore *settings = nullptr;
    FakeClock *clock = nullptr;
    FakeClipboard *clipboard = nullptr;
    FakeKeySynth *keys = nullptr;
    FakeAccessibility *a11y = nullptr;
    FakeWorkspace *workspace = nullptr;
    FakeSettingsPanes *panes = nullptr;
    FakeServicesEntry *entry = nullptr;
    std::unique_ptr<AppState> state;
    std::unique_ptr<PromptService> prompts;
    std::unique_ptr<AccessibilityManager> manager;
    std::unique_ptr<Toasts> toasts;
    std::unique_ptr<ServiceProvider> provider;
    // When false, the simulated target ignores Paste chords. This models an application that never
    // fetches the clipboard.
    bool targetFetches = true;

    // Moves the fake clock along while real sockets and events run, until `done` holds.
    bool runUntil(const std::function<bool()> &done)
    {
        // A real-time cap of ten seconds, so a provider that never finishes fails the check
        // instead of hanging the run.
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired()) {
            // Real events are processed so the local server's sockets progress. Each pass also
            // moves fake time by 10 ms, so the provider's timers fire: 100 passes are one second
            // of fake time.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock->advance(10ms);
        }
        // Re-checks `done` instead of assuming success, so a wait that ran out returns false to
        // QVERIFY.
        return done();
    }
    // `value` returns a default element when "/field" is absent, so this yields an empty string
    // rather than inserting an entry.
    QString field() const { return a11y->elements.value("/field").text; }
    QJsonObject sentBody() const
    {
        // Only the first request's body is read. With nothing received it returns an empty object,
        // so a comparison fails instead of crashing.
        return server->received.isEmpty() ? QJsonObject()
                                          : QJsonDocument::fromJson(server->received.first().body).object();
    }

private slots:
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        client = std::make_unique<APIClient>(server->baseUrl());
        // Requests carry this bearer token. Only the provider's own checks decide the outcome, not
        // the server's.
        client->setAccessToken(QStringLiteral("token-1"));
        platform = std::make_unique<FakePlatform>();
        settings = &platform->settings;
        clock = &platform->clock;
        clipboard = &platform->clipboard;
        keys = &platform->keys;
        a11y = &platform->accessibility;
        workspace = &platform->workspace;
        panes = &platform->settingsPanes;
        entry = &platform->servicesEntry;
        state = std::make_unique<AppState>(settings, clock);
        prompts = std::make_unique<PromptService>(client.get(), state.get());
        toasts = std::make_unique<Toasts>();

        // Starting desktop: Editor is active and its field has the keyboard. The field holds
        // "hello world" with selection {6, 5}, which is "world". The clipboard holds Image, and
        // PRIMARY holds "world".
        workspace->active = Editor;
        workspace->windows = { Editor, Other };
        a11y->focused[Editor.pid] = "/field";
        a11y->elements["/field"] = { AccessibleRole::Entry, "hello world", TextRange { 6, 5 }, true, true };
        clipboard->content = Image;
        clipboard->selection = QStringLiteral("world");
        // The paste target: fetches what is on the clipboard and types it over its selection.
        targetFetches = true;
        // Simulates the target application's handling of posted chords. Nothing happens unless
        // Editor is the active window.
        keys->onPost = [this](EditChord chord) {
            if (workspace->active.id != Editor.id)
                return;
            if (chord == EditChord::Copy) {
                // The element with the keyboard copies its selection, if it has one.
                const auto &e = a11y->elements["/field"];
                // A copy with an empty or missing selection leaves the clipboard as it was, as a
                // real field would.
                if (e.selection && e.selection->length > 0)
                    clipboard->foreignCopyText(
                        e.text.mid(e.selection->location, e.selection->length), Editor.id);
                return;
            }
            if (chord != EditChord::Paste || !targetFetches)
                return;
            // The target reads the clipboard only when it handles the paste. What it inserts is
            // whatever the provider has placed there by then.
            clipboard->fetchCurrent();
            auto &e = a11y->elements["/field"];
            if (e.selection) {
                // Replaces the selection and puts the caret after the inserted text. Example: {6,
                // 5} with "World!" gives "hello World!" and caret {12, 0}.
                e.text.replace(e.selection->location, e.selection->length, clipboard->text());
                e.selection = TextRange { e.selection->location + int(clipboard->text().size()), 0 };
            }
        };

        manager = std::make_unique<AccessibilityManager>(platform->ports());
        // The provider is handed each fake directly, so every effect it has on the desktop is
        // visible to the checks.
        provider = std::make_unique<ServiceProvider>(ServiceProvider::Collaborators { entry, manager.get(),
            a11y, clipboard, workspace, clock, prompts.get(), state.get(), toasts.get() });
        state->session()->setUser(User { QStringLiteral("u1"), QStringLiteral("a@b.c") });
        // QTRY_VERIFY keeps running the event loop until the session reports signed in, so each
        // row starts authenticated.
        QTRY_VERIFY(state->session()->isAuthenticated());
        // The default skill is code-review, which matches Answer's skill_name in the success
        // toast.
        state->setSelectedSkill(QStringLiteral("code-review"));
    }
    void cleanup()
    {
        // Teardown runs in reverse of construction: the provider goes before the objects it holds
        // pointers to, and the client goes before the server.
        provider.reset();
        manager.reset();
        prompts.reset();
        state.reset();
        client.reset();
        server.reset();
        // Destroys objects scheduled with deleteLater, such as a sign-in alert, before the next
        // row's init.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What the entry answers the caller, and whether anything starts.
    void entryDecides_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("processing"); // the status menu's road is running
        // An empty reason means the request was taken on. Any other value is the exact text the
        // caller receives.
        QTest::addColumn<QString>("reason");

        QTest::newRow("taken on") << "world" << true << false << "";
        // Text is not trimmed. The body must carry the leading spaces and the trailing newline
        // exactly.
        QTest::newRow("surrounding spaces are sent as they are") << "  world\n" << true << false << "";
        QTest::newRow("empty") << "" << true << false << "No text selected";
        // Text made only of white space is refused like empty text.
        QTest::newRow("white space only") << " \n\t " << true << false << "No text selected";
        QTest::newRow("signed out") << "world" << false << false << "Please sign in to Corvelle first";
        QTest::newRow("the status menu's road runs") << "world" << true << true << AlreadyImproving;
        // The popover's limit, counted in characters as it counts them; the answer for a huge
        // text comes without reading it all.
        const QString tooLong = QStringLiteral("Prompt is too long. Shorten to 10,000 characters.");
        // The boundary: 10,000 characters are accepted, and one more is refused with `tooLong`.
        QTest::newRow("at the limit") << QString(10000, QLatin1Char('x')) << true << false << "";
        QTest::newRow("one over") << QString(10001, QLatin1Char('x')) << true << false << tooLong;
        // Each 'e' becomes 'e' plus a combining accent: 20,000 UTF-16 units but 10,000 characters
        // as the popover counts them. The row is accepted, so the limit is not counted in code
        // units.
        QTest::newRow("accented letters count once")
            << QString(10000, QLatin1Char('e')).replace(QLatin1String("e"), QStringLiteral("e\u0301")) << true
            << false << "";
        // 30 Mi UTF-16 units, 60 MiB. It must still be refused with the same message.
        QTest::newRow("60 MiB") << QString(30 * 1024 * 1024, QLatin1Char('x')) << true << false << tooLong;
        // Length is checked before sign-in, so an over-long text gets `tooLong` even when signed
        // out.
        QTest::newRow("too long, signed out")
            << QString(10001, QLatin1Char('x')) << false << false << tooLong;
    }
    void entryDecides()
    {
        QFETCH(QString, text);
        QFETCH(bool, signedIn);
        QFETCH(bool, processing);
        QFETCH(QString, reason);
        if (!signedIn) {
            state->session()->setUser(std::nullopt);
            QTRY_VERIFY(!state->session()->isAuthenticated());
        }
        // Lives until the row ends, standing for the status menu's road holding the shared state.
        // Its destruction releases the state for the next row.
        std::optional<RoadUnderWay> otherRoad;
        if (processing)
            otherRoad.emplace(state.get());
        // Scripted even for refused rows, so a request that slipped through would show up in
        // `received`.
        server->script(QStringLiteral("/api/v1/prompts/generate"), { { 200, Answer } });

        // The entry answers synchronously. Busy is set only when the request is accepted.
        QCOMPARE(entry->call(text), reason);
        QCOMPARE(provider->isBusy(), reason.isEmpty());
        // Waits even after a refusal, so any late work would still have run before the checks.
        QVERIFY(runUntil([&] { return !provider->isBusy(); }));
        if (reason.isEmpty()) {
            QCOMPARE(server->received.size(), 1);
            QCOMPARE(sentBody().value("text").toString(), text);
        } else {
            // A refusal leaves no trace: no request, no toast, the field unchanged and the user's
            // clipboard intact.
            QCOMPARE(server->received.size(), 0);
            QCOMPARE(toasts->shown, QStringList());
            QCOMPARE(field(), QStringLiteral("hello world"));
            QCOMPARE(clipboard->content, Image);
        }
    }

    // Signed in, but the account could not be loaded: the service cannot be used. The caller is
    // told that, no alert asks for a sign-in that would not help, and the account is wanted
    // again for the next request.
    void unreachableAccountIsSaid()
    {
        state->session()->setUser(std::nullopt);
        QTRY_VERIFY(!state->session()->isAuthenticated());
        const QString why
            = QStringLiteral("The Corvelle service on this computer cannot be used: port 40123 is "
                             "held by another user's program.");
        // Stays signed out but marks the account as unreachable. The entry must answer with this
        // description instead of the sign-in reason.
        state->session()->setAccountUnreachable(why);
        // Counts accountWanted, which must fire once so the account is fetched again for the next
        // request.
        QSignalSpy wanted(state->session(), &SessionState::accountWanted);
        QCOMPARE(entry->call("world"), why);
        QCOMPARE(wanted.count(), 1);
        // Lets any queued alert appear before checking that none was raised.
        QCoreApplication::processEvents();
        QVERIFY(!provider->authAlert());
        QCOMPARE(server->received.size(), 0);
    }

    // Signed out: the alert follows the answer, once however often the entry is called, and
    // its "Sign In" asks for the sign-in screen.
    void signedOutShowsOneAlert()
    {
        state->session()->setUser(std::nullopt);
        QTRY_VERIFY(!state->session()->isAuthenticated());
        int signInRequests = 0;
        // Counts how often the alert's button asks for the sign-in screen.
        provider->onSignInRequested = [&] { ++signInRequests; };
        QCOMPARE(entry->call("world"), QStringLiteral("Please sign in to Corvelle first"));
        // The alert is queued, not shown during the call, so the caller gets its answer first.
        QVERIFY(!provider->authAlert()); // not while the caller waits for its answer
        QCOMPARE(entry->call("world"), QStringLiteral("Please sign in to Corvelle first"));
        // Two calls still yield one alert. The loop below counts visible message boxes among all
        // top-level widgets to prove it.
        QTRY_VERIFY(provider->authAlert());
        QCoreApplication::processEvents();
        int open = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox *>(w) && w->isVisible();
        QCOMPARE(open, 1);
        QMessageBox *alert = provider->authAlert();
        QCOMPARE(alert->text(), QStringLiteral("Authentication Required"));
        QCOMPARE(alert->informativeText(), QStringLiteral("Please sign in to Corvelle to use this feature."));
        // Clicks the button labelled "Sign In". Exactly one sign-in request must follow.
        for (QAbstractButton *b : alert->buttons()) {
            if (b->text() == QLatin1String("Sign In"))
                b->click();
        }
        QCOMPARE(signInRequests, 1);
    }

    // Where the improved text goes, depending on the element and on what changed while the
    // request ran, and what the user is told.
    void writesBack_data()
    {
        QTest::addColumn<QString>("setup"); // the element and desktop before the request
        QTest::addColumn<QString>("during"); // what happens while the request runs
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<QString>("toast");
        // False means the user's Image snapshot is back on the clipboard after the run.
        QTest::addColumn<bool>("clipboardHoldsResult"); // else it holds the user's image
        QTest::addColumn<bool>("pasted");

        const QString done = QStringLiteral("success: Done! Using Code Review");
        const QString copied = QStringLiteral("success: Copied to clipboard");
        QTest::newRow("editable element: written over the selection")
            << "editable"
            << "nothing"
            << "hello World!" << done << false << false;
        // The caret moved within the field, but the write uses the range saved at the start, {6,
        // 5}.
        QTest::newRow("user clicked elsewhere in the field: the saved range is written")
            << "editable"
            << "caret moved"
            << "hello World!" << done << false << false;
        // The text at the saved range changed, so nothing is written. The result is left on the
        // clipboard and the user is told it was copied.
        QTest::newRow("text at the range edited meanwhile: nothing overwritten")
            << "editable"
            << "text edited"
            << "hello there" << copied << true << false;
        // The element refuses writes, so the text is pasted instead. It lands on the saved range,
        // not where the caret moved, giving "hello World!".
        QTest::newRow("write refused: pasted into the same range") << "read only"
                                                                   << "caret moved"
                                                                   << "hello World!" << done << false << true;
        QTest::newRow("write refused, user switched windows: the remembered one gets the paste")
            << "read only"
            << "other window"
            << "hello World!" << done << false << true;
        // With Editor gone there is nothing to paste into. The result stays on the clipboard, and
        // the "activate" call is still expected.
        QTest::newRow("write refused, window closed: copied") << "read only"
                                                              << "window closed"
                                                              << "hello world" << copied << true << false;
        // Paste is posted, but the target never fetches the clipboard. The field is unchanged and
        // the result stays copied.
        QTest::newRow("write refused, the paste was never fetched: copied")
            << "read only"
            << "target ignores paste"
            << "hello world" << copied << true << true;
        // With no focused element the provider falls back to pasting. This relies on PRIMARY still
        // holding "world".
        QTest::newRow("no accessibility, PRIMARY still holds the text: pasted")
            << "no accessibility"
            << "nothing"
            << "hello World!" << done << false << true;
        // PRIMARY now holds "hello", so the selection no longer matches the request. Nothing is
        // pasted and the result is copied.
        QTest::newRow("no accessibility, another text selected since: copied")
            << "no accessibility"
            << "selection changed"
            << "hello world" << copied << true << false;
        // PRIMARY keeps the words while the page moves its focus or the selection collapses.
        QTest::newRow("no accessibility, the keyboard left the selection: copied")
            << "no accessibility"
            << "caret moved"
            << "hello world" << copied << true << false;
    }
    void writesBack()
    {
        QFETCH(QString, setup);
        QFETCH(QString, during);
        QFETCH(QString, fieldAfter);
        QFETCH(QString, toast);
        QFETCH(bool, clipboardHoldsResult);
        QFETCH(bool, pasted);

        // A reference into the map, so setup edits reach the element the provider will see.
        auto &element = a11y->elements["/field"];
        if (setup == QLatin1String("read only"))
            element.editable = false;
        // Editor's pid then has no focused element, which is how the "no accessibility" rows are
        // built.
        if (setup == QLatin1String("no accessibility"))
            a11y->focused.clear();
        // Runs when the processing toast shows: after the request is accepted and before the
        // answer is written. `during` is copied in so the lambda owns it.
        toasts->onProcessing = [&, during] {
            auto &e = a11y->elements["/field"];
            if (during == QLatin1String("caret moved"))
                e.selection = TextRange { 2, 0 };
            if (during == QLatin1String("text edited")) {
                e.text = QStringLiteral("hello there");
                // Replaces the text at the saved range and parks the caret at the start, so the
                // provider's check finds different text there.
                e.selection = TextRange { 0, 0 };
            }
            if (during == QLatin1String("other window"))
                workspace->active = Other;
            if (during == QLatin1String("window closed")) {
                workspace->windows = { Other };
                workspace->active = Other;
            }
            if (during == QLatin1String("target ignores paste"))
                targetFetches = false;
            if (during == QLatin1String("selection changed"))
                clipboard->foreignSelect(QStringLiteral("hello"));
        };
        server->script(QStringLiteral("/api/v1/prompts/generate"), { { 200, Answer } });

        QCOMPARE(entry->call("world"), QString());
        QVERIFY(runUntil([&] { return !provider->isBusy(); }));
        QCOMPARE(field(), fieldAfter);
        // Exactly two toasts: processing, then success or copied.
        QCOMPARE(toasts->shown, QStringList({ "processing: Improving prompt...", toast }));
        // The snapshot left behind when the result stays on the clipboard: only plain text
        // "World!".
        const ClipboardSnapshot result { { { "text/plain", "World!" } } };
        QCOMPARE(clipboard->content, clipboardHoldsResult ? result : Image);
        QCOMPARE(keys->posted.contains(EditChord::Paste), pasted);
        // When the write is abandoned, the caret set in `during` must still be {0, 0}. The
        // provider did not move it.
        if (during == QLatin1String("text edited")) // the user's caret was left where it was
            QCOMPARE(a11y->elements.value("/field").selection, std::optional<TextRange>(TextRange { 0, 0 }));
        if (during == QLatin1String("other window") || during == QLatin1String("window closed"))
            QVERIFY(workspace->calls.contains(QStringLiteral("activate %1").arg(Editor.id)));
        // Both writing and falling back end cleanly: processing is released and no error is
        // recorded.
        QVERIFY(!state->isProcessing());
        QCOMPARE(state->lastError(), QString());
    }

    // A failed request writes nothing and says why; the in-flight flag is up only meanwhile.
    void failuresWriteNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("toast");
        // For "<other>" rows the error is only required to differ from the stale text and the
        // generic failure.
        QTest::addColumn<QString>("lastError"); // "<other>": a description, not the toast text

        // A 500 with a "detail" field: that text becomes both the toast and lastError.
        QTest::newRow("backend error")
            << 500 << QByteArray(R"({"detail": "Quota exceeded"})") << "error: Quota exceeded"
            << "Quota exceeded";
        // A 200 whose body lacks original_text fails to read. The toast reports the reading
        // failure.
        QTest::newRow("answer that does not read")
            << 200 << QByteArray(R"({"improved_text": 1})")
            << "error: The server's answer could not be read: originalText: required field is missing."
            << "<other>";
    }
    void failuresWriteNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, toast);
        QFETCH(QString, lastError);
        // Collects each isProcessingChanged value. The flag must rise once and fall once: true,
        // then false.
        QList<bool> processing;
        connect(
            state.get(), &AppState::isProcessingChanged, this, [&] { processing << state->isProcessing(); });
        // Seeded so the check below proves the failure replaced it.
        state->setLastError(QStringLiteral("stale"));
        server->script(QStringLiteral("/api/v1/prompts/generate"), { { status, answer } });

        QCOMPARE(entry->call("world"), QString());
        QVERIFY(runUntil([&] { return !provider->isBusy(); }));
        QCOMPARE(toasts->shown, QStringList({ "processing: Improving prompt...", toast }));
        QCOMPARE(field(), QStringLiteral("hello world"));
        QCOMPARE(clipboard->content, Image);
        // A failed request posts no chords, so nothing is pasted or copied.
        QVERIFY(keys->posted.isEmpty());
        QCOMPARE(processing, QList<bool>({ true, false }));
        if (lastError == QLatin1String("<other>"))
            QVERIFY(!state->lastError().isEmpty() && state->lastError() != QLatin1String("stale")
                && state->lastError() != QLatin1String("Failed to improve prompt"));
        else
            QCOMPARE(state->lastError(), lastError);
    }

    // The request is built from the shared choices as they are when it starts.
    void requestCarriesTheSharedChoices_data()
    {
        QTest::addColumn<QString>("skill");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("instructions");
        QTest::addColumn<QByteArray>("body");
        // "auto" sends auto_detect true and no skill_slug. "general" sends no target_model.
        // Instructions on give skip_instructions false.
        QTest::newRow("automatic, general, instructions on")
            << "auto"
            << "general" << true
            << QByteArray(
                   R"({"text": "world", "auto_detect": true, "stream": false, "skip_instructions": false})");
        // A chosen skill sends skill_slug with auto_detect false. A chosen model sends
        // target_model. Instructions off give skip_instructions true.
        QTest::newRow("chosen skill and model, instructions off")
            << "code-review"
            << "gpt-4o" << false
            << QByteArray(
                   R"({"text": "world", "skill_slug": "code-review", "auto_detect": false, "stream": false,
                              "target_model": "gpt-4o", "skip_instructions": true})");
    }
    void requestCarriesTheSharedChoices()
    {
        QFETCH(QString, skill);
        QFETCH(QString, model);
        QFETCH(bool, instructions);
        QFETCH(QByteArray, body);
        // Set before the call, because the request is built from the shared choices as they are
        // when it starts.
        state->setSelectedSkill(skill);
        state->setSelectedTargetModel(model);
        state->setGeneralInstructionsEnabled(instructions);
        server->script(QStringLiteral("/api/v1/prompts/generate"), { { 200, Answer } });
        QCOMPARE(entry->call("world"), QString());
        QVERIFY(runUntil([&] { return !provider->isBusy(); }));
        // Compared as JSON objects, so key order does not matter but any extra or missing key
        // fails.
        QCOMPARE(sentBody(), QJsonDocument::fromJson(body).object());
    }

    // Two requests at once would race to write: the second is refused until the first ends.
    void secondRequestRefusedWhileOneRuns()
    {
        // Two replies are scripted, so a second request taken on would be answered; a received
        // count of one proves it was not.
        server->script(QStringLiteral("/api/v1/prompts/generate"),
            { { 200, Answer, "application/json", 300 }, { 200, Answer } });
        QCOMPARE(entry->call("world"), QString());
        // Refused at once while the first request holds the provider.
        QCOMPARE(entry->call("world"), AlreadyImproving);
        QVERIFY(runUntil([&] { return !provider->isBusy(); }));
        QCOMPARE(server->received.size(), 1);
        QCOMPARE(field(), QStringLiteral("hello World!"));

        // Selects "hello" in "hello World!" for a new request now that the first has ended.
        a11y->elements["/field"].selection = TextRange { 0, 5 };
        QCOMPARE(entry->call("hello"), QString());
        QVERIFY(runUntil([&] { return !provider->isBusy(); }));
        QCOMPARE(server->received.size(), 2);
        // The range {0, 5} is replaced by "World!", giving "World! World!". The second request was
        // served.
        QCOMPARE(field(), QStringLiteral("World! World!"));
    }

    // `corvelle --improve-selection` hands PRIMARY's text over and says what became of it; in a
    // Wayland session (no clipboard for the command) the instance reads the selection itself.
    void commandLineHandOff_data()
    {
        using Status = ServicesCaller::Reply::Status;
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // Every row is added twice: once plainly and once with a "Wayland: " prefix and `wayland`
        // set.
        for (const bool wayland : { false, true }) {
            // Adds a row with its optional prefix and fills the wayland column. The caller appends
            // the remaining columns.
            const auto row = [wayland](const char *name) -> QTestData & {
                return QTest::addRow("%s%s", wayland ? "Wayland: " : "", name) << wayland;
            };
            row("taken on") << int(Status::Accepted) << "" << 0 << "Corvelle is improving the selected text.";
            // A declined request exits with 1 and passes on the entry's reason behind a name
            // prefix.
            row("declined") << int(Status::Declined) << "No text selected" << 1
                            << "Corvelle: No text selected";
            row("no instance") << int(Status::NoInstance) << "" << 1
                               << "Corvelle is not running. Start Corvelle, then try again.";
            // A bus failure exits with 1 and its reason follows "Could not reach".
            row("refused by the bus")
                << int(Status::Failed) << "Access denied" << 1 << "Could not reach Corvelle: Access denied";
        }
    }
    void commandLineHandOff()
    {
        QFETCH(bool, wayland);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        Caller caller;
        caller.reply = { ServicesCaller::Reply::Status(status), reason };
        // PRIMARY gets surrounding spaces, so the check below shows the text is handed over
        // untrimmed.
        clipboard->foreignSelect(QStringLiteral(" selected words "));
        const HandOffOutcome outcome
            = QCoro::waitFor(handOffSelection(&caller, wayland ? nullptr : clipboard));
        QCOMPARE(caller.sent,
            QStringList {
                wayland ? QStringLiteral("(the instance reads it)") : QStringLiteral(" selected words ") });
        QCOMPARE(outcome.exitCode, exitCode);
        QCOMPARE(outcome.message, message);
    }
};

// QTEST_MAIN builds the application object that the message-box checks need, then runs every
// private slot in turn.
QTEST_MAIN(TestServiceProvider)
#include "tst_serviceprovider.moc"
