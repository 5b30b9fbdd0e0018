// The update check: the feed's shape and version order, and every outcome against the
// development backend's feed.
#include "updaterfixture.h"

#include "../kit/screenshot.h"

#include "core/sharedlookup.h"
#include "log/console.h"

#include "platform/fake/fakeclock.h"
#include "platform/linux/systemclock.h"
#include "ui/kit/kitclock.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using Outcome = UpdaterManager::Outcome;

// Data-driven tests each reset the shared rig with make() and then check the outcome, the dialog
// and the backend's request counter. Tests that need a timing the rig cannot give build their own
// manager on a raw socket and a fake clock.
class TestUpdaterManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<UpdaterRig> rig;

    // A loopback port on which nothing listens.
    static quint16 closedPort()
    {
        // Listening on port 0 makes the system pick a free loopback port. The server is destroyed
        // when the function returns, which closes that port again.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private slots:
    // The clock is static because the kit holds its address for the rest of the run. A single rig,
    // and so a single backend process, serves every test; each test gets a fresh checker through
    // make().
    void initTestCase()
    {
        // The dialog's kit controls run their timers on a clock of ours.
        static SystemClock clock;
        setKitClock(&clock);
        rig = std::make_unique<UpdaterRig>();
        // The failure message comes from the backend process, so a backend that never started
        // explains itself.
        QVERIFY2(rig->isReady(), qPrintable(rig->backend->errorString()));
    }
    void cleanupTestCase()
    {
        // The rig goes first, so its checker and backend are gone before the last frame is
        // rendered.
        rig.reset();
        renderLastFrame();
    }

    void versionsCompareNumerically_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Expected values are -1, 0 or 1. The test reduces the real comparison to its sign before
        // comparing.
        QTest::addColumn<int>("order"); // sign of a compared with b
        QTest::newRow("1.10 > 1.9") << "1.10"
                                    << "1.9" << 1;
        QTest::newRow("0.10.0 > 0.9.9") << "0.10.0"
                                        << "0.9.9" << 1;
        QTest::newRow("2 > 1.99.99") << "2"
                                     << "1.99.99" << 1;
        // Trailing zero parts do not count: both sides normalize to 1.4, so compare() gives 0.
        QTest::newRow("1.4 = 1.4.0") << "1.4"
                                     << "1.4.0" << 0;
        // A longer version wins when its extra part is non-zero.
        QTest::newRow("1.4.0.1 > 1.4") << "1.4.0.1"
                                       << "1.4" << 1;
        QTest::newRow("0.1.0 < 0.1.1") << "0.1.0"
                                       << "0.1.1" << -1;
    }
    void versionsCompareNumerically()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        const QVersionNumber va = UpdateFeedEntry::parseVersion(a);
        const QVersionNumber vb = UpdateFeedEntry::parseVersion(b);
        QVERIFY(!va.isNull() && !vb.isNull());
        // normalized() drops trailing zeros before the comparison, which is what makes "1.4" and
        // "1.4.0" equal.
        const int c = QVersionNumber::compare(va.normalized(), vb.normalized());
        // (c > 0) - (c < 0) maps any comparison result to its sign. For example, c = 7 gives 1 - 0
        // = 1, and c = -3 gives 0 - 1 = -1.
        QCOMPARE((c > 0) - (c < 0), order);
    }

    void feedShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("problem"); // empty: accepted
        // Passing an undefined value leaves that key out of the object. This is how the "no
        // version" and "no url" rows are built.
        const auto feed = [](const QJsonValue &version, const QJsonValue &url) {
            QJsonObject o;
            if (!version.isUndefined())
                o.insert("version", version);
            if (!url.isUndefined())
                o.insert("url", url);
            return QJsonDocument(o).toJson();
        };
        const QString page = "https://example.com/dl";
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("https page") << feed("1.4.0", page) << "";
        // Plain http is accepted for a loopback host, which is why the rig's local backend can
        // serve the feed.
        QTest::newRow("http on loopback") << feed("2", "http://127.0.0.1:9/dl") << "";
        QTest::newRow("other keys") << QByteArray(
            "{\"version\": \"1.4\", \"url\": \"https://a.example\", \"n\": 1}")
                                    << "";
        QTest::newRow("not JSON") << QByteArray("{\"version\": \"1.4.0\", \"url\": ")
                                  << "it is not a JSON object";
        QTest::newRow("an array") << QByteArray("[\"1.4.0\"]") << "it is not a JSON object";
        QTest::newRow("no version") << feed(none, page) << "it names no version";
        // The version is a JSON number here, not a string. It counts as no version at all rather
        // than as a malformed one.
        QTest::newRow("numeric version") << feed(1.4, page) << "it names no version";
        // Every listed string is rejected with the same message: empty, prefixed, pre-release,
        // padded, an empty part, too many parts, negative, and an oversized number.
        for (const char *v : { "", "v1.4.0", "1.4.0-beta", " 1.4", "1..4", "1.2.3.4.5", "-1", "1234567890" })
            QTest::addRow("version '%s'", v) << feed(v, page) << "its version is not a version number";
        QTest::newRow("version with a final line break")
            << feed("9.0.0\n", page) << "its version is not a version number";
        QTest::newRow("no url") << feed("1.4.0", none) << "it names no download page";
        // None of these is an https address without user info: wrong scheme, script, local file,
        // embedded user, or relative path.
        for (const char *u : { "http://example.com/dl", "ftp://example.com/dl", "javascript:alert(1)",
                 "file:///etc/passwd", "https://user@example.com/dl", "/relative" })
            QTest::addRow("url %s", u) << feed("1.4.0", u) << "its download page is not a secure web address";
    }
    void feedShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, problem);
        QString found;
        // The parser reports its reason through the out-parameter. An empty reason must go with a
        // parsed entry, and any reason with none.
        const std::optional<UpdateFeedEntry> entry = UpdateFeedEntry::parse(body, &found);
        QCOMPARE(found, problem);
        QCOMPARE(entry.has_value(), problem.isEmpty());
    }

    // Newer, same, older and malformed, as the development backend serves them.
    void outcomeOfTheFeed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("version"); // forced version; empty: the backend's own choice
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("newer") << "newer"
                               << "" << Outcome::UpdateAvailable;
        QTest::newRow("newer by a two-digit part") << "newer"
                                                   << "0.10.0" << Outcome::UpdateAvailable;
        QTest::newRow("same") << "same"
                              << "" << Outcome::UpToDate;
        QTest::newRow("same, written shorter")
            << "same" << UpdaterRig::appVersion().chopped(2) << Outcome::UpToDate;
        QTest::newRow("older") << "older"
                               << "" << Outcome::UpToDate;
        QTest::newRow("malformed") << "malformed"
                                   << "" << Outcome::Failed;
    }
    void outcomeOfTheFeed()
    {
        QFETCH(QString, mode);
        QFETCH(QString, version);
        QFETCH(Outcome, outcome);
        // make() resets the backend, so the request counter starts at zero for each row.
        UpdaterManager &m = rig->make();
        QJsonObject extra;
        if (!version.isEmpty())
            extra.insert("version", version);
        QVERIFY(rig->setFeed(mode, extra));
        // Every console line is captured for the whole check, so the address check below sees all
        // of them.
        ConsoleCapture console(ConsoleCapture::Lines::everything);
        QSignalSpy finished(&m, &UpdaterManager::checkFinished);

        QVERIFY(rig->check());
        QCOMPARE(m.outcome(), outcome);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(rig->feedRequests(), 1);
        QVERIFY(m.canCheckForUpdates());
        QVERIFY(m.dialog() && m.dialog()->isVisible());
        QVERIFY(!m.outcomeTitle().isEmpty() && !m.outcomeText().isEmpty());
        if (outcome == Outcome::UpdateAvailable) {
            // For "newer" rows the backend's feed names this download page. The row that forces
            // only a version keeps it.
            QCOMPARE(m.downloadUrl(), QUrl("https://example.com/corvelle/download"));
            QVERIFY(m.outcomeText().contains(m.latestVersion()));
            QVERIFY(m.outcomeText().contains(UpdaterRig::appVersion()));
        } else if (outcome == Outcome::UpToDate) {
            QCOMPARE(m.outcomeText(),
                "Corvelle " + UpdaterRig::appVersion() + " is the newest version available.");
        } else {
            QCOMPARE(m.outcomeText(), "The update feed could not be read: it is not a JSON object.");
        }
        // Nothing on the console names where the feed lives.
        for (const QString &line : std::as_const(console.lines))
            QVERIFY2(!line.contains("127.0.0.1") && !line.contains("example.com"), qPrintable(line));

        // Another check asks again.
        QVERIFY(rig->check());
        // A second check sends a second request: results are not reused between checks.
        QCOMPARE(rig->feedRequests(), 2);
    }

    // Each failure ends the check with a message of its own, and the next check can start.
    void failuresAreExplained_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("unreachable")
            << "unreachable"
            << "Corvelle could not reach the update server: the connection was refused. "
               "Check your network connection and try again.";
        QTest::newRow("server error")
            << "500"
            << "The update server answered with an error (HTTP 500). Try again later.";
        QTest::newRow("not found") << "404"
                                   << "The update server answered with an error (HTTP 404). Try again later.";
        QTest::newRow("redirect to plain http")
            << "redirect"
            << "The update feed redirected to an address that is not secure.";
        QTest::newRow("oversized") << "huge"
                                   << "The update feed could not be read: it is far too large.";
        QTest::newRow("unsafe download page")
            << "unsafe url"
            << "The update feed could not be read: its download page is not a secure web address.";
    }
    void failuresAreExplained()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        // This path is where the rig's checker fetches the feed, so the scripted answers below
        // replace the feed's normal answer.
        const QString path = UpdaterRig::feedPath();
        if (failure == "unreachable") {
            // A checker on a port with no listener, so the connection is refused at once.
            rig->make(QUrl(QStringLiteral("http://127.0.0.1:%1/updates/latest.json").arg(closedPort())));
        } else {
            rig->make();
            if (failure == "redirect") {
                QVERIFY(rig->backend->script(
                    QJsonObject { { "method", "GET" }, { "path", path }, { "status", 302 },
                        { "headers",
                            QJsonObject { { "Location", "http://example.com/updates/latest.json" } } } }));
            } else if (failure == "huge") {
                // A 100 KiB body of 'x' is enough to be refused as too large before any parsing is
                // tried.
                QVERIFY(rig->backend->script("GET", path, 200, QString(100 * 1024, 'x')));
            } else if (failure == "unsafe url") {
                // The feed announces a newer version, but its download page is plain http on a
                // host other than loopback.
                QVERIFY(rig->setFeed("newer", { { "url", "http://example.com/download" } }));
            } else {
                // The failure name is the status code itself: "500" and "404" become those HTTP
                // statuses, with a JSON body the checker must not treat as a feed.
                QVERIFY(
                    rig->backend->script("GET", path, failure.toInt(), QJsonObject { { "detail", "no" } }));
            }
        }
        // The checker is taken from the rig because make() was called in one of the branches
        // above.
        UpdaterManager &m = *rig->manager;
        QVERIFY(rig->check());
        QCOMPARE(m.outcome(), Outcome::Failed);
        QCOMPARE(m.outcomeTitle(), "Update Check Failed");
        QCOMPARE(m.outcomeText(), text);
        // A failed check leaves no latest version behind.
        QVERIFY(m.latestVersion().isEmpty());
        QVERIFY(m.canCheckForUpdates());
    }

    // An answer sent a byte at a time, each well within the transfer time-out: the check still
    // ends at its own deadline.
    void tricklingFeedEndsAtTheDeadline()
    {
        using namespace std::chrono_literals;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QPointer<QTcpSocket> socket;
        QTimer drip;
        drip.setInterval(50);
        int dripped = 0;
        // The answer promises 1000 bytes but sends only the headers and "{". The drip timer then
        // adds one space every 50 ms, so the body is never complete.
        connect(&server, &QTcpServer::newConnection, &server, [&] {
            socket = server.nextPendingConnection();
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
            drip.start();
        });
        connect(&drip, &QTimer::timeout, &server, [&] {
            // The QPointer is null once the socket is gone, and only bytes actually queued are
            // counted.
            if (socket && socket->write(" ") == 1)
                ++dripped;
        });
        // The deadline runs on this fake clock, while the network keeps real time. The deadline is
        // reached only through advance().
        FakeClock clock;
        UpdaterManager m(QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server.serverPort())),
            UpdaterRig::appVersion(), clock, nullptr);
        m.checkForUpdates();
        // Waiting for three drips proves data is still arriving before the clock is moved.
        QTRY_VERIFY_WITH_TIMEOUT(dripped >= 3, 10000);
        // One millisecond short of the deadline, the check must still be running.
        clock.advance(UpdaterManager::CheckDeadline - 1ms);
        QCOMPARE(m.outcome(), Outcome::Checking);
        clock.advance(1ms);
        // The failure may arrive through the event loop, so the test polls rather than reading the
        // outcome at once.
        QTRY_COMPARE_WITH_TIMEOUT(m.outcome(), Outcome::Failed, 5000);
        QCOMPARE(m.outcomeText(),
            "Corvelle could not reach the update server: the server did not answer in time. Check your "
            "network connection and try again.");
        QVERIFY(m.canCheckForUpdates());
    }

    // A redirect to another acceptable address is followed.
    void safeRedirectIsFollowed()
    {
        // The checker asks the moved address first. The backend answers it with a 301 pointing
        // back at the normal feed.
        UpdaterManager &m = rig->make(rig->feedUrl("/updates/moved.json"));
        QVERIFY(rig->setFeed("newer"));
        QVERIFY(rig->backend->script(QJsonObject { { "method", "GET" }, { "path", "/updates/moved.json" },
            { "status", 301 }, { "headers", QJsonObject { { "Location", rig->feedUrl().toString() } } } }));
        QVERIFY(rig->check());
        // UpdateAvailable can only come from the normal feed, so this proves the redirect was
        // followed.
        QCOMPARE(m.outcome(), Outcome::UpdateAvailable);
    }

    void noCheckWhileOneRuns()
    {
        UpdaterManager &m = rig->make();
        QVERIFY(rig->setFeed("newer"));
        // The feed answers after a while, so the check is seen running.
        QVERIFY(rig->backend->script("GET", UpdaterRig::feedPath(), 0, {}, 400));
        QSignalSpy changed(&m, &UpdaterManager::canCheckForUpdatesChanged);
        QVERIFY(m.canCheckForUpdates());

        m.checkForUpdates();
        QCOMPARE(m.outcome(), Outcome::Checking);
        QVERIFY(!m.canCheckForUpdates());
        // A single change signal when the check starts, and a second one when it ends.
        QCOMPARE(changed.size(), 1);
        QVERIFY(m.dialog() && m.dialog()->isVisible());
        m.checkForUpdates(); // only brings the dialog forward
        QTRY_VERIFY_WITH_TIMEOUT(m.outcome() != Outcome::Checking, 20000);
        QCOMPARE(m.outcome(), Outcome::UpdateAvailable);
        QVERIFY(m.canCheckForUpdates());
        QCOMPARE(changed.size(), 2);
        // The second call during the run sent no request of its own.
        QCOMPARE(rig->feedRequests(), 1);
    }

    void closingTheDialogCancelsTheCheck()
    {
        UpdaterManager &m = rig->make();
        QVERIFY(rig->setFeed("newer"));
        // Delaying the answer keeps the check running when the dialog is closed.
        QVERIFY(rig->backend->script("GET", UpdaterRig::feedPath(), 0, {}, 400));
        QSignalSpy finished(&m, &UpdaterManager::checkFinished);
        m.checkForUpdates();
        QVERIFY(!m.canCheckForUpdates());
        // As the window's close button does. The window only hides: a window that closes for
        // good would end a tray application when it is the last one.
        QVERIFY(!m.dialog()->close());
        // A cancelled check returns to None rather than Failed, and it emits no checkFinished; the
        // count below is 1 only from the later check.
        QCOMPARE(m.outcome(), Outcome::None);
        QVERIFY(m.canCheckForUpdates());
        QVERIFY(!m.dialog()->isVisible());
        // The next check is a fresh one and ends normally.
        QVERIFY(rig->check());
        QCOMPARE(m.outcome(), Outcome::UpdateAvailable);
        QCOMPARE(finished.size(), 1);
    }

    void noFeedConfigured()
    {
        // An empty URL means no feed. The checker never allows a check, yet a request still shows
        // the dialog with an explanation and sends nothing.
        UpdaterManager &m = rig->make(QUrl());
        QVERIFY(!m.canCheckForUpdates());
        m.checkForUpdates();
        QCOMPARE(m.outcome(), Outcome::Failed);
        QCOMPARE(m.outcomeText(), "No update feed is configured for this build of Corvelle.");
        QVERIFY(m.dialog() && m.dialog()->isVisible());
        QVERIFY(!m.canCheckForUpdates());
        QCOMPARE(rig->feedRequests(), 0);
    }

    void openingTheDownloadPage()
    {
        UpdaterManager &m = rig->make();
        // The query string must reach the workspace unchanged.
        const QUrl page("https://example.com/corvelle/get?channel=stable");
        QVERIFY(rig->setFeed("newer", { { "url", page.toString() } }));
        QVERIFY(rig->check());
        m.openDownloadPage();
        QCOMPARE(rig->workspace->openedUrls, QList<QUrl> { page });
        // Opening the page also hides the dialog.
        QVERIFY(!m.dialog()->isVisible());
        // Nothing to open unless a newer version was found.
        QVERIFY(rig->setFeed("same"));
        QVERIFY(rig->check());
        m.openDownloadPage();
        // With no newer version the call opens nothing and leaves the dialog up.
        QCOMPARE(rig->workspace->openedUrls.size(), 1);
        QVERIFY(m.dialog()->isVisible());
    }

    void downloadPageThatCannotBeOpenedIsShown()
    {
        // std::nullopt keeps the backend's feed; false gives the checker no workspace.
        UpdaterManager &m = rig->make(std::nullopt, false);
        QVERIFY(rig->setFeed("newer"));
        QVERIFY(rig->check());
        m.openDownloadPage();
        QCOMPARE(m.outcome(), Outcome::Failed);
        // The outcome turns into a failure whose text ends with the page's address, so the user
        // can still reach it by hand.
        QVERIFY(m.outcomeText().endsWith("https://example.com/corvelle/download"));
        QVERIFY(m.dialog()->isVisible());
    }

    // QML sees the registered checker (the application's own, built for this build's version).
    void sharedInstance()
    {
        SystemClock clock;
        // This checker uses the build's own version, which the test expects to equal the rig's
        // application version.
        UpdaterManager checker(rig->feedUrl(), UpdaterManager::buildVersion(), clock, nullptr);
        // The registration lasts as long as this object, so shared() points at this checker only
        // within this test.
        const SharedLookup<UpdaterManager> registered(checker);
        UpdaterManager &shared = UpdaterManager::shared();
        QCOMPARE(&shared, &checker);
        QCOMPARE(shared.currentVersion(), UpdaterRig::appVersion());
        QVERIFY(shared.canCheckForUpdates());

        QQmlEngine engine;
        engine.addImportPath("qrc:/");
        QQmlComponent component(&engine);
        // The qrc URL places the snippet inside the module's own path, and the import path lets
        // "import Corvelle" resolve to the plugin imported at the top.
        component.setData("import QtQuick\nimport Corvelle\nQtObject { property var u: UpdaterManager\n"
                          "  property bool can: UpdaterManager.canCheckForUpdates }",
            QUrl("qrc:/Corvelle/tests/snippet.qml"));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // The QML singleton must be the very object registered above, not a second instance.
        QCOMPARE(object->property("u").value<QObject *>(), &shared);
        QCOMPARE(object->property("can").toBool(), true);
    }
};

QTEST_MAIN(TestUpdaterManager)
#include "tst_updatermanager.moc"
