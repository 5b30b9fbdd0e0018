// The shell's decisions without a desktop: the deep-link road with a session double (which
// links sign in, which are refused, what the state and the console see, the parameter reading)
// and where the popover opens and which presses close it.

#include "app/deeplinkhandler.h"
#include "app/displaysession.h"
#include "app/popoverwindow.h"
#include "core/appstate.h"
#include "core/auth/authtypes.h"
#include "core/config.h"
#include "log/console.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakeinputmonitor.h"
#include "platform/fake/memorysettingsstore.h"
#include "selection/alertpresenter.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Accepts what it is told to; records every request. While `signedIn`, a link it would accept
// is refused as one that ends the session, unless the caller says the user agreed.
struct SessionDouble : DeepLinkSession
{
    bool acceptUrl = false;
    bool acceptHash = false;
    bool signedIn = false;
    QStringList calls;

    void check(bool accept, bool replaceSession)
    {
        if (!accept)
            throw AuthClientError(
                AuthClientError::Kind::Refused, QStringLiteral("This sign-in link was not requested here"));
        if (signedIn && !replaceSession)
            throw AuthClientError(
                AuthClientError::Kind::ReplacesSession, QStringLiteral("Signed in already"));
    }
    QCoro::Task<> sessionFromUrl(QUrl url, bool replaceSession) override
    {
        calls << QStringLiteral("url ") + url.toString()
                + (replaceSession ? QStringLiteral(" (replace)") : QString());
        check(acceptUrl, replaceSession);
        co_return;
    }
    QCoro::Task<> verifyTokenHash(QString tokenHash, QString type, bool replaceSession) override
    {
        calls << QStringLiteral("hash %1 %2").arg(tokenHash, type)
                + (replaceSession ? QStringLiteral(" (replace)") : QString());
        check(acceptHash, replaceSession);
        co_return;
    }
};

// Answers every alert with `answer` (the index of a button, -1 for closed); records the texts.
struct AlertsDouble : AlertPresenter
{
    int answer = -1;
    QStringList shown;
    QCoro::Task<int> present(QString title, QString text, QStringList buttons) override
    {
        shown << QStringLiteral("%1 | %2 | %3").arg(title, text, buttons.join(QLatin1Char(',')));
        co_return answer;
    }
};

} // namespace

class TestAppShell : public QObject
{
    Q_OBJECT

    struct Rig
    {
        FakeClock clock;
        MemorySettingsStore settings;
        AppState state { &settings, &clock };
        SessionDouble session;
        DeepLinkHandler handler;
        QSignalSpy opened { &handler, &DeepLinkHandler::openSettingsRequested };
        ConsoleCapture console { ConsoleCapture::Lines::everything };

        explicit Rig(bool pendingEmail = true, AlertPresenter *alerts = nullptr)
            : handler(session, &state, alerts)
        {
            if (pendingEmail) {
                state.flows()->setEmailConfirmationPending(QStringLiteral("me@example.com"));
                QCoreApplication::processEvents();
            }
        }
        void run(const QString &uri)
        {
            QCoro::waitFor(handler.handle(uri));
            // The account changes are posted to the next turn of the loop.
            QCoreApplication::processEvents();
        }
    };

private slots:
    void parameters_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // "<absent>" when the key must be missing

        QTest::newRow("encoded space") << "tamberlo://auth/callback#a=b%20c"
                                       << "a"
                                       << "b c";
        QTest::newRow("invalid escape kept") << "tamberlo://auth/callback#a=b%zz"
                                             << "a"
                                             << "b%zz";
        QTest::newRow("truncated escape kept") << "tamberlo://auth/callback#a=b%2"
                                               << "a"
                                               << "b%2";
        QTest::newRow("plus stays") << "tamberlo://auth/callback#a=b+c"
                                    << "a"
                                    << "b+c";
        QTest::newRow("key not decoded") << "tamberlo://auth/callback#a%20b=c"
                                         << "a%20b"
                                         << "c";
        QTest::newRow("second equals kept") << "tamberlo://auth/callback#a=b=c"
                                            << "a"
                                            << "b=c";
        QTest::newRow("empty value skipped") << "tamberlo://auth/callback#a=&b=1"
                                             << "a"
                                             << "<absent>";
        QTest::newRow("no key skipped") << "tamberlo://auth/callback#=x"
                                        << ""
                                        << "<absent>";
        QTest::newRow("fragment wins") << "tamberlo://auth/callback?type=signup#type=recovery"
                                       << "type"
                                       << "recovery";
        QTest::newRow("query decoded") << "tamberlo://auth/callback?token_hash=a%2Bb"
                                       << "token_hash"
                                       << "a+b";
    }
    void parameters()
    {
        QFETCH(QString, uri);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const auto params = DeepLinkHandler::parameters(QUrl(uri));
        if (value == QLatin1String("<absent>"))
            QVERIFY(!params.contains(key));
        else
            QCOMPARE(params.value(key), value);
    }

    // Who signs in, who is refused, and what the state keeps.
    void roads_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("acceptUrl");
        QTest::addColumn<bool>("acceptHash");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("stillPending");
        QTest::addColumn<bool>("recovery");
        QTest::addColumn<bool>("error");

        const QString pair
            = QStringLiteral("tamberlo://auth/callback#access_token=AT&refresh_token=RT&type=signup");
        QTest::newRow("session from the link")
            << pair << true << false << QStringList { "url " + pair } << true << false << false << false;
        // Not set from the tokens alone: only a flow this client holds may sign a pair in.
        QTest::newRow("unsolicited token pair")
            << pair << false << false << QStringList { "url " + pair } << true << true << false << true;
        const QString recovery = QStringLiteral("tamberlo://auth/recovery?token_hash=H1&type=recovery");
        QTest::newRow("recovery hash")
            << recovery << false << true << QStringList { "url " + recovery, "hash H1 recovery" } << true
            << false << true << false;
        const QString upper = QStringLiteral("tamberlo://auth/recovery?token_hash=H1&type=RECOVERY");
        QTest::newRow("type mapped, not compared as text")
            << upper << false << true << QStringList { "url " + upper, "hash H1 recovery" } << true << false
            << true << false;
        const QString token = QStringLiteral("tamberlo://auth/confirm?token=T9&type=signup");
        QTest::newRow("token used as hash")
            << token << false << true << QStringList { "url " + token, "hash T9 signup" } << true << false
            << false << false;
        QTest::newRow("refused hash")
            << token << false << false << QStringList { "url " + token, "hash T9 signup" } << true << true
            << false << true;
        const QString unknownType = QStringLiteral("tamberlo://auth/confirm?token_hash=H&type=bogus");
        QTest::newRow("unknown type, no request")
            << unknownType << false << true << QStringList { "url " + unknownType } << true << true << false
            << true;
        const QString onlyType = QStringLiteral("tamberlo://auth/confirm?type=signup");
        QTest::newRow("no tokens") << onlyType << false << false << QStringList { "url " + onlyType } << true
                                   << true << false << false;
        const QString accessOnly = QStringLiteral("tamberlo://auth/callback#access_token=AT");
        QTest::newRow("access token alone")
            << accessOnly << false << false << QStringList { "url " + accessOnly } << true << true << false
            << false;
        const QString otherHost = QStringLiteral("tamberlo://other/callback?token_hash=H&type=signup");
        QTest::newRow("other host") << otherHost << false << true << QStringList { "url " + otherHost }
                                    << false << true << false << false;
        const QString upperHost = QStringLiteral("tamberlo://AUTH/callback?token_hash=H&type=signup");
        QTest::newRow("host is compared as sent")
            << upperHost << false << true
            << QStringList { "url tamberlo://auth/callback?token_hash=H&type=signup" } << false << true
            << false << false;
        QTest::newRow("other scheme") << "https://auth/callback?token_hash=H&type=signup" << false << true
                                      << QStringList {} << false << true << false << false;
        QTest::newRow("scheme in capitals") << "TAMBERLO://auth/callback?token_hash=H&type=signup" << false
                                            << true << QStringList {} << false << true << false << false;
    }
    void roads()
    {
        QFETCH(QString, uri);
        QFETCH(bool, acceptUrl);
        QFETCH(bool, acceptHash);
        QFETCH(QStringList, calls);
        QFETCH(bool, opens);
        QFETCH(bool, stillPending);
        QFETCH(bool, recovery);
        QFETCH(bool, error);

        Rig rig;
        rig.session.acceptUrl = acceptUrl;
        rig.session.acceptHash = acceptHash;
        rig.run(uri);
        QCOMPARE(rig.session.calls, calls);
        QCOMPARE(rig.opened.count(), opens ? 1 : 0);
        QCOMPARE(rig.state.flows()->isEmailConfirmationPending(), stillPending);
        QCOMPARE(rig.state.flows()->isPasswordRecoveryMode(), recovery);
        QCOMPARE(!rig.state.flows()->authLinkError().isEmpty(), error);
        if (error)
            QCOMPARE(rig.state.pendingSettingsTab(), 0);
    }

    // A link that comes back with the service's refusal opens the Account tab with why, in words
    // a user can act on for the commonest case, the expired link.
    void refusalInTheLinkIsShown_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::newRow("expired") << QStringLiteral(
            "tamberlo://auth/callback#error=access_denied&error_code=otp_expired"
            "&error_description=Email+link+is+invalid+or+has+expired")
                                 << DeepLinkHandler::ExpiredLinkMessage;
        QTest::newRow("other refusal") << QStringLiteral("tamberlo://auth/callback?error=server_error")
                                       << QStringLiteral("This sign-in link was not requested here");
    }
    void refusalInTheLinkIsShown()
    {
        QFETCH(QString, uri);
        QFETCH(QString, shown);
        Rig rig;
        rig.run(uri);
        QCOMPARE(rig.opened.count(), 1);
        QCOMPARE(rig.state.pendingSettingsTab(), 0);
        QCOMPARE(rig.state.flows()->authLinkError(), shown);
    }

    // A signed-in user's session is ended by a link only when they agree to it in the alert.
    void linkEndsASessionOnlyWithConsent_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("answer"); // the alert's answer; -2: no alerts to ask with
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("error");

        const QString code = QStringLiteral("tamberlo://auth/callback?code=C");
        QTest::newRow("code, agreed")
            << code << 1 << QStringList { "url " + code, "url " + code + " (replace)" } << true << "";
        QTest::newRow("code, cancelled") << code << 0 << QStringList { "url " + code } << false << "";
        QTest::newRow("code, alert closed") << code << -1 << QStringList { "url " + code } << false << "";
        const QString hash = QStringLiteral("tamberlo://auth/recovery?token_hash=H&type=recovery");
        QTest::newRow("hash, agreed")
            << hash << 1 << QStringList { "url " + hash, "hash H recovery", "hash H recovery (replace)" }
            << true << "";
        QTest::newRow("hash, cancelled")
            << hash << 0 << QStringList { "url " + hash, "hash H recovery" } << false << "";
        QTest::newRow("hash, nobody to ask")
            << hash << -2 << QStringList { "url " + hash, "hash H recovery" } << true << "Signed in already";
    }
    void linkEndsASessionOnlyWithConsent()
    {
        QFETCH(QString, uri);
        QFETCH(int, answer);
        QFETCH(QStringList, calls);
        QFETCH(bool, opens);
        QFETCH(QString, error);
        AlertsDouble alerts;
        alerts.answer = answer;
        Rig rig(true, answer != -2 ? &alerts : nullptr);
        User user;
        user.id = QStringLiteral("u1");
        user.email = QStringLiteral("me@example.com");
        rig.state.session()->setUser(user);
        rig.session.signedIn = true;
        rig.session.acceptUrl = uri.contains(QLatin1String("code="));
        rig.session.acceptHash = true;
        QCoreApplication::processEvents();
        rig.run(uri);
        QCOMPARE(rig.session.calls, calls);
        QCOMPARE(alerts.shown.size(), answer == -2 ? 0 : 1);
        if (answer != -2)
            QVERIFY2(alerts.shown.constFirst().contains(QLatin1String("signed in as me@example.com")),
                qPrintable(alerts.shown.constFirst()));
        QCOMPARE(rig.opened.count(), opens ? 1 : 0);
        QCOMPARE(rig.state.flows()->authLinkError(), error);
        QCOMPARE(rig.state.flows()->isPasswordRecoveryMode(),
            opens && error.isEmpty() && uri.contains("recovery"));
    }

    // The console names the link's parts and parameter names, never a value.
    void consoleCarriesNoValues()
    {
        Rig rig;
        rig.run(QStringLiteral(
            "tamberlo://auth/callback?code=SECRETCODE#access_token=SECRET1&refresh_token=SECRET2"));
        rig.run(QStringLiteral("tamberlo://auth/confirm?token_hash=SECRET3&type=signup"));
        rig.handler.openUrls(
            { QStringLiteral("tamberlo://auth/callback#access_token=SECRET4&refresh_token=SECRET5") });
        // Links of other shapes: the first ":" after the fragment, tokens where a scheme, host,
        // path or parameter name would be.
        for (const char *shape : { "tamberlo//auth/callback#access_token=SECRET6&refresh_token=SECRET7&x=a:b",
                 "#access_token=SECRET8:tamberlo://auth/callback", "SECRET9/x:tamberlo://auth/callback",
                 "tamberlo://SECRET10@auth/callback", "tamberlo://auth/callback#SECRET11=1&SECRET12",
                 "tamberlo:SECRET13/%3Faccess_token=SECRET14", "tamberlo://auth/x%23access_token=SECRET17",
                 "tamberlo://auth?SECRET18" }) {
            rig.handler.openUrls({ QString::fromLatin1(shape) });
            QTest::qWait(0);
        }
        QTest::qWait(0);
        const QString all = rig.console.lines.join(QLatin1Char('\n'));
        QVERIFY2(!all.contains(QLatin1String("SECRET")), qPrintable(all));
        QVERIFY(
            rig.console.contains(QStringLiteral("[AppDelegate] Received deep link: tamberlo://auth/callback "
                                                "(parameters: access_token, code, refresh_token)")));
        QVERIFY(rig.console.contains(QStringLiteral("[AppDelegate] All params: token_hash, type")));
    }

    // A later success clears the error an earlier link left.
    void successClearsEarlierError()
    {
        Rig rig;
        rig.run(QStringLiteral("tamberlo://auth/confirm?token_hash=H&type=signup"));
        QVERIFY(!rig.state.flows()->authLinkError().isEmpty());
        rig.session.acceptUrl = true;
        rig.run(QStringLiteral("tamberlo://auth/callback?code=C"));
        QVERIFY(rig.state.flows()->authLinkError().isEmpty());
    }

    void openUrlsTakesTheFirstOnly()
    {
        Rig rig;
        rig.session.acceptUrl = true;
        rig.handler.openUrls({ QStringLiteral("tamberlo://auth/callback?code=A"),
            QStringLiteral("tamberlo://auth/callback?code=B") });
        QTRY_COMPARE(rig.opened.count(), 1);
        QCOMPARE(rig.session.calls, QStringList { QStringLiteral("url tamberlo://auth/callback?code=A") });
    }

    // The road needs X11: a Wayland session runs through XWayland when it has one.
    void displaySession_data()
    {
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<int>("kind");
        using K = DisplaySession::Kind;
        QTest::newRow("x11") << QByteArray("x11") << QByteArray() << QByteArray(":0") << int(K::X11);
        QTest::newRow("no hints") << QByteArray() << QByteArray() << QByteArray(":0") << int(K::X11);
        QTest::newRow("wayland with xwayland")
            << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":0") << int(K::XWayland);
        QTest::newRow("wayland display only")
            << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << int(K::XWayland);
        QTest::newRow("wayland without xwayland")
            << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray() << int(K::WaylandOnly);
    }
    void displaySession()
    {
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, display);
        QFETCH(int, kind);
        const auto set = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("XDG_SESSION_TYPE", sessionType);
        set("WAYLAND_DISPLAY", waylandDisplay);
        set("DISPLAY", display);
        QCOMPARE(int(DisplaySession::fromEnvironment().kind), kind);
    }

    void popoverPlacement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        // A top panel's icon: below it, centred.
        QTest::newRow("top panel") << QRect(600, 0, 24, 24) << QRect(361, 28, 500, 520);
        // A bottom panel's icon: above it.
        QTest::newRow("bottom panel") << QRect(600, 776, 24, 24) << QRect(361, 252, 500, 520);
        // Near the right edge: kept on screen.
        QTest::newRow("right edge") << QRect(1270, 0, 10, 24) << QRect(780, 28, 500, 520);
        // The pointer at the far left, low: above it, kept on screen.
        QTest::newRow("pointer left") << QRect(3, 700, 1, 1) << QRect(0, 176, 500, 520);
    }
    void popoverPlacement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        QCOMPARE(PopoverWindow::placement(anchor, QRect(0, 0, 1280, 800)), expected);
    }

    // A press closes the popover only when it came after the popover opened and landed on none
    // of its windows, whatever the order it arrives in: the monitor's copy of the click that
    // opened it comes late, and that of a click in a child window may come after the child has
    // gone (Cancel, the title bar's close).
    void outsidePresses_data()
    {
        // popover, child, closed child, child's frame, nothing, other, unknown
        QTest::addColumn<QString>("on");
        QTest::addColumn<quint64>("at"); // the press's input time: the popover opened at 5000
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("closes");
        // The child window sits at (20, 600) 200x100; in the rows "... closed" it went at 5020.
        const QPoint inside(700, 200), away(100, 300), onChild(100, 650);
        QTest::newRow("the opening click, late") << "other" << quint64(4990) << away << false;
        QTest::newRow("the popover") << "popover" << quint64(5010) << inside << false;
        QTest::newRow("a child window") << "child" << quint64(5010) << away << false;
        QTest::newRow("a child window gone since") << "closed child" << quint64(5010) << away << false;
        // The press's own release closed the child before the monitor looked under the pointer.
        // Its frame's close button: the frame (99) outlives the window for a moment; once the frame
        // is gone too, the place of its title bar (40 high here) still counts.
        QTest::newRow("a child's frame, the child gone from it")
            << "child's frame" << quint64(5010) << away << false;
        QTest::newRow("nothing left where a child's title bar was, before it closed")
            << "nothing" << quint64(5010) << QPoint(210, 565) << false;
        QTest::newRow("nothing left where a child was, before it closed")
            << "nothing" << quint64(5010) << onChild << false;
        QTest::newRow("nothing where a child was, after it closed")
            << "nothing" << quint64(5030) << onChild << true;
        QTest::newRow("another window") << "other" << quint64(5010) << inside << true;
        QTest::newRow("unknown window, inside") << "unknown" << quint64(5010) << inside << false;
        QTest::newRow("unknown window, away") << "unknown" << quint64(5010) << away << true;
    }
    void outsidePresses()
    {
        QFETCH(QString, on);
        QFETCH(quint64, at);
        QFETCH(QPoint, pos);
        QFETCH(bool, closes);
        QQmlEngine engine;
        FakeInputMonitor clicks;
        clicks.now = 5000;
        clicks.frame = { 99, QMargins(1, 40, 1, 1) };
        PopoverWindow popover(&engine, &clicks);
        popover.showAt(QRect(680, 0, 24, 24));
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        auto child = std::make_unique<QWindow>();
        child->setTransientParent(&popover);
        child->setGeometry(20, 600, 200, 100);
        child->show();
        QVERIFY(QTest::qWaitForWindowExposed(child.get()));
        const quint64 childId = child->winId();
        clicks.now = 5020;
        if (on == QLatin1String("closed child") || on == QLatin1String("child's frame")
            || on == QLatin1String("nothing"))
            child.reset();
        QWindow other;
        other.show();
        QList<quint64> windows;
        if (on == QLatin1String("popover"))
            windows = { quint64(popover.winId()) };
        else if (on.endsWith(QLatin1String("child")))
            windows = { 77, childId };
        else if (on == QLatin1String("child's frame"))
            windows = { 99, 100 }; // the frame and its title bar's close button
        else if (on == QLatin1String("other"))
            windows = { quint64(other.winId()) };
        else if (on == QLatin1String("nothing"))
            windows = { 88 }; // the desktop's own window, below where the child was
        clicks.press(pos, 1, Qt::LeftButton, at, windows);
        QCOMPARE(popover.isVisible(), !closes);
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_appshell.moc"
