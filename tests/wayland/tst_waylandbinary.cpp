// The real `corvelle` in a Wayland session (tests/run-wayland.sh: headless sway with XWayland),
// started as a user starts it, against the development backend, signed in: native Wayland
// applications, a virtual pointer and keyboard, the island found and pressed where a screen
// reader sees it. A drag in native mousepad, Improve, "Done!" and the rewrite in the editor;
// after Improves, the pointer gone on to native windows, an untouched island still leaves; the
// keyboard given to another window before Improve (a terminal, another editor): nothing reaches
// it, and the island keeps the rewrite for Copy; a GTK 4 editor written over its selection; the
// application ended by SIGTERM at points of a round trip through the clipboard, the user's
// clipboard as it was once it has gone.
#include "appbinary.h"
#include "buildpath.h"
#include "devbackendprocess.h"
#include "processlog.h"
#include "realapps.h"
#include "screenreader.h"
#include "sniwatcher.h"
#include "swaysession.h"
#include "textcompare.h"

#include "core/appstate.h"
#include "core/onboardingmanager.h"
#include "island/floatingislandviewmodel.h"
#include "island/floatingislandwindowcontroller.h"
#include "platform/linux/atspiaccessibility.h"
#include "platform/wayland/waylandclipboard.h"
#include "platform/wayland/waylandconnection.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace realapps;
using namespace swaysession;

namespace {

constexpr int KeyLeftShift = 42;
constexpr int KeyHome = 102;
constexpr int KeyRight = 106;

// The ceiling of each wait for the application: a loaded machine (4x the cores busy) included.
constexpr int kDeadline = 20000;

// The mapped views of process `pid` in sway's tree (tiled and floating), each as its title and size.
QStringList swayViewNames(qint64 pid)
{
    const QJsonDocument tree
        = QJsonDocument::fromJson(runTool(QStringLiteral("swaymsg"), { "-r", "-t", "get_tree" }).toUtf8());
    QStringList views;
    QList<QJsonObject> pending { tree.object() };
    while (!pending.isEmpty()) {
        const QJsonObject node = pending.takeLast();
        const QString type = node.value("type").toString();
        if (node.value("pid").toInteger() == pid && (type == "con" || type == "floating_con")) {
            const QJsonObject rect = node.value("rect").toObject();
            views << QStringLiteral("\"%1\" %2x%3")
                         .arg(node.value("name").toString())
                         .arg(rect.value("width").toInt())
                         .arg(rect.value("height").toInt());
        }
        for (const char *key : { "nodes", "floating_nodes" })
            for (const QJsonValue &child : node.value(key).toArray())
                pending << child.toObject();
    }
    return views;
}
int swayViews(qint64 pid)
{
    return int(swayViewNames(pid).size());
}

// The throw-away keyring of tests/run-x11.sh, in this session: the application keeps its session
// there. Its daemon ends with the session's bus.
bool startKeyring()
{
    QProcess daemon;
    daemon.start(QStringLiteral("sh"),
        { "-c", "printf %s corvelle-test | gnome-keyring-daemon --unlock --components=secrets" });
    if (!daemon.waitForFinished(20000))
        return false;
    for (const QByteArray &line : daemon.readAllStandardOutput().split('\n'))
        if (const qsizetype eq = line.indexOf('='); eq > 0)
            qputenv(line.left(eq).constData(), line.mid(eq + 1));
    // It may print before it owns its name: a program asking earlier would start another.
    return QTest::qWaitFor(
        [] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                .value();
        },
        10000);
}

// The user's clipboard as another application holds it: several types, one of them an image,
// offered over data control by a client of the test's own. On a thread of its own: the test's
// thread blocks at times, and an owner that does not answer in time is read as incomplete.
class ClipboardOwner : public QThread
{
public:
    explicit ClipboardOwner(ClipboardSnapshot content)
        : m_content(std::move(content))
    {
        start();
    }
    ~ClipboardOwner() override
    {
        quit();
        wait();
    }

protected:
    void run() override
    {
        WaylandConnection connection;
        WaylandClipboard clipboard(connection);
        clipboard.write(m_content);
        exec();
    }

private:
    ClipboardSnapshot m_content;
};

// One type's bytes as wl-paste gives them.
QByteArray pasted(const QByteArray &type)
{
    QProcess p;
    p.start(QStringLiteral("wl-paste"), { "--no-newline", "--type", QString::fromUtf8(type) });
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000))
        return "(wl-paste did not finish)";
    return p.readAllStandardOutput();
}
// The clipboard's types in the owner's order, each with its bytes.
QList<QPair<QByteArray, QByteArray>> clipboardContent()
{
    QList<QPair<QByteArray, QByteArray>> content;
    for (const QString &type : runTool(QStringLiteral("wl-paste"), { "--list-types" }).split('\n'))
        if (!type.isEmpty())
            content.append({ type.toUtf8(), pasted(type.toUtf8()) });
    return content;
}

} // namespace

class TestWaylandBinary : public QObject
{
    Q_OBJECT

    QTemporaryDir scratch;
    std::unique_ptr<DevBackendProcess> backend;
    QString token;
    SniWatcher watcher;
    std::unique_ptr<VirtualInput> input;
    std::unique_ptr<A11yBus> bus;
    screenreader::Reader reader;
    std::unique_ptr<RealApp> mousepad, gtk4editor, firefox, terminal;
    AccessibleRef editor, gtk4view, textarea;
    QString bytesFile; // what the program in the terminal read
    QProcess corvelle;
    ProcessLog log { corvelle };
    QElapsedTimer clock;

    QString improved(const QString &text) { return expectedRewrite(*backend, token, text); }

    // What the island says now: one of `names`, shown in the application's windows.
    QString islandSays(const QStringList &names)
    {
        for (const screenreader::Element &e : reader.elements(corvelle.processId()))
            if (names.contains(e.name) && !e.rect.isEmpty())
                return e.name;
        return {};
    }
    // The island's button `name` once it shows and stands still: a panel that has just come
    // is still growing in, and the window may still be moving to its new size.
    std::optional<QPoint> standingButton(const QString &name)
    {
        std::optional<screenreader::Element> last;
        std::optional<QPoint> at;
        (void)QTest::qWaitFor(
            [&] {
                const auto now = reader.find(corvelle.processId(), name, { screenreader::PushButton });
                if (now && last && now->rect == last->rect)
                    at = now->rect.center();
                last = now;
                return at.has_value();
            },
            kDeadline);
        return at;
    }

    // A drag over `length` characters from `from` in `app`'s field `e`, its window given the
    // keyboard first, once the field holds `text`; the island comes with exactly them.
    // Returns where its Improve is.
    std::optional<QPoint> selectInto(
        RealApp &app, const AccessibleRef &e, const QString &text, int from, int length)
    {
        std::optional<QPoint> improve;
        [&] {
            QVERIFY(focusWindow(app.pid()));
            if (bus->text(e) != text) {
                QVERIFY(bus->setText(e, text));
                TRY_COMPARE_TEXT(bus->text(e), text, 5000);
            }
            const QRect window = swayWindow(app.pid());
            QRect first, last;
            // The characters where the pointer can reach them: a field scrolled by an earlier
            // rewrite reports them outside its window, and is then selected by keys.
            const bool located = QTest::qWaitFor(
                [&] {
                    first = bus->extents(e, from).translated(window.topLeft());
                    last = bus->extents(e, from + length - 1).translated(window.topLeft());
                    return first.isValid() && last.isValid() && window.contains(first.center())
                        && window.contains(last.center());
                },
                5000);
            QTest::qWait(600); // past the double-click interval of the last press
            if (located) {
                QVERIFY(input->drag(
                    { first.left() + 1, first.center().y() }, { last.right() - 1, last.center().y() }));
            } else {
                // A toolkit that does not say where its characters are (GTK 4.8), or characters
                // out of view: selected with the keyboard, Shift+Right from the caret.
                QVERIFY(input->send(QStringLiteral("combo %1 %2").arg(KeyLeftCtrl).arg(KeyHome)));
                if (from > 0)
                    QVERIFY(input->send("tap " + QStringList(from, QString::number(KeyRight)).join(' ')));
                QVERIFY(input->send(QStringLiteral("key %1 1").arg(KeyLeftShift)));
                QVERIFY(input->send("tap " + QStringList(length, QString::number(KeyRight)).join(' ')));
                QVERIFY(input->send(QStringLiteral("key %1 0").arg(KeyLeftShift)));
            }
            QTRY_COMPARE_WITH_TIMEOUT(
                bus->selection(e), QStringLiteral("%1-%2").arg(from).arg(from + length), 5000);
            improve = standingButton(QStringLiteral("Improve"));
            QVERIFY2(improve,
                qPrintable(
                    "no island: " + screenreader::Reader::describe(reader.elements(corvelle.processId()))));
        }();
        return improve;
    }
    // What the island says once the rewrite is back ("Done!" or "Not inserted"); empty while it
    // has said neither. Read at every turn of the wait: "Done!" is up for dismissDelayMs only.
    QString outcome()
    {
        static_assert(FloatingIslandViewModel::dismissDelayMs >= 5000);
        QString said;
        QElapsedTimer sinceRead;
        qint64 longestRead = 0;
        sinceRead.start();
        const bool told = QTest::qWaitFor(
            [&] {
                said = islandSays({ QStringLiteral("Done!"), QStringLiteral("Not inserted") });
                longestRead = std::max(longestRead, sinceRead.restart());
                return !said.isEmpty();
            },
            kDeadline);
        if (!told)
            qInfo("the island said neither, read every %lld ms at most:\n%s", longestRead,
                qPrintable(screenreader::Reader::describe(reader.elements(corvelle.processId()))));
        else
            qInfo("the island's outcome read every %lld ms at most", longestRead);
        return said;
    }
    // Whether the island goes by itself: none of its buttons and no window of ours left.
    bool islandGone()
    {
        return QTest::qWaitFor(
            [&] {
                return islandSays({ "Close", "Improve", "Copy", "Done!" }).isEmpty()
                    && swayViews(corvelle.processId()) == 0;
            },
            kDeadline);
    }
    // The island gone before the next round, so the next selection brings a fresh one.
    void closeIsland()
    {
        if (const auto close
            = reader.find(corvelle.processId(), QStringLiteral("Close"), { screenreader::PushButton }))
            input->click(close->rect.center());
        (void)QTest::qWaitFor(
            [&] {
                return islandSays({ "Close", "Improve", "Copy" }).isEmpty();
            },
            kDeadline);
    }

    // The application started as the user starts it, until it is launched and signed in.
    void startCorvelle()
    {
        log.clear();
        const QString profile = QStringLiteral("/api/v1/profile");
        const int profilesAsked = backend->requestCount(QStringLiteral("GET"), profile);
        QVERIFY(profilesAsked >= 0);
        const qint64 startedMs = clock.elapsed();
        corvelle.start(buildPath(CORVELLE_APP_PATH), {});
        QVERIFY(corvelle.waitForStarted(appbinary::kProcessCeiling));
        // Nothing on screen says the selection monitor is on before a selection.
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("[AppDelegate] Launched; the selection monitor is on")),
            appbinary::kProcessCeiling);
        // Signed in from the stored session: the user's profile is asked for with it.
        QTRY_VERIFY_WITH_TIMEOUT(
            backend->requestCount(QStringLiteral("GET"), profile) > profilesAsked, kDeadline);
        qInfo("corvelle started and signed in after %lld ms", clock.elapsed() - startedMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), "run inside tests/run-wayland.sh");
        QVERIFY(scratch.isValid());
        clock.start();
        QVERIFY2(startKeyring(), "the test keyring did not start");
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        QJsonObject session
            = backend->signIn(QStringLiteral("wayland@example.com"), QStringLiteral("password-1"));
        if (session.isEmpty())
            session = backend->signUpConfirmed(
                QStringLiteral("wayland@example.com"), QStringLiteral("password-1"));
        token = session.value(QStringLiteral("access_token")).toString();
        QVERIFY(appbinary::storeSession(session));
        // A returning user, who has seen the island's first-run tooltip (which keeps the island
        // up until it is seen); Improve goes straight to the rewrite.
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tamberlow"),
            QStringLiteral("Corvelle"));
        settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
        settings.setValue(OnboardingManager::hasSeenBannerTooltipKey, true);
        settings.setValue(AppState::contextSuggestionsKey, false);
        settings.sync();
        // A tray, as sway's bar with a tray would be.
        QVERIFY(watcher.publish());

        const QProcessEnvironment env = nativeEnvironment();
        // Firefox first: it takes longest. It keeps its field focused after its window lost the
        // keyboard.
        firefox = startFirefox(scratch.path(), nullptr, env);
        QVERIFY(firefox);
        const auto writeFile = [&](const QString &name) {
            QFile f(scratch.path() + '/' + name);
            return f.open(QIODevice::WriteOnly) && f.write(FirstText.toUtf8()) == FirstText.size()
                ? f.fileName()
                : QString();
        };
        mousepad = std::make_unique<RealApp>(
            QStringLiteral("mousepad"), QStringList { writeFile("note.txt") }, env);
        gtk4editor = std::make_unique<RealApp>(
            QStringLiteral("gnome-text-editor"), QStringList { "--standalone", writeFile("gtk4.txt") }, env);
        // A terminal whose program records every byte it reads (raw: a Ctrl+V is byte 0x16).
        bytesFile = scratch.path() + QStringLiteral("/terminal-bytes");
        terminal = std::make_unique<RealApp>(QStringLiteral("foot"),
            QStringList { "sh", "-c", "stty raw -echo; exec cat >\"$0\"", bytesFile }, env);

        input = std::make_unique<VirtualInput>();
        QVERIFY2(input->isReady(), "no virtual pointer and keyboard on the seat");
        bus = std::make_unique<A11yBus>();
        std::optional<AccessibleRef> found = focusedHolding(*bus, *mousepad, FirstText, ColdStartMs);
        QVERIFY2(found, "mousepad's text view not found over AT-SPI");
        editor = *found;
        found = focusedHolding(*bus, *gtk4editor, FirstText, ColdStartMs);
        QVERIFY2(found, "gnome-text-editor's text view not found over AT-SPI");
        gtk4view = *found;
        found = focusedHolding(*bus, *firefox, FirstText, ColdStartMs);
        QVERIFY2(found, "firefox's <textarea> not found over AT-SPI");
        textarea = *found;
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(bytesFile) && swayViews(terminal->pid()) == 1,
            qPrintable(QStringLiteral("the terminal's file %1 there: %2; its views: %3")
                           .arg(bytesFile)
                           .arg(QFile::exists(bytesFile))
                           .arg(swayViewNames(terminal->pid()).join(", "))),
            kDeadline);
        qInfo("applications ready after %lld ms", clock.elapsed());

        QProcessEnvironment appEnv = appbinary::environment(backend->baseUrl());
        appEnv.insert(QStringLiteral("QT_LOGGING_RULES"),
            QStringLiteral(
                "corvelle.selection.debug=true\ncorvelle.island.debug=true\ncorvelle.api.debug=true"));
        corvelle.setProcessEnvironment(appEnv);
        corvelle.setProcessChannelMode(QProcess::MergedChannels);
        startCorvelle();
        if (QTest::currentTestFailed())
            return;
        // A notice the application opens at start is a window of its own: closed as the user
        // would, so it covers nothing the test drags over.
        QTest::qWait(1000);
        QStringList closed;
        for (int attempt = 0; attempt < 10 && swayViews(corvelle.processId()) > 0; ++attempt) {
            closed << swayViewNames(corvelle.processId());
            runTool(QStringLiteral("swaymsg"), { QStringLiteral("[pid=%1] kill").arg(corvelle.processId()) });
            QTest::qWait(500);
        }
        QCOMPARE(swayViews(corvelle.processId()), 0);
        QVERIFY2(corvelle.state() == QProcess::Running,
            qPrintable(QStringLiteral("ended with %1 (windows closed: %2):\n%3")
                           .arg(corvelle.exitCode())
                           .arg(closed.join(", "), log.text())));
    }

    void cleanupTestCase()
    {
        if (corvelle.state() != QProcess::NotRunning) {
            corvelle.terminate();
            if (!corvelle.waitForFinished(appbinary::kProcessCeiling))
                corvelle.kill();
        }
        input.reset();
        firefox.reset();
        mousepad.reset();
        gtk4editor.reset();
        terminal.reset();
    }

    void init() { log.mark(); }
    void cleanup()
    {
        closeIsland();
        if (!QTest::currentTestFailed())
            return;
        log.printSinceMark(QStringLiteral("[APIClient]"));
    }

    // One drag in native mousepad, Improve: the rewrite in the editor and "Done!".
    void mousepadDone()
    {
        const int from = 4, length = 11;
        const std::optional<QPoint> improve = selectInto(*mousepad, editor, FirstText, from, length);
        if (!improve)
            return;
        const QString rewrite = improved(FirstText.mid(from, length));
        const qint64 clickedMs = clock.elapsed();
        QVERIFY(input->click(*improve));
        const QString expected = FirstText.left(from) + rewrite + FirstText.mid(from + length);
        TRY_COMPARE_TEXT(bus->text(editor), expected, kDeadline);
        QCOMPARE(outcome(), QStringLiteral("Done!"));
        qInfo("mousepad: Improve -> Done! %lld ms", clock.elapsed() - clickedMs);
    }

    // A GTK 4 editor (its containers are not marked showing, and it keeps no selection set over
    // accessibility): its selection is read, and the rewrite goes exactly over it, the words
    // around it untouched, with "Done!".
    void gtk4EditorWritten()
    {
        const int from = 16, length = 9;
        const std::optional<QPoint> improve = selectInto(*gtk4editor, gtk4view, FirstText, from, length);
        if (!improve)
            return;
        const QString rewrite = improved(FirstText.mid(from, length));
        const QJsonValue testsOwn = backend->lastGeneration(token).value(QStringLiteral("id"));
        const qint64 clickedMs = clock.elapsed();
        QVERIFY(input->click(*improve));
        const QString expected = FirstText.left(from) + rewrite + FirstText.mid(from + length);
        TRY_COMPARE_TEXT(bus->text(gtk4view), expected, kDeadline);
        QCOMPARE(outcome(), QStringLiteral("Done!"));
        // The backend was asked about exactly the selected characters, by the application.
        const QJsonObject asked = backend->lastGeneration(token);
        QVERIFY(asked.value(QStringLiteral("id")) != testsOwn);
        COMPARE_TEXT(asked.value(QStringLiteral("input_text")).toString(), FirstText.mid(from, length));
        qInfo("gnome-text-editor: Improve -> Done! %lld ms", clock.elapsed() - clickedMs);
    }

    // After an Improve, a second selection brings the island again; left untouched, it goes by
    // itself after its quiet interval, counted from its first frame, and no earlier.
    void untouchedSecondIslandLeaves()
    {
        using Controller = FloatingIslandWindowController;
        static_assert(Controller::captureAutoHideMs + Controller::fadeOutMs < 6000);
        const int from = 4, length = 11;
        std::optional<QPoint> improve = selectInto(*mousepad, editor, FirstText, from, length);
        if (!improve)
            return;
        const QString rewrite = improved(FirstText.mid(from, length));
        QVERIFY(input->click(*improve));
        QCOMPARE(outcome(), QStringLiteral("Done!"));
        const QString written = FirstText.left(from) + rewrite + FirstText.mid(from + length);
        TRY_COMPARE_TEXT(bus->text(editor), written, kDeadline);

        // The second selection, over the word before the rewrite: the drag ends in the editor,
        // away from the island, and nothing touches it after. (The rewrite is one long line that
        // mousepad does not wrap: the words after it are out of view.)
        log.mark();
        QVERIFY(written.startsWith(QStringLiteral("the ")));
        const qint64 selectedMs = clock.elapsed();
        improve = selectInto(*mousepad, editor, written, 0, 3);
        if (!improve)
            return;
        const qint64 seenMs = clock.elapsed();
        QVERIFY(islandGone());
        const qint64 goneMs = clock.elapsed();
        QVERIFY2(log.sinceMark().contains(QStringLiteral("[FloatingIsland] Untouched: hidden")),
            qPrintable(log.textSinceMark()));
        qInfo("untouched island: seen %lld ms after the selection, gone %lld ms after it was seen",
            seenMs - selectedMs, goneMs - seenMs);
        QVERIFY2(goneMs - selectedMs >= Controller::captureAutoHideMs,
            qPrintable(QStringLiteral("gone %1 ms after the selection").arg(goneMs - selectedMs)));
        QVERIFY2(goneMs - seenMs <= 6000,
            qPrintable(QStringLiteral("gone %1 ms after it was seen").arg(goneMs - seenMs)));
    }

    // Improves that worked, each island left to go by itself, the pointer moved on to native
    // windows as a hand moves it: the next untouched island still goes after its quiet interval.
    // (XWayland keeps its pointer where it last was on the island while the real one is over
    // native windows, and enters an island mapped there at once.) The pointer moved onto that
    // island keeps it.
    void untouchedIslandLeavesAfterImproves_data()
    {
        QTest::addColumn<bool>("expanded"); // Improve clicked on the hovered, expanded island
        QTest::addColumn<bool>("leaveAtOnce"); // the pointer off to the editor right after the click
        QTest::addColumn<bool>("hovered"); // the pointer then moved onto the untouched island
        QTest::newRow("collapsed, the pointer stays") << false << false << false;
        QTest::newRow("collapsed, the pointer leaves") << false << true << false;
        QTest::newRow("expanded, the pointer stays") << true << false << false;
        QTest::newRow("expanded, the pointer leaves") << true << true << false;
        QTest::newRow("then hovered: it stays") << false << false << true;
    }
    void untouchedIslandLeavesAfterImproves()
    {
        QFETCH(bool, expanded);
        QFETCH(bool, leaveAtOnce);
        QFETCH(bool, hovered);
        using Controller = FloatingIslandWindowController;
        const int from = 4, length = 11;
        const QRect editorWindow = swayWindow(mousepad->pid());
        // Into the editor below its text, in a few steps as a hand moves.
        const auto pointerToEditor = [&](QPoint start) {
            QVERIFY(input->glide(start, editorWindow.center() + QPoint(0, editorWindow.height() / 4)));
        };
        const qsizetype rowStart = log.lines().size();
        for (int round = 0; round < 2; ++round) {
            log.mark();
            std::optional<QPoint> improve = selectInto(*mousepad, editor, FirstText, from, length);
            if (!improve)
                return;
            if (expanded) {
                // Onto the island away from its Improve: it opens, with an Improve of its own.
                const QPoint over = *improve - QPoint(150, 0);
                QVERIFY(input->approach(over));
                QVERIFY2(standingButton(QStringLiteral("Options")),
                    qPrintable(screenreader::Reader::describe(reader.elements(corvelle.processId()))));
                improve = standingButton(QStringLiteral("Improve"));
                QVERIFY(improve);
            }
            QVERIFY(input->click(*improve));
            if (leaveAtOnce)
                pointerToEditor(*improve);
            QCOMPARE(outcome(), QStringLiteral("Done!"));
            QVERIFY2(islandGone(), "the \"Done!\" island stayed");
            if (!leaveAtOnce)
                pointerToEditor(*improve);
        }

        log.mark();
        // Another word than the Improves': a press in a selection would drag it away rather than
        // select, and the next row starts there.
        const qint64 selectedMs = clock.elapsed();
        const std::optional<QPoint> improve = selectInto(*mousepad, editor, FirstText, 0, 3);
        if (!improve)
            return;
        const qint64 seenMs = clock.elapsed();
        if (hovered) {
            // Onto the island's Improve from below, in steps as a hand comes to rest there: not
            // on the point an earlier click left XWayland's pointer at, where a motion is no
            // motion to Qt.
            for (const QPoint step : { QPoint(-12, 40), QPoint(-9, 8), QPoint(-6, 5), QPoint(-3, 4) })
                QVERIFY(input->moveTo(*improve + step));
            QTest::qWait(Controller::captureAutoHideMs + 3000);
            QVERIFY2(islandSays({ "Improve" }) == QStringLiteral("Improve"),
                qPrintable(screenreader::Reader::describe(reader.elements(corvelle.processId()))));
            // Still collapsed under the resting pointer: a press there improves, and that
            // island goes by itself.
            QVERIFY(input->send(QStringLiteral("btn %1 1").arg(ButtonLeft)));
            QVERIFY(input->send(QStringLiteral("btn %1 0").arg(ButtonLeft)));
            QCOMPARE(outcome(), QStringLiteral("Done!"));
            QVERIFY2(islandGone(), "the \"Done!\" island stayed");
            pointerToEditor(*improve);
            return;
        }
        const bool gone = islandGone();
        const qint64 goneMs = clock.elapsed();
        // A failure shows the whole row's console.
        QVERIFY2(gone && log.sinceMark().contains(QStringLiteral("[FloatingIsland] Untouched: hidden")),
            qPrintable("the untouched island stayed:\n" + log.lines().mid(rowStart).join(QLatin1Char('\n'))));
        qInfo("untouched island: gone %lld ms after it was seen", goneMs - seenMs);
        QVERIFY2(goneMs - selectedMs >= Controller::captureAutoHideMs,
            qPrintable(QStringLiteral("gone %1 ms after the selection").arg(goneMs - selectedMs)));
        QVERIFY2(goneMs - seenMs <= 6000,
            qPrintable(QStringLiteral("gone %1 ms after it was seen").arg(goneMs - seenMs)));
    }

    // Text selected in native Firefox (which keeps its field focused after its window lost the
    // keyboard), the keyboard given to another window before Improve: nothing reaches that
    // window, Firefox keeps its text, and the island keeps the rewrite for Copy.
    void keyboardMovedBeforeImprove_data()
    {
        QTest::addColumn<QString>("to");
        QTest::newRow("to a terminal") << "terminal";
        QTest::newRow("to another editor") << "editor";
    }
    void keyboardMovedBeforeImprove()
    {
        QFETCH(QString, to);
        RealApp &other = to == "terminal" ? *terminal : *mousepad;
        if (to == "editor") {
            QVERIFY(bus->setText(editor, FirstText));
            TRY_COMPARE_TEXT(bus->text(editor), FirstText, 5000);
        }
        QFile bytes(bytesFile);
        const qint64 bytesBefore = bytes.size();

        // Firefox ignores an accessible reset: the text is typed afresh.
        if (bus->text(textarea) != FirstText) {
            QVERIFY(focusWindow(firefox->pid()));
            const QRect box = bus->box(textarea).translated(swayWindow(firefox->pid()).topLeft());
            QVERIFY(input->click({ box.right() - 30, box.top() + 8 }));
            QVERIFY(input->send(QStringLiteral("combo %1 %2").arg(KeyLeftCtrl).arg(KeyA)));
            QVERIFY(input->type(FirstText));
            TRY_COMPARE_TEXT(bus->text(textarea), FirstText, kDeadline);
            closeIsland();
        }
        const std::optional<QPoint> improve = selectInto(*firefox, textarea, FirstText, 4, 11);
        if (!improve)
            return;
        QVERIFY(focusWindow(other.pid()));
        QTest::qWait(300);
        QVERIFY(input->click(*improve));
        QCOMPARE(outcome(), QStringLiteral("Not inserted"));
        // The island says why, on the island itself.
        const QString why = QStringLiteral("The keyboard moved to another window");
        QVERIFY2(QTest::qWaitFor([&] { return islandSays({ why }) == why; }, kDeadline),
            qPrintable(screenreader::Reader::describe(reader.elements(corvelle.processId()))));
        // No marker: the keys would have followed at once, on a road to the compositor of their
        // own that nothing the test sends is ordered after; give them time to arrive anyway.
        QTest::qWait(1000);
        COMPARE_TEXT(bus->text(textarea), FirstText);
        if (to == "terminal")
            QCOMPARE(QFileInfo(bytesFile).size(), bytesBefore);
        else
            COMPARE_TEXT(bus->text(editor), FirstText);
        QVERIFY2(islandSays({ QStringLiteral("Copy") }) == QStringLiteral("Copy"),
            qPrintable(screenreader::Reader::describe(reader.elements(corvelle.processId()))));
    }
    // SIGTERM (a logout, `kill`, a service stop) at points of a round trip in native Firefox,
    // whose field takes the rewrite only as a paste through the clipboard: the user's
    // clipboard (text, HTML, an image and an application's own bytes) is what it was, type for
    // type and byte for byte, once the application has gone; after Copy, it is what was copied.
    void endedDuringARoundTrip_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("waiting for the backend") << "waiting";
        QTest::newRow("just after the rewrite came") << "arrived";
        QTest::newRow("as the rewrite is pasted") << "pasted";
        QTest::newRow("idle after the round trip") << "idle";
        QTest::newRow("the rewrite kept and copied") << "copied";
    }
    void endedDuringARoundTrip()
    {
        QFETCH(QString, point);
        if (corvelle.state() != QProcess::Running) // an earlier row ended it and failed
            startCorvelle();
        ClipboardSnapshot user;
        user.formats
            = { { QStringLiteral("text/plain;charset=utf-8"), QByteArray("kept words, caf\xc3\xa9") },
                  { QStringLiteral("text/html"), QByteArray("<p>kept <i>words</i></p>") },
                  { QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) },
                  { QStringLiteral("application/x-corvelle-note"), QByteArray("\x00\x01note\xff", 7) } };
        QList<QPair<QByteArray, QByteArray>> expected;
        for (const ClipboardFormat &f : std::as_const(user.formats))
            expected.append({ f.name(), f.data });
        const ClipboardOwner owner(user);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContent(), expected, kDeadline);

        // On whatever the field holds now, the rows before included (its first line is long),
        // scrolled back to its start: a paste leaves it at the rewrite's end.
        QVERIFY(focusWindow(firefox->pid()));
        QVERIFY(input->send(QStringLiteral("combo %1 %2").arg(KeyLeftCtrl).arg(KeyHome)));
        const QString text = bus->text(textarea);
        const int from = 4, length = 11;
        const QString rewrite = improved(text.mid(from, length));
        const std::optional<QPoint> improve = selectInto(*firefox, textarea, text, from, length);
        if (!improve)
            return;
        // The rewrite's request waits on a stopped backend.
        const pid_t backendPid = pid_t(backend->processId());
        bool backendStopped = false;
        const auto resumeBackend = qScopeGuard([&] {
            if (std::exchange(backendStopped, false))
                ::kill(backendPid, SIGCONT);
        });
        if (point == "waiting") {
            QCOMPARE(::kill(backendPid, SIGSTOP), 0);
            backendStopped = true;
        }
        if (point == "copied") // nowhere to paste: the island keeps the rewrite for Copy
            QVERIFY(focusWindow(terminal->pid()));
        QVERIFY(input->click(*improve));
        const QString arrived = QStringLiteral("[APIClient] POST /api/v1/prompts/generatewithcontext: 200");
        const QString expectedText = text.left(from) + rewrite + text.mid(from + length);
        if (point == "waiting") {
            QTRY_VERIFY_WITH_TIMEOUT(!islandSays({ QStringLiteral("Cancel") }).isEmpty(), kDeadline);
        } else if (point == "arrived") {
            QTRY_VERIFY_WITH_TIMEOUT(log.sinceMark().contains(arrived), kDeadline);
        } else if (point == "pasted") {
            QTRY_VERIFY_WITH_TIMEOUT(bus->text(textarea) != text, kDeadline);
        } else if (point == "idle") {
            QCOMPARE(outcome(), QStringLiteral("Done!"));
            QVERIFY2(bus->text(textarea) == expectedText,
                qPrintable(QStringLiteral("read before: %1\nthe field: %2\n%3")
                               .arg(text, bus->text(textarea), log.textSinceMark())));
            QTRY_COMPARE_WITH_TIMEOUT(clipboardContent(), expected, kDeadline);
            QTest::qWait(1000);
        } else if (point == "copied") {
            QCOMPARE(outcome(), QStringLiteral("Not inserted"));
            const std::optional<QPoint> copy = standingButton(QStringLiteral("Copy"));
            QVERIFY2(copy, qPrintable(screenreader::Reader::describe(reader.elements(corvelle.processId()))));
            QVERIFY(input->click(*copy));
            QTRY_VERIFY2_WITH_TIMEOUT(pasted("text/plain;charset=utf-8") == rewrite.toUtf8(),
                qPrintable(log.textSinceMark()), kDeadline);
            expected = clipboardContent();
        }

        QCOMPARE(::kill(pid_t(corvelle.processId()), SIGTERM), 0);
        QVERIFY(corvelle.waitForFinished(appbinary::kProcessCeiling));
        QCOMPARE(corvelle.exitStatus(), QProcess::NormalExit);
        QVERIFY2(log.contains(QStringLiteral("[Application] Ending on signal %1").arg(SIGTERM)),
            qPrintable(log.textSinceMark()));
        if (std::exchange(backendStopped, false))
            QCOMPARE(::kill(backendPid, SIGCONT), 0);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardContent(), expected, kDeadline);
        // The rewrite went in only where the row let it.
        if (point == "pasted" || point == "idle")
            COMPARE_TEXT(bus->text(textarea), expectedText);
        startCorvelle();
    }

    // A later start on the same profile puts no window in front of the user's work: the
    // one-time notices were said at the first start. Nothing is selected and the tray is not
    // pressed, so neither the island nor the popover is called for: every view counts.
    void secondStartOpensNoWindow()
    {
        corvelle.terminate();
        QVERIFY(corvelle.waitForFinished(appbinary::kProcessCeiling));
        const QString firstIcon = watcher.itemService;
        startCorvelle();
        if (QTest::currentTestFailed())
            return;
        // Its icon is in the tray: this start's registers with the watcher on the bus.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.itemService != firstIcon, kDeadline);
        // Past the accessibility check and its alert's delay, on a loaded machine.
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 5000) {
            const QStringList views = swayViewNames(corvelle.processId());
            QVERIFY2(views.isEmpty(), qPrintable("windows at the second start: " + views.join(", ")));
            QTest::qWait(200);
        }
        QVERIFY(corvelle.state() == QProcess::Running);
    }
};

QTEST_MAIN(TestWaylandBinary)
#include "tst_waylandbinary.moc"
