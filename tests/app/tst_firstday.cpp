// A new user's first day with the real `corvelle` binary, in the order they meet it: a fresh
// profile and keyring, the development backend, the fixture application and real input. Every
// control is found by its accessible name, as a screen reader sees it, and pressed with the
// pointer or the keyboard. Each step leaves a screenshot; a step that does not reach its state
// fails with its name and the screenshot of the moment.

#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "fixtureapp.h"
#include "processlog.h"
#include "screenreader.h"
#include "sniwatcher.h"

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <functional>

namespace {

using screenreader::Element;
namespace role = screenreader;

// A step's ceiling: a first start on a busy machine loads QML and joins the accessibility bus.
constexpr int kDeadline = 45000;
const QString kEmail = QStringLiteral("first.day@example.com");
const QString kPassword = QStringLiteral("tide-pool-7781");
const QString kSelected = QStringLiteral("Please write a short poem about the quiet sea.");

void moveTo(QPoint p)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()) });
}

void clickAt(QPoint p)
{
    moveTo(p);
    xdotool({ QStringLiteral("click"), QStringLiteral("1") });
}

void type(const QString &text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

void key(const QString &chord)
{
    xdotool({ QStringLiteral("key"), QStringLiteral("--clearmodifiers"), chord });
}

QSettings profile()
{
    return QSettings(
        QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"), QStringLiteral("Corvelle"));
}

} // namespace

// Waits for a state of the step; on time-out fails the step with its name and screenshot.
#define REACH(what, state)                                                                                   \
    do {                                                                                                     \
        if (!reach(what, [&] { return bool(state); }))                                                       \
            QFAIL(qPrintable(m_failure));                                                                    \
    } while (false)
// Waits for a control to show and stand still (windows and steps slide in), then clicks its middle.
#define PRESS(name, ...)                                                                                     \
    do {                                                                                                     \
        m_found = {};                                                                                        \
        REACH(QStringLiteral("\"%1\" shown").arg(name), settled(name __VA_OPT__(, ) __VA_ARGS__));           \
        clickAt(m_found.rect.center());                                                                      \
    } while (false)

class TestFirstDay : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> m_backend;
    SniWatcher m_watcher;
    screenreader::Reader m_reader;
    QProcess m_app;
    ProcessLog m_console { m_app }; // every run of the binary; its mark where the current run begins
    QString m_step;
    QString m_failure;
    Element m_found;
    QString m_token;
    QString m_code;
    bool m_stepFailed = false;
    QStringList m_sessionTokens; // the application's own, from the keyring
    std::unique_ptr<FixtureApp> m_fixture;

    qint64 pid() const { return m_app.processId(); }

    void start()
    {
        QProcessEnvironment env = appbinary::environment(m_backend->baseUrl());
        // The island's debug lines say why it went away, should a step miss it.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvelle.island.debug=true"));
        m_app.setProcessEnvironment(env);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_console.mark();
        m_app.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(m_app.waitForStarted(5000));
    }
    // Quits as the user does, from the tray menu.
    bool stop()
    {
        if (m_app.state() == QProcess::NotRunning)
            return true;
        if (!m_watcher.clickMenu(QStringLiteral("Quit")))
            m_app.terminate();
        const bool ended = m_app.waitForFinished(appbinary::kProcessCeiling);
        m_console.lines(); // read before a new start empties the pipe's buffer
        return ended;
    }
    QString thisRun() { return m_console.textSinceMark(); }
    // A screenshot of the step, named after it.
    QString shot(const QString &what)
    {
        const QString name = QStringLiteral("firstday-%1-%2").arg(m_step, what);
        appbinary::saveScreen(name);
        return qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR") + QLatin1Char('/') + name
            + QStringLiteral(".png");
    }
    bool reach(const QString &what, const std::function<bool()> &state, int timeoutMs = kDeadline)
    {
        if (QTest::qWaitFor(state, timeoutMs))
            return true;
        m_failure = QStringLiteral("step %1: %2 not reached within %3 s; screenshot %4\nshown:\n%5")
                        .arg(m_step, what)
                        .arg(timeoutMs / 1000)
                        .arg(shot(QStringLiteral("failed")),
                            screenreader::Reader::describe(m_reader.elements(pid())));
        qInfo().noquote() << "console so far:\n" << m_console.text().right(4000);
        return false;
    }
    bool shown(const QString &name, QList<uint> roles = {}, const QString &window = {})
    {
        const auto e = m_reader.find(pid(), name, roles, window);
        if (e)
            m_found = *e;
        return e.has_value();
    }
    // Shown where it was at the last look.
    bool settled(const QString &name, QList<uint> roles = {}, const QString &window = {})
    {
        const Element before = m_found;
        return shown(name, roles, window) && before.name == m_found.name && before.rect == m_found.rect;
    }
    // The names of what shows, in order: a page that changed reads differently.
    QString names()
    {
        QStringList out;
        for (const Element &e : m_reader.elements(pid()))
            out << e.name;
        return out.join(QLatin1Char('|'));
    }
    bool shownWhere(const std::function<bool(const Element &)> &match)
    {
        for (const Element &e : m_reader.elements(pid())) {
            if (match(e) && !e.rect.isEmpty()) {
                m_found = e;
                return true;
            }
        }
        return false;
    }
    bool windowShown(const QString &name)
    {
        const auto windows = appbinary::visibleWindows(pid());
        return std::any_of(
            windows.begin(), windows.end(), [&](const appbinary::Window &w) { return w.name == name; });
    }
    bool popoverShown() { return appbinary::popoverShown(pid()); }
    std::optional<appbinary::Window> island() { return appbinary::islandWindow(pid()); }
    // An open menu of the island: a window of ours below it.
    std::optional<QRect> menuWindow(const QRect &island)
    {
        for (const appbinary::Window &w : appbinary::visibleWindows(pid(), false)) {
            const QRect r = w.geometry;
            if (r.top() > island.top() + 30 && r.top() < island.bottom() + 40 && r.width() > 100
                && r.height() > 60)
                return r;
        }
        return std::nullopt;
    }
    QJsonArray history()
    {
        return m_backend->api("GET", QStringLiteral("/api/v1/usage/history?limit=20&offset=0"), {}, m_token)
            .json()
            .value(QStringLiteral("history"))
            .toArray();
    }
    int generations()
    {
        return m_backend->requestCount(QStringLiteral("POST"), QStringLiteral("/api/v1/prompts/improve"));
    }

    // The fixture's edit field holding `text`, focused, its window active.
    bool prepareField(const QString &text)
    {
        // The step that failed is the failure's message.
        m_failure = m_fixture->focusField(QStringLiteral("edit"), text);
        return m_failure.isEmpty();
    }
    // Selects the first line of the edit field by dragging over it with the pointer.
    void dragOverField()
    {
        const QRect field = m_fixture->geometry(QStringLiteral("edit"));
        const int y = field.top() + 14;
        moveTo({ field.left() + 3, y });
        xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") });
        // The press raises the editor's window (the window manager's step, slow under load);
        // a person's drag takes longer than that, so the drag goes on once it is active.
        const auto editorActive = [] {
            QString active;
            xdotool({ QStringLiteral("getactivewindow"), QStringLiteral("getwindowname") }, &active);
            return active.contains(QLatin1String("Fixture Widgets"));
        };
        QVERIFY2(QTest::qWaitFor(editorActive, 5000), "the editor's window did not become active");
        for (int i = 1; i <= 8; ++i)
            moveTo({ field.left() + 3 + (field.width() - 9) * i / 8, y });
        xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") });
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(m_backend->isReady(), qPrintable(m_backend->errorString()));
        QVERIFY(m_watcher.publish());
        QVERIFY2(
            !profile().value(QStringLiteral("hasCompletedOnboarding")).toBool(), "the profile is not fresh");
        m_fixture = std::make_unique<FixtureApp>();
        QVERIFY(m_fixture->isReady());
        start();
    }

    // Each step starts where the one before left the user.
    void init()
    {
        if (m_stepFailed)
            QSKIP("an earlier step failed");
    }
    void cleanup() { m_stepFailed = m_stepFailed || QTest::currentTestFailed(); }

    void cleanupTestCase()
    {
        m_fixture.reset();
        QVERIFY(stop());
    }

    // 1. First start: onboarding, a new account confirmed with the e-mailed code, the tutorial,
    // the permissions, Finish; the popover opens.
    void onboarding()
    {
        m_step = QStringLiteral("1-onboarding");
        REACH("the onboarding window", windowShown(QStringLiteral("Welcome to Corvelle")));
        PRESS(QStringLiteral("Register"));
        REACH("the registration form", shown(QStringLiteral("Create Account")));
        PRESS(QStringLiteral("Email"), { role::Text, role::Entry });
        type(kEmail);
        // A password field keeps its name to itself.
        REACH(
            "the password field", shownWhere([](const Element &e) { return e.role == role::PasswordText; }));
        clickAt(m_found.rect.center());
        type(kPassword);
        shot(QStringLiteral("register"));
        PRESS(QStringLiteral("Create Account"), { role::PushButton });
        REACH("the code screen", shown(QStringLiteral("Back to Sign In"), { role::PushButton }));
        REACH("the e-mailed code", !(m_code = m_backend->lastCode(kEmail)).isEmpty());
        shot(QStringLiteral("code"));
        // The code boxes have the keyboard as the screen opens.
        type(m_code);
        REACH("the tutorial", shown(QStringLiteral("Next"), { role::PushButton }));
        shot(QStringLiteral("tutorial"));
        // Three pages on with "Next", the last with "Continue"; each press waits for its page.
        for (int page = 0; page < 3; ++page) {
            const QString before = names();
            PRESS(QStringLiteral("Next"), { role::PushButton });
            REACH(QStringLiteral("tutorial page %1").arg(page + 2), names() != before);
        }
        PRESS(QStringLiteral("Continue"), { role::PushButton });
        REACH("the permissions", shown(QStringLiteral("Finish Setup"), { role::PushButton }));
        shot(QStringLiteral("permissions"));
        PRESS(QStringLiteral("Finish Setup"), { role::PushButton });
        REACH("the onboarding window closed", !windowShown(QStringLiteral("Welcome to Corvelle")));
        REACH("the popover", popoverShown());
        REACH(
            "onboarding stored as done", profile().value(QStringLiteral("hasCompletedOnboarding")).toBool());
        m_token = m_backend->signIn(kEmail, kPassword).value(QStringLiteral("access_token")).toString();
        QVERIFY(!m_token.isEmpty());
        KeychainStorage keychain;
        const auto stored = QCoro::waitFor(keychain.read(QString::fromLatin1(AuthClient::kStorageService),
            QString::fromLatin1(AuthClient::kSessionAccount)));
        QVERIFY2(stored.has_value(), "no session in the keyring");
        const QJsonObject session = QJsonDocument::fromJson(*stored).object();
        for (const QString &field : { QStringLiteral("access_token"), QStringLiteral("refresh_token") })
            m_sessionTokens << session.value(field).toString();
        shot(QStringLiteral("popover"));
    }

    // 2. A sentence selected by dragging raises the island; with a skill and a model chosen,
    // Improve replaces it with the backend's rewrite and the clipboard is as it was.
    void improveFromTheIsland()
    {
        m_step = QStringLiteral("2-island");
        key(QStringLiteral("Escape"));
        QVERIFY2(prepareField(kSelected), qPrintable(m_failure));
        REACH("the popover gone", !popoverShown());
        // What the user had copied before: text, html and an image, served by this process.
        QImage image(12, 12, QImage::Format_RGB32);
        image.fill(QColor(20, 120, 200));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        auto *data = new QMimeData;
        data->setText(QStringLiteral("copied before"));
        data->setHtml(QStringLiteral("<i>copied before</i>"));
        data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
        const QString clipBefore = m_fixture->ask(QStringLiteral("clip"), QStringLiteral("CLIP "));
        QVERIFY2(clipBefore.contains(QLatin1String("image/png"))
                && clipBefore.contains(QLatin1String("text/html")),
            qPrintable(clipBefore));

        dragOverField();
        std::optional<appbinary::Window> bar;
        std::optional<QRect> menu;
        // Untouched, the island goes 5 s after its first frame: go there once it is listed.
        REACH("the island among the application's windows", (bar = island()).has_value());
        moveTo(bar->geometry.center());
        // The kit's menus open in popup windows, which Qt leaves out of the accessible tree:
        // their rows are found from the menu's layout (inset 5, rows 28, separator 9, header 24).
        PRESS(QStringLiteral("Auto"), { role::PushButton });
        REACH("the skill menu", (menu = menuWindow(bar->geometry)).has_value());
        shot(QStringLiteral("skills"));
        // Auto-detect, a separator, "System Skills", then "Clarify & Structure".
        clickAt({ menu->left() + 60, menu->top() + 5 + 28 + 9 + 24 + 14 });
        // Back over the island, which folds to its pill while the pointer is away.
        moveTo(bar->geometry.center());
        REACH("the skill chosen", !menuWindow(bar->geometry) && shown(QStringLiteral("Clarify & ...")));
        PRESS(QStringLiteral("General"), { role::PushButton });
        REACH("the model menu", (menu = menuWindow(bar->geometry)).has_value());
        // General, a separator, "OpenAI", then "Anthropic", whose submenu opens beside it.
        const int anthropic = menu->top() + 5 + 28 + 9 + 28 + 14;
        const int width = menu->width();
        moveTo({ menu->left() + 60, anthropic });
        REACH("the Anthropic models", (menu = menuWindow(bar->geometry)) && menu->width() > width + 40);
        shot(QStringLiteral("models"));
        moveTo({ menu->left() + width + 40, anthropic });
        clickAt({ menu->left() + width + 40, anthropic });
        moveTo(bar->geometry.center());
        REACH("the model chosen", !menuWindow(bar->geometry) && shown(QStringLiteral("Claude S...")));
        shot(QStringLiteral("choices"));
        PRESS(QStringLiteral("Improve"), { role::PushButton });
        // The skill asks its context questions first; Generate goes on with the answers left open.
        PRESS(QStringLiteral("Generate"), { role::PushButton });
        // The field is rewritten in steps (the span deleted, then the rewrite inserted): wait for
        // the whole rewrite, not for the first change.
        REACH("the selection replaced", [&] {
            const QString field = m_fixture->text(QStringLiteral("edit"));
            return field != kSelected && field == m_backend->lastOutput(m_token);
        }());
        const QJsonObject record = history().at(0).toObject();
        QCOMPARE(record.value(QStringLiteral("input_text")).toString(), kSelected);
        QCOMPARE(record.value(QStringLiteral("skill_slug")).toString(), QStringLiteral("clarify"));
        QVERIFY2(record.value(QStringLiteral("output_text")).toString().contains(QLatin1String("Claude")),
            "the rewrite is not for the chosen model");
        QString clipNow;
        if (!reach(QStringLiteral("the clipboard as before"), [&] {
                return (clipNow = m_fixture->ask(QStringLiteral("clip"), QStringLiteral("CLIP ")))
                    == clipBefore;
            }))
            QFAIL(qPrintable(QStringLiteral("%1\nclipboard before: %2\nclipboard now: %3")
                                 .arg(m_failure, clipBefore, clipNow)));
        shot(QStringLiteral("replaced"));
    }

    // 3. From the tray: History shows the rewrite; starred it is under Saved; the search finds
    // it; deleted it is gone, here and at the backend.
    void history_()
    {
        m_step = QStringLiteral("3-history");
        const QString output = m_backend->lastOutput(m_token);
        QVERIFY(!output.isEmpty());
        const auto isRow = [&](const Element &e) {
            return e.role == role::ListItem && !e.name.isEmpty() && output.startsWith(e.name.left(40));
        };
        QVERIFY(m_watcher.activate());
        REACH("the popover", popoverShown());
        // A new user's popover walks through its coach marks; taken as a user would.
        for (int mark = 0; mark < 3
             && QTest::qWaitFor([&] { return shown(QStringLiteral("Got it"), { role::PushButton }); }, 3000);
             ++mark)
            PRESS(QStringLiteral("Got it"), { role::PushButton });
        REACH("the tour ended", !shown(QStringLiteral("Got it"), { role::PushButton }));
        PRESS(QStringLiteral("History"));
        REACH("the rewrite in History", shownWhere(isRow));
        moveTo(m_found.rect.center());
        PRESS(QStringLiteral("Add to favorites"), { role::PushButton });
        REACH("the star set", shown(QStringLiteral("Remove from favorites"), { role::PushButton }));
        PRESS(QStringLiteral("Saved"), { role::PageTab });
        REACH("the rewrite under Saved", shownWhere(isRow));
        shot(QStringLiteral("saved"));
        PRESS(QStringLiteral("All"), { role::PageTab });
        PRESS(QStringLiteral("Search history"));
        type(QStringLiteral("zebra"));
        REACH("no row for a search that matches nothing", !shownWhere(isRow));
        key(QStringLiteral("ctrl+a"));
        type(QStringLiteral("assumption"));
        REACH("the rewrite found by the search", shownWhere(isRow));
        shot(QStringLiteral("search"));
        moveTo(m_found.rect.center());
        PRESS(QStringLiteral("Delete"), { role::PushButton });
        // The confirmation's button, wider than the row's trash symbol.
        REACH("the confirmation", shownWhere([](const Element &e) {
            return e.name == QLatin1String("Delete") && e.rect.width() > 40;
        }));
        clickAt(m_found.rect.center());
        REACH("the row gone", !shownWhere(isRow));
        REACH("the record gone at the backend", history().isEmpty());
        shot(QStringLiteral("deleted"));
    }

    // 4. A new improve shortcut recorded in Settings works in the fixture; the old one is
    // given back to the applications.
    void newShortcut()
    {
        m_step = QStringLiteral("4-shortcut");
        key(QStringLiteral("Escape"));
        REACH("the popover gone", !popoverShown());
        QVERIFY(m_watcher.clickMenu(QStringLiteral("Settings...")));
        REACH("the settings window", shown(QStringLiteral("Corvelle Settings"), { role::Frame }));
        PRESS(QStringLiteral("Shortcuts"), { role::PageTab });
        PRESS(QStringLiteral("Super+Shift+I"), { role::PushButton });
        REACH("the recorder listening", shown(QStringLiteral("Recording shortcut")));
        key(QStringLiteral("ctrl+alt+j"));
        REACH("the new shortcut shown", shown(QStringLiteral("Ctrl+Alt+J"), { role::PushButton }));
        shot(QStringLiteral("recorded"));

        const QString sentence = QStringLiteral("Explain how tides work to a curious child.");
        QVERIFY2(prepareField(sentence), qPrintable(m_failure));
        m_fixture->ask(QStringLiteral("select edit 0 %1").arg(sentence.size()), QStringLiteral("OK"));
        key(QStringLiteral("ctrl+alt+j"));
        PRESS(QStringLiteral("Generate"), { role::PushButton });
        // The field is rewritten in steps (the span deleted, then the rewrite inserted): wait for
        // the whole rewrite, not for the first change.
        REACH("the selection replaced by the new shortcut", [&] {
            const QString field = m_fixture->text(QStringLiteral("edit"));
            return field != sentence && field == m_backend->lastOutput(m_token);
        }());
        const int count = generations();

        // The old chord now reaches the application like any key: typed over the selection.
        const QString other = QStringLiteral("Summarise the history of lighthouses.");
        QVERIFY2(prepareField(other), qPrintable(m_failure));
        m_fixture->ask(QStringLiteral("select edit 0 %1").arg(other.size()), QStringLiteral("OK"));
        key(QStringLiteral("super+shift+i"));
        REACH("the old shortcut passed to the application", m_fixture->text(QStringLiteral("edit")) != other);
        QCOMPARE(m_fixture->text(QStringLiteral("edit")), QStringLiteral("I"));
        QCOMPARE(generations(), count);
        shot(QStringLiteral("old-shortcut"));
        // Settings stayed open all the while, polling the permissions each second: the console
        // says what they are once (and again only on a change), and has no debug lines.
        QVERIFY2(thisRun().count(QLatin1String("AXIsProcessTrusted()")) <= 2, qPrintable(thisRun()));
        QVERIFY2(!thisRun().contains(QLatin1String("hotkey triggered")), qPrintable(thisRun()));
    }

    // 5. Started again: no onboarding, signed in from the keyring, the monitor on.
    void restart()
    {
        m_step = QStringLiteral("5-restart");
        QVERIFY(stop());
        QCOMPARE(m_app.exitCode(), 0);
        REACH("the bus name released",
            !QDBusConnection::sessionBus()
                 .interface()
                 ->isServiceRegistered(QStringLiteral("com.tamberlow.Corvelle"))
                 .value());
        const int profilesAsked
            = m_backend->requestCount(QStringLiteral("GET"), QStringLiteral("/api/v1/profile"));
        start();
        // Signed in before the drag (a selection made while signed out raises no island): the
        // user's profile is asked for with the session from the keyring.
        REACH("signed in from the keyring",
            m_backend->requestCount(QStringLiteral("GET"), QStringLiteral("/api/v1/profile"))
                > profilesAsked);
        QVERIFY(!windowShown(QStringLiteral("Welcome to Corvelle")));
        // The monitor runs: a selection raises the island.
        QVERIFY2(prepareField(kSelected), qPrintable(m_failure));
        dragOverField();
        // Looked for once its first frame is out: it goes untouched after 5 s.
        REACH("the island on screen", thisRun().contains(QLatin1String("[FloatingIsland] On screen")));
        // Its first frame may come before the window manager lists the window.
        REACH("the island among the application's windows", island().has_value());
        shot(QStringLiteral("island"));
        QVERIFY(!windowShown(QStringLiteral("Welcome to Corvelle")));
        key(QStringLiteral("Escape"));
    }

    // 6. Signed out from Settings: the popover has nothing of the account, selections raise no island.
    void signOut()
    {
        m_step = QStringLiteral("6-sign-out");
        QVERIFY(m_watcher.clickMenu(QStringLiteral("Settings...")));
        REACH("the settings window", shown(QStringLiteral("Corvelle Settings"), { role::Frame }));
        PRESS(QStringLiteral("Account"), { role::PageTab });
        PRESS(QStringLiteral("Sign Out"));
        REACH(
            "signed out", shown(QStringLiteral("Sign In"), { role::PushButton }, QStringLiteral("Settings")));
        shot(QStringLiteral("settings"));
        QVERIFY(m_watcher.activate());
        REACH("the popover", popoverShown());
        REACH("the signed-out screen", shown(QStringLiteral("Open Settings to Sign In")));
        const QList<Element> popover = m_reader.elements(pid());
        for (const Element &e : popover) {
            QVERIFY2(
                !e.name.contains(kEmail, Qt::CaseInsensitive) && !e.name.contains(QLatin1String("first.day")),
                qPrintable(QStringLiteral("the popover still shows %1").arg(e.name)));
            QVERIFY2(e.role != role::ListItem,
                qPrintable(QStringLiteral("the popover still lists %1").arg(e.name)));
        }
        shot(QStringLiteral("popover"));
        key(QStringLiteral("Escape"));
        REACH("the popover gone", !popoverShown());
        // Signed in, an island follows a mouse-up well within this time; signed out, none does.
        QVERIFY2(prepareField(kSelected), qPrintable(m_failure));
        dragOverField();
        if (QTest::qWaitFor([&] { return island().has_value(); }, 3000))
            QFAIL(qPrintable(QStringLiteral("step %1: an island rose while signed out; screenshot %2")
                                 .arg(m_step, shot(QStringLiteral("failed")))));
        shot(QStringLiteral("no-island"));
    }

    // 7. Nothing secret on the console of either run.
    void consoleKeepsSecrets()
    {
        m_step = QStringLiteral("7-console");
        QVERIFY(stop());
        const QString all = m_console.text();
        QVERIFY(!all.isEmpty());
        const QStringList secrets = m_sessionTokens
            + QStringList { m_token, kPassword, m_code, kSelected, QStringLiteral("eyJ"),
                  QStringLiteral("Explain how tides work"), QStringLiteral("history of lighthouses") };
        for (const QString &secret : secrets)
            QVERIFY2(!secret.isEmpty() && !all.contains(secret),
                qPrintable(QStringLiteral("the console holds \"%1\":\n%2").arg(secret, all)));
    }
};

QTEST_MAIN(TestFirstDay)
#include "tst_firstday.moc"
