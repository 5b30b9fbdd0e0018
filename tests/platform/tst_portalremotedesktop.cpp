// The paste chord for a native Wayland window on a compositor that gives us no virtual keyboard:
// through the desktop's remote-desktop portal, against a stand-in portal on the test's private
// session bus (tests/run-x11.sh). The user's answer to the desktop's question, what happens at
// the next chord, and the restore token that spares the question at the next start; the island
// while the desktop asks.
#include "busmarker.h"
#include "islandfixture.h"
#include "marker.h"
#include "remotedesktopportal.h"

#include "log/console.h"
#include "platform/fake/fakeaccessibility.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakekeysynth.h"
#include "platform/fake/fakeworkspace.h"
#include "platform/fake/memorysecurestorage.h"
#include "platform/platform.h"
#include "platform/wayland/portalremotedesktop.h"
#include "platform/wayland/waylandkeysynth.h"
#include "platform/wayland/waylandworkspace.h"

#include <QTest>

namespace {

using Consent = RemoteDesktopPortal::Consent;
const QStringList CtrlV { "Control_L+", "v+", "v-", "Control_L-" };
const QString TokenKey = MemorySecureStorage::key(QString::fromLatin1(PortalRemoteDesktop::TokenService),
    QString::fromLatin1(PortalRemoteDesktop::TokenAccount));

// True once everything this process sent the stand-in desktop on the session bus (as the
// application's keys go) has reached it: a later call of ours, answered in its turn.
bool desktopCaughtUp()
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(RemoteDesktopPortal::Service, RemoteDesktopPortal::Path,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << RemoteDesktopPortal::Interface;
    return reachMarker(postedEventsHandled())
        && reachMarker(busAnswered(QDBusConnection::sessionBus(), call));
}

// The Wayland chords as a session without a virtual keyboard has them, a native editor focused.
struct Rig
{
    static constexpr qint64 Pid = 4242;
    FakeClock clock;
    MemorySecureStorage storage;
    FakeWorkspace workspace;
    FakeAccessibility accessibility;
    FakeKeySynth xwayland;
    std::unique_ptr<PortalRemoteDesktop> portal;
    std::unique_ptr<WaylandKeySynth> keys;

    Rig()
    {
        workspace.active = WaylandWorkspace::nativeWindow(Pid);
        workspace.windows << workspace.active;
        accessibility.elements.insert(
            QStringLiteral("/editor"), { AccessibleRole::Text, QStringLiteral("x") });
        accessibility.focused.insert(Pid, QStringLiteral("/editor"));
        restart();
    }
    // The application's next start: its keychain is kept.
    void restart()
    {
        keys.reset();
        portal.reset();
        portal = std::make_unique<PortalRemoteDesktop>(&storage, clock);
        keys = std::make_unique<WaylandKeySynth>(
            xwayland, workspace, &accessibility, nullptr, portal.get(), &clock);
    }
    // Ctrl+V; a question the user leaves open is given up after the portal's wait.
    ChordOutcome paste(RemoteDesktopPortal &desktop)
    {
        desktop.pendingStart.clear();
        QCoro::Task<ChordOutcome> task = keys->post(EditChord::Paste);
        if (desktop.consent == Consent::Unanswered
            && QTest::qWaitFor([&] { return !desktop.pendingStart.isEmpty(); }, 5000))
            clock.advance(PortalRemoteDesktop::ConsentWait);
        return QCoro::waitFor(std::move(task));
    }
};

// Writes a rewrite back by the paste chord alone, as into a field without an accessible edit.
class PastingTextAccess : public FakeTextAccess
{
public:
    PastingTextAccess(std::shared_ptr<EventLog> log, KeySynth &keys)
        : FakeTextAccess(std::move(log))
        , m_keys(keys)
    {
    }
    QCoro::Task<PasteOutcome> writeSelectedText(QString, TextSource, bool) override
    {
        const ChordOutcome sent = co_await m_keys.post(EditChord::Paste);
        co_return sent == ChordOutcome::Sent ? PasteOutcome::Pasted : PasteOutcome::NotPasted;
    }

private:
    KeySynth &m_keys;
};

} // namespace

Q_DECLARE_METATYPE(ChordOutcome)
Q_DECLARE_METATYPE(RemoteDesktopPortal::Consent)

class TestPortalRemoteDesktop : public QObject
{
    Q_OBJECT
private slots:
    // Two pastes in a row, with the desktop's offer and the user's answer of each row: the keys
    // the desktop got, and how often the user was asked.
    void answers_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::addColumn<uint>("deviceTypes");
        QTest::addColumn<Consent>("consent");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<ChordOutcome>("outcome"); // of each paste
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("keys");
        const ChordOutcome sent = ChordOutcome::Sent;
        const ChordOutcome none = ChordOutcome::Unavailable;
        QTest::newRow("allowed: asked once")
            << true << 7u << Consent::Given << false << sent << 1 << CtrlV + CtrlV;
        QTest::newRow("refused: not asked again")
            << true << 7u << Consent::Refused << false << none << 1 << QStringList();
        QTest::newRow("keyboard left out: not asked again")
            << true << 7u << Consent::KeyboardLeftOut << false << none << 1 << QStringList();
        QTest::newRow("unanswered: asked again")
            << true << 7u << Consent::Unanswered << false << none << 2 << QStringList();
        QTest::newRow("no keyboard on offer")
            << true << 2u << Consent::Given << false << none << 0 << QStringList();
        QTest::newRow("no RemoteDesktop")
            << false << 7u << Consent::Given << false << none << 0 << QStringList();
        QTest::newRow("terminal: no question")
            << true << 7u << Consent::Given << true << ChordOutcome::RefusedTerminal << 0 << QStringList();
    }
    void answers()
    {
        QFETCH(bool, offered);
        QFETCH(uint, deviceTypes);
        QFETCH(Consent, consent);
        QFETCH(bool, terminal);
        QFETCH(ChordOutcome, outcome);
        QFETCH(int, questions);
        QFETCH(QStringList, keys);
        RemoteDesktopPortal desktop({ true, offered, deviceTypes, 2 });
        QVERIFY(desktop.isServing());
        desktop.consent = consent;
        Rig rig;
        if (terminal)
            rig.accessibility.elements[QStringLiteral("/editor")].role = AccessibleRole::Terminal;

        QCOMPARE(rig.paste(desktop), outcome);
        QCOMPARE(rig.paste(desktop), outcome);
        QCOMPARE(desktop.questions, questions);
        QCOMPARE(desktop.keys, keys);
        QVERIFY(rig.xwayland.posted.isEmpty());
        // Only a session that types stays open; an unanswered question is taken away.
        QTRY_COMPARE(desktop.closedSessions.size(), questions - (outcome == ChordOutcome::Sent ? 1 : 0));
        QTRY_COMPARE(desktop.closedRequests.size(), consent == Consent::Unanswered ? 2 : 0);
        if (questions > 0)
            QCOMPARE(desktop.selectOptions.value("types").toUInt(), 1u); // the keyboard only
    }

    // The desktop's question takes the keyboard focus: the keys go only to the window the
    // paste is for, once it has the focus back, and not at all when it does not get it back.
    void keysWaitForTheFocus_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("focus comes back") << true;
        QTest::newRow("focus stays away") << false;
    }
    void keysWaitForTheFocus()
    {
        QFETCH(bool, comesBack);
        RemoteDesktopPortal desktop;
        QVERIFY(desktop.isServing());
        Rig rig;
        const QString activate = QStringLiteral("activate %1").arg(rig.workspace.active.id);
        rig.workspace.refuseActivation << rig.workspace.active.id;
        QCoro::Task<ChordOutcome> task = rig.keys->post(EditChord::Paste);
        // Asked, answered, and looking whether the window has the keyboard.
        QTRY_VERIFY(rig.workspace.calls.count(activate) >= 1);
        QCOMPARE(desktop.questions, 1);
        rig.clock.advance(WaylandKeySynth::FocusPoll * 3);
        QVERIFY(desktop.keys.isEmpty());
        if (comesBack)
            rig.workspace.refuseActivation.clear();
        rig.clock.advance(WaylandKeySynth::FocusReturnWait);
        QCOMPARE(QCoro::waitFor(std::move(task)), comesBack ? ChordOutcome::Sent : ChordOutcome::Unavailable);
        QCOMPARE(desktop.keys, comesBack ? CtrlV : QStringList());
    }

    // While the desktop asks whether Corvelle may type (GNOME: "Allow remote interaction"), the
    // island says so and offers Copy (the rewrite is there already); the answer then decides
    // how it ends. A permission kept from an earlier start asks nothing, and the island says
    // nothing of it.
    void islandSaysTheDesktopAsks_data()
    {
        QTest::addColumn<Consent>("consent");
        QTest::addColumn<bool>("keptFromEarlier");
        QTest::addColumn<QStringList>("states"); // from the rewrite's arrival on
        const QString writing = "processing:Finalizing";
        const QString asking = "processing:Finalizing, desktop asking";
        QTest::newRow("allowed") << Consent::Given << false
                                 << QStringList { writing, asking, writing, "success" };
        QTest::newRow("refused") << Consent::Refused << false
                                 << QStringList { writing, asking, writing, "success, not inserted" };
        QTest::newRow("left unanswered") << Consent::Unanswered << false
                                         << QStringList { writing, asking, writing, "success, not inserted" };
        QTest::newRow("kept from an earlier start")
            << Consent::Given << true << QStringList { writing, "success" };
    }
    void islandSaysTheDesktopAsks()
    {
        QFETCH(Consent, consent);
        QFETCH(bool, keptFromEarlier);
        QFETCH(QStringList, states);
        RemoteDesktopPortal desktop;
        QVERIFY(desktop.isServing());
        Rig rig;
        if (keptFromEarlier) {
            QCOMPARE(rig.paste(desktop), ChordOutcome::Sent);
            rig.restart();
        }
        desktop.consent = consent;
        IslandFixture f;
        Platform ports;
        ports.settings = f.settings.get();
        ports.clock = f.clock.get();
        ports.typingConsent = rig.portal.get();
        const Platform::Installation installed(ports);
        f.signIn();
        f.state->setContextSuggestionsEnabled(false);
        f.server->script(kGeneratePath, { { 200, kPromptAnswer } });
        PastingTextAccess access(f.log, *rig.keys);
        FloatingIslandViewModel island(f.state.get(), f.prompts.get(), &access, f.clock.get(),
            IslandDesktop { nullptr, rig.portal.get() });
        QStringList seen;
        connect(&island, &FloatingIslandViewModel::stateChanged, this, [&] {
            seen << describe(island.state());
            if (island.state().desktopAsking()) {
                // Copy's text and the room for it, while the desktop asks.
                QCOMPARE(island.lastResult()->improvedText, QStringLiteral("Better."));
                QCOMPARE(island.state().size().width(), 480);
            }
        });
        island.captureSelection(QStringLiteral("make it better"));
        island.improve();
        // The island's clock moves the road on; the desktop answers on the bus. A question
        // left open is taken away after the portal's wait.
        const auto settled = [&] { return island.state().is(FloatingIslandState::Success); };
        for (int i = 0; i < 4000 && !settled(); ++i) {
            const std::chrono::milliseconds step
                = consent == Consent::Unanswered && island.state().desktopAsking()
                ? std::chrono::milliseconds(PortalRemoteDesktop::ConsentWait)
                : std::chrono::milliseconds(20);
            f.clock->advance(step);
            rig.clock.advance(step);
            QTest::qWait(2);
        }
        QVERIFY2(settled(), qPrintable(seen.join(" / ")));
        // From the rewrite's arrival on.
        while (!seen.isEmpty() && seen.first() != QLatin1String("processing:Finalizing"))
            seen.removeFirst();
        QCOMPARE(seen, states);
        QCOMPARE(desktop.keys,
            consent == Consent::Given ? (keptFromEarlier ? CtrlV + CtrlV : CtrlV) : QStringList());
    }

    // No key stays down: a desktop repeats a held key into whatever has the keyboard. A chord
    // the desktop refuses half-way, or one abandoned (the application quits mid-chord), lets go
    // of what it pressed; the keys go one at a time, each after the desktop took the last.
    void noKeyStaysDown_data()
    {
        QTest::addColumn<QString>("refused"); // a key the desktop refuses
        QTest::addColumn<QString>("unanswered"); // a key the desktop takes and never answers
        QTest::addColumn<ChordOutcome>("outcome");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("all taken") << ""
                                   << "" << ChordOutcome::Sent << CtrlV;
        // No "v" typed without Control held.
        QTest::newRow("press of Control refused")
            << "Control_L+"
            << "" << ChordOutcome::Unavailable << QStringList { "Control_L-" };
        QTest::newRow("press of v refused")
            << "v+"
            << "" << ChordOutcome::Unavailable << QStringList { "Control_L+", "v-", "Control_L-" };
        QTest::newRow("abandoned after the press of v")
            << ""
            << "v+" << ChordOutcome::Unavailable << QStringList { "Control_L+", "v+", "v-", "Control_L-" };
    }
    void noKeyStaysDown()
    {
        QFETCH(QString, refused);
        QFETCH(QString, unanswered);
        QFETCH(ChordOutcome, outcome);
        QFETCH(QStringList, keys);
        RemoteDesktopPortal desktop;
        QVERIFY(desktop.isServing());
        desktop.refusedKey = refused;
        desktop.unansweredKey = unanswered;
        Rig rig;
        QCoro::Task<ChordOutcome> task = rig.keys->post(EditChord::Paste);
        if (!unanswered.isEmpty()) {
            // The application quits while the desktop holds the answer.
            QTRY_VERIFY(desktop.keys.contains(unanswered));
            // Nothing overtakes a key the desktop has not taken yet.
            QVERIFY(desktopCaughtUp());
            QCOMPARE(desktop.keys.last(), unanswered);
            rig.keys.reset();
            rig.portal.reset();
        }
        QCOMPARE(QCoro::waitFor(std::move(task)), outcome);
        QTRY_COMPARE(desktop.keys, keys);
        QVERIFY(desktopCaughtUp());
        QCOMPARE(desktop.keys, keys);
    }

    // Where the portal keeps the permission (version 2), the token of one start spares the
    // question at the next, and after the user stopped the session too; each token is used
    // once and none reaches the console. An older portal asks at every start.
    void restoreToken_data()
    {
        QTest::addColumn<uint>("version");
        QTest::newRow("version 2") << 2u;
        QTest::newRow("version 1") << 1u;
    }
    void restoreToken()
    {
        QFETCH(uint, version);
        const bool persists = version >= 2;
        ConsoleCapture console(ConsoleCapture::Lines::everything);
        RemoteDesktopPortal desktop({ true, true, 7, version });
        QVERIFY(desktop.isServing());
        Rig rig;
        QCOMPARE(rig.paste(desktop), ChordOutcome::Sent);
        QCOMPARE(desktop.questions, 1);
        QCOMPARE(desktop.selectOptions.value("persist_mode").toUInt(), persists ? 2u : 0u);
        QVERIFY(!desktop.selectOptions.contains("restore_token"));
        QCOMPARE(rig.storage.items.value(TokenKey), persists ? QByteArray("restore-1") : QByteArray());

        // Quit: the session closes with the application.
        const QString first = desktop.session;
        rig.restart();
        QTRY_COMPARE(desktop.closedSessions, QStringList { first });
        QCOMPARE(rig.paste(desktop), ChordOutcome::Sent);
        QCOMPARE(desktop.questions, persists ? 1 : 2);
        QCOMPARE(desktop.selectOptions.value("restore_token").toString(),
            persists ? QStringLiteral("restore-1") : QString());
        QCOMPARE(rig.storage.items.value(TokenKey), persists ? QByteArray("restore-2") : QByteArray());

        // The user stops the session in the desktop: the next paste opens another.
        desktop.endSession();
        QTRY_COMPARE(rig.portal->state(), PortalRemoteDesktop::State::Idle);
        QCOMPARE(rig.paste(desktop), ChordOutcome::Sent);
        QCOMPARE(desktop.questions, persists ? 1 : 3);
        QCOMPARE(desktop.keys, CtrlV + CtrlV + CtrlV);
        for (const QString &line : std::as_const(console.lines))
            QVERIFY2(!line.contains("restore-"), qPrintable(line));
    }
};

QTEST_MAIN(TestPortalRemoteDesktop)
#include "tst_portalremotedesktop.moc"
