// The History tab as the popover shows it, on the shared backend client against the development
// backend: list and date sections, search, All/Saved, detail, copy, favourite, delete, clear all.
#include "../kit/screenshot.h"
#include "devbackendprocess.h"

#include "../support/qmlservices.h"
#include "core/apiclient.h"
#include "core/config.h"
#include "history/historylistmodel.h"
#include "history/historyviewmodel.h"
#include "log/console.h"
#include "platform/fake/fakeclipboard.h"
#include "platform/fake/fakeclock.h"
#include "platform/fake/fakecolorscheme.h"
#include "platform/fake/fakeplatform.h"
#include "platform/platform.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Imports the statically linked QML module so that the import in open() resolves.
Q_IMPORT_QML_PLUGIN(CorvellePlugin)

using namespace std::chrono_literals;
using Scheme = ColorSchemeSource::Scheme;
using Content = HistoryViewModel::Content;

namespace {

// Fixed zone with no daylight saving, set on the view model in open(), so sections and clock
// labels are the UTC time plus one hour whatever the machine's zone.
const QTimeZone utcPlusOne(3600);
// One path for listing, for deleting a record (with "/" and its id) and for clearing all (DELETE
// on the path itself).
const QString historyPath = QStringLiteral("/api/v1/usage/history");

// Builds one record in the server's history shape; the output is "Improved: " plus the input so
// the two texts differ, and skill and favourite default to none.
QJsonObject record(const QString &id, const QString &createdAt, const QString &input,
    const QJsonValue &skill = QJsonValue::Null, bool favorite = false)
{
    return QJsonObject { { "id", id }, { "user_id", "u" }, { "input_text", input },
        { "output_text", "Improved: " + input }, { "tokens_used", 42 }, { "created_at", createdAt },
        { "skill_name", skill }, { "skill_slug", QJsonValue::Null }, { "is_favorited", favorite } };
}

// Wraps records as one page of the listing, limit 50 from offset 0, for scripted answers.
QJsonObject page(const QJsonArray &records)
{
    return QJsonObject { { "history", records }, { "limit", 50 }, { "offset", 0 } };
}

// Types `text` into the focused item, one key press per character (QTest has no QWindow form).
void type(QWindow *window, const QString &text)
{
    // The key code is the upper-case character's code point, which matches Qt::Key for Latin
    // letters; the text argument carries the character itself, so accented letters still reach the
    // field.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// Depth-first search of the visual children by objectName; returns the first match, or nullptr if
// none.
QQuickItem *child(QQuickItem *parent, const QString &name)
{
    const auto kids = parent->childItems();
    for (QQuickItem *k : kids) {
        if (k->objectName() == name)
            return k;
        if (QQuickItem *found = child(k, name))
            return found;
    }
    return nullptr;
}

} // namespace

class TestHistoryView : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevBackendProcess> backend;
    // Owns the fake clock, clipboard and colour scheme; it is declared before the three references
    // below, which bind to its members in declaration order.
    FakePlatform m_fakePlatform;
    std::unique_ptr<QmlServices> m_services;
    FakeClock &clock = m_fakePlatform.clock;
    FakeClipboard &clipboard = m_fakePlatform.clipboard;
    FakeColorSchemeSource &scheme = m_fakePlatform.colorScheme;
    std::unique_ptr<QmlScene> scene;
    QString token;
    // Set by open() from the loaded root's viewModel property and nulled in cleanup(), when that
    // scene is torn down.
    HistoryViewModel *vm = nullptr;

    // Makes a record through a real generation; returns its id.
    QString generate(const QString &text)
    {
        // Any non-200 answer gives an empty id, which callers check. The id comes from the single
        // record of a one-record page, which assumes the listing is newest first, as the order
        // checks further down also expect.
        const DevHttpReply r = backend->api("POST", "/api/v1/prompts/generate", { { "text", text } }, token);
        if (r.status != 200)
            return {};
        const DevHttpReply list = backend->api("GET", historyPath + "?limit=1&offset=0", {}, token);
        return list.json().value("history").toArray().first().toObject().value("id").toString();
    }

    // Shows the screen as the popover does and waits for its first load.
    bool open()
    {
        // The view is 500 by 470, the area the toast and detail checks measure against; fails if
        // the QML does not load or exposes no view model.
        QQuickItem *root = scene->load("import Corvelle\nHistoryView {}", QSize(500, 470));
        if (!root)
            return false;
        vm = root->property("viewModel").value<HistoryViewModel *>();
        if (!vm)
            return false;
        // Set before waiting, so the first load's rows are grouped and labelled in UTC+1.
        vm->setTimeZone(utcPlusOne);
        return settled();
    }
    bool settled()
    {
        // Waits, processing events, until every load has been answered, for at most 10 s.
        return QTest::qWaitFor([this] { return vm->loadsInFlight() == 0; }, 10000);
    }
    // Types as the user does, then lets the 300 ms pause pass.
    void search(const QString &text)
    {
        auto *input = scene->find("searchInput");
        input->forceActiveFocus();
        // Select-all then Backspace empties whatever the field held, so only `text` is searched.
        QTest::keyClick(scene->window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(scene->window.get(), Qt::Key_Backspace);
        type(scene->window.get(), text);
        // The pause runs on the fake clock: advancing it 300 ms starts the load at once, without a
        // real wait.
        clock.advance(300ms);
    }

    // Reads one role for every model row as text; booleans come out as "true" or "false".
    QStringList column(int role) const
    {
        QStringList out;
        const HistoryListModel *m = vm->model();
        for (int i = 0; i < m->rowCount(); ++i)
            out << m->data(m->index(i), role).toString();
        return out;
    }
    QStringList ids() const { return column(HistoryListModel::IdRole); }
    QStringList sections() const
    {
        QStringList out = column(HistoryListModel::SectionRole);
        // removeDuplicates keeps each first occurrence, so the result lists the sections in
        // display order.
        out.removeDuplicates();
        return out;
    }
    QStringList inputs() const
    {
        QStringList out;
        // Read from the view model's items rather than the list model, so it holds raw input
        // texts, not previews.
        for (const HistoryItem &item : vm->items())
            out << item.inputText;
        return out;
    }

    // The card showing `id`, hovered so its star and trash are offered.
    QQuickItem *hoveredRow(const QString &id)
    {
        // Delegates are matched by their preview text and visibility, not by id; the first match
        // wins.
        const int index = vm->model()->indexOf(id);
        if (index < 0)
            return nullptr;
        const QString preview = vm->model()->row(index).inputPreview;
        for (QQuickItem *row : scene->findAll("historyRow")) {
            if (row->property("inputPreview").toString() == preview && row->isVisible()) {
                // Hovers 10 px below the card's top, centred, then waits up to 2 s for the card to
                // report the hover before letting the layout place the buttons it reveals.
                QTest::mouseMove(
                    scene->window.get(), row->mapToScene(QPointF(row->width() / 2, 10)).toPoint());
                if (!QTest::qWaitFor([row] { return row->property("isHovered").toBool(); }, 2000))
                    return nullptr;
                settleLayout();
                return row;
            }
        }
        return nullptr;
    }
    // Lets the layouts place what just appeared, so clicks land where the user sees it.
    void settleLayout()
    {
        // Asks for a repaint and waits for one swapped frame, at most 1 s; a timeout is ignored.
        QSignalSpy frames(scene->window.get(), &QQuickWindow::frameSwapped);
        scene->window->update();
        frames.wait(1000);
    }
    QString alertMessage() const { return scene->find("alertMessage")->property("text").toString(); }
    bool alertOpen() const { return scene->find("alert")->property("open").toBool(); }
    void setDark(bool dark) { scheme.setScheme(dark ? Scheme::PreferDark : Scheme::PreferLight); }
    void shoot(const QString &name)
    {
        // Grabs each screen in light and dark, suffixed _light and _dark, and leaves the scheme
        // light for the next step.
        for (bool dark : { false, true }) {
            setDark(dark);
            QTest::qWait(200); // the toast's and hover's short animations
            scene->grab(name + (dark ? "_dark" : "_light"));
        }
        setDark(false);
    }

private slots:
    void initTestCase()
    {
        backend = std::make_unique<DevBackendProcess>();
        QVERIFY2(backend->isReady(), qPrintable(backend->errorString()));
        // The backend's URL goes into the current config and the fake platform is installed before
        // the services are built on its ports.
        Config config = Config::defaults();
        config.apiBaseUrl = backend->baseUrl();
        Config::setCurrent(config);
        Platform::install(m_fakePlatform.ports());
        m_services = std::make_unique<QmlServices>(m_fakePlatform.ports());
        // One account for the whole run; its token serves both the direct API calls of these tests
        // and the view's client.
        token = backend->accessTokenFor("history@example.com");
        QVERIFY(!token.isEmpty());
        m_services->api.setAccessToken(token);
        scene = std::make_unique<QmlScene>();
    }

    void init()
    {
        // Each test starts with an empty history on the server, so counts, ids and toasts depend
        // only on that test's own records.
        QCOMPARE(backend->api("DELETE", historyPath, {}, token).status, 200);
        // The fake clock starts at the real current time; the view takes it as now when grouping.
        clock.setNow(QDateTime::currentDateTimeUtc());
        setDark(false);
        // Seeds the clipboard with text from outside the app, so a copy is seen to replace it.
        clipboard.foreignCopyText("what the user had");
    }

    void cleanup()
    {
        // The root item goes before its window, and vm is dropped with them.
        scene->root.reset();
        scene->window.reset();
        vm = nullptr;
    }

    // Sections follow the calendar days of the zone: one minute past midnight moves today's
    // records to "Yesterday" and a week-old one to "Last Week".
    void sectionsAcrossMidnight()
    {
        // Listed out of order: the screen sorts newest first and puts f, whose timestamp has no
        // zone and cannot be read, last with an empty label.
        const QJsonArray records {
            record("e", "2026-02-20T10:00:00Z", "old plan"),
            record("a", "2026-03-09T22:50:00.250Z", "late note", "Writing"),
            record("c", "2026-03-08T22:00:00Z", "evening mail", "Coding", true),
            record("f", "2026-03-09T12:00:00", "no zone"),
            record("b", "2026-03-08T23:05:00Z", "early idea"),
            record("d", "2026-03-02T22:55:00Z", "week ago"),
        };
        // The scripted page has to answer both the first load and the reload after midnight, which
        // expect the same six ids.
        QVERIFY(backend->script("GET", historyPath, 200, page(records), 0, 2));
        // At 23:55 on the 9th locally, a (23:50) and b (00:05 on the 9th) are Today. c (23:00 on
        // the 8th) is Yesterday. d, exactly 7 days back, is This Week. e and f are Earlier.
        clock.setNow(QDateTime(QDate(2026, 3, 9), QTime(22, 55), Qt::UTC)); // 23:55 local
        QVERIFY(open());

        QCOMPARE(vm->content(), Content::List);
        QCOMPARE(ids(), QStringList({ "a", "b", "c", "d", "e", "f" }));
        QCOMPARE(sections(), QStringList({ "Today", "Yesterday", "This Week", "Earlier" }));
        QCOMPARE(column(HistoryListModel::TimeLabelRole),
            QStringList({ "23:50", "00:05", "23:00", "23:55", "11:00", "" }));
        QCOMPARE(column(HistoryListModel::LastInSectionRole),
            QStringList({ "false", "true", "true", "true", "false", "true" }));
        QTRY_VERIFY(!scene->findAll("sectionTitle").isEmpty());
        QCOMPARE(scene->find("sectionTitle")->property("text").toString(), QString("Today"));
        shoot("history_list");

        // Now 00:10 on the 10th locally: a and b become Yesterday, c This Week, and d, now 7 days
        // and 15 minutes back, Last Week.
        clock.setNow(QDateTime(QDate(2026, 3, 9), QTime(23, 10), Qt::UTC)); // 00:10 the next day
        vm->load();
        QVERIFY(settled());
        QCOMPARE(ids(), QStringList({ "a", "b", "c", "d", "e", "f" }));
        QCOMPARE(sections(), QStringList({ "Yesterday", "This Week", "Last Week", "Earlier" }));
        QCOMPARE(column(HistoryListModel::SectionRole).first(), QString("Yesterday"));
        QCOMPARE(column(HistoryListModel::SectionRole).at(2), QString("This Week"));
    }

    // Search text reaches the server as one value, whatever it holds.
    void searchSendsTheTextAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ampersand") << "R&D"
                                   << "R&D budget";
        QTest::newRow("plus") << "C++"
                              << "C++ tips";
        QTest::newRow("hash") << "#launch"
                              << "the #launch plan";
        QTest::newRow("spaces") << "two  spaces"
                                << "keep two  spaces here";
        QTest::newRow("non-ASCII") << QString::fromUtf8("café") << QString::fromUtf8("un café crème");
    }
    void searchSendsTheTextAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The last record holds the same words without the special characters, so a query cut at &
        // or #, or with + read as a space, would also match it and break the single-result check.
        for (const char *t : { "R&D budget", "C++ tips", "the #launch plan", "keep two  spaces here",
                 "un café crème", "R D C tips launch two spaces cafe" })
            QVERIFY(!generate(t).isEmpty());
        QVERIFY(open());
        QCOMPARE(vm->items().size(), 6);

        const int before = backend->requestCount("GET", historyPath);
        search(text);
        QVERIFY(settled());
        // Exactly one listing request for the typed text, and the server saw the search parameter
        // equal to it.
        QCOMPARE(backend->requestCount("GET", historyPath), before + 1);
        QCOMPARE(backend->requestCount("GET", historyPath, { { "search", text } }), 1);
        QCOMPARE(inputs(), QStringList({ expected }));

        // The clear button empties the field and loads everything at once.
        scene->click(scene->find("clearSearchButton"));
        QCOMPARE(vm->searchText(), QString());
        QVERIFY(settled());
        QCOMPARE(vm->items().size(), 6);
    }

    void typingLoadsOncePerPause()
    {
        QVERIFY(!generate("first entry").isEmpty());
        QVERIFY(open());
        const int before = backend->requestCount("GET", historyPath);
        auto *input = scene->find("searchInput");
        input->forceActiveFocus();
        // Each key comes 200 ms after the last, inside the 300 ms pause, so the pause restarts and
        // nothing loads yet.
        for (const char *key : { "f", "i", "r" }) {
            type(scene->window.get(), QString::fromLatin1(key));
            clock.advance(200ms);
        }
        QCOMPARE(vm->loadsInFlight(), 0);
        QCOMPARE(backend->requestCount("GET", historyPath), before);
        // 300 ms after the last key: one load, with all three letters.
        clock.advance(100ms);
        QVERIFY(settled());
        QCOMPARE(backend->requestCount("GET", historyPath), before + 1);
        QCOMPARE(backend->requestCount("GET", historyPath, { { "search", "fir" } }), 1);
        // Return does nothing of its own.
        QTest::keyClick(scene->window.get(), Qt::Key_Return);
        QCOMPARE(vm->loadsInFlight(), 0);
    }

    // "ab" is answered after "abc": the screen keeps showing "abc" and loads until "abc" is in.
    void overlappingSearchesShowTheNewest()
    {
        for (const char *t : { "ab first", "abc second", "abc third" })
            QVERIFY(!generate(t).isEmpty());
        QVERIFY(open());
        const auto slow = [this](const QString &text, int delayMs) {
            return backend->script(QJsonObject { { "method", "GET" }, { "path", historyPath },
                { "query", QJsonObject { { "search", text } } }, { "delay_ms", delayMs } });
        };
        // ab is held 1.5 s and abc 0.3 s, so the older search is answered last.
        QVERIFY(slow("ab", 1500));
        QVERIFY(slow("abc", 300));
        search("ab");
        QCOMPARE(vm->loadsInFlight(), 1);
        type(scene->window.get(), "c");
        clock.advance(300ms);
        QCOMPARE(vm->loadsInFlight(), 2);
        QVERIFY(vm->isLoading());
        // isLoading follows only the newest search: it turns false once abc is in although ab is
        // still out.
        QTRY_COMPARE(vm->loadsInFlight(), 1); // "abc" answered first
        QVERIFY(!vm->isLoading());
        QCOMPARE(inputs(), QStringList({ "abc third", "abc second" }));
        QTRY_COMPARE_WITH_TIMEOUT(vm->loadsInFlight(), 0, 5000);
        // The late ab answer is dropped, leaving the abc results, newest first.
        QCOMPARE(inputs(), QStringList({ "abc third", "abc second" }));
        QVERIFY(!vm->isLoading());
    }

    void allAndSavedWithFavourites()
    {
        const QString kept = generate("keep this one");
        const QString other = generate("another prompt");
        QVERIFY(open());
        QCOMPARE(scene->find("favoriteButton")->isVisible(), false);

        // Two quick clicks on the star send one request: the second lands on the busy star.
        QQuickItem *row = hoveredRow(kept);
        QVERIFY(row);
        QQuickItem *star = child(row, "starButton");
        QVERIFY(star && star->isVisible());
        const int adds = backend->requestCount("POST", "/api/v1/favorites");
        scene->click(star);
        QVERIFY(vm->model()
                    ->data(vm->model()->index(vm->model()->indexOf(kept)), HistoryListModel::IsTogglingRole)
                    .toBool());
        // The first click marks the row as toggling; the second click and a direct toggleFavorite
        // while that flag is set send nothing more.
        scene->click(star);
        vm->toggleFavorite(kept);
        // Clicks on the star do not select the card or open the detail.
        QVERIFY(!vm->hasSelection());
        QTRY_COMPARE(vm->toastMessage(), QString("Added to favorites"));
        QCOMPARE(backend->requestCount("POST", "/api/v1/favorites"), adds + 1);
        QVERIFY(vm->favoriteIds().contains(kept));

        // Segment 1 is Saved and segment 0 All; Saved shows only the starred record.
        scene->click(child(scene->find("filterControl"), "filterSegment1"));
        QCOMPARE(vm->filterTab(), HistoryViewModel::FilterTab::Saved);
        QCOMPARE(ids(), QStringList({ kept }));
        shoot("history_saved");

        // The server agrees on a reload.
        vm->load();
        QVERIFY(settled());
        QCOMPARE(ids(), QStringList({ kept }));

        row = hoveredRow(kept);
        QVERIFY(row);
        scene->click(child(row, "starButton"));
        QTRY_COMPARE(vm->toastMessage(), QString("Removed from favorites"));
        QCOMPARE(backend->requestCount("DELETE", "/api/v1/favorites/" + kept), 1);
        // Un-starring the only saved record leaves the Saved tab empty, shown as NoSaved rather
        // than Empty.
        QCOMPARE(vm->content(), Content::NoSaved);
        QVERIFY(scene->find("noSavedState")->isVisible());

        scene->click(child(scene->find("filterControl"), "filterSegment0"));
        // All still lists both, newest first.
        QCOMPARE(ids(), QStringList({ other, kept }));
    }

    // The star stays as it was, and the toast says why, whole inside the screen however long
    // the service's words are.
    void favouriteFailureLeavesTheStar_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::newRow("short") << QStringLiteral("boom");
        QTest::newRow("long") << QStringLiteral(
            "The favourites could not be saved because the database is being moved to a new disk; try "
            "again in a few minutes");
    }
    void favouriteFailureLeavesTheStar()
    {
        QFETCH(QString, detail);
        const QString id = generate("a prompt");
        QVERIFY(open());
        // The server refuses the favourite request with 500 and the given detail.
        QVERIFY(backend->script("POST", "/api/v1/favorites", 500, QJsonObject { { "detail", detail } }));
        ConsoleCapture console;
        vm->toggleFavorite(id);
        QTRY_VERIFY(vm->toastMessage().startsWith("Error: "));
        QCOMPARE(console.countStartingWith("Failed to toggle favorite: "), 1);
        // Neither the favourite set nor the single row's toggling flag is left changed.
        QVERIFY(!vm->favoriteIds().contains(id));
        QVERIFY(!vm->model()->data(vm->model()->index(0), HistoryListModel::IsTogglingRole).toBool());
        QQuickItem *text = scene->find("toastText");
        QVERIFY(text);
        QTRY_COMPARE(text->property("text").toString(), vm->toastMessage());
        QTRY_COMPARE(scene->find("toast")->opacity(), 1.0); // its entrance over: slid in with its fade
        // The text's drawn extent, content width by content height, must fit inside the window
        // however many lines the detail takes.
        const QRectF shown = text->mapRectToScene(
            QRectF(0, 0, text->property("contentWidth").toReal(), text->property("contentHeight").toReal()));
        QVERIFY2(QRectF(QPointF(0, 0), scene->window->size()).contains(shown),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(shown.x())
                           .arg(shown.y())
                           .arg(shown.width())
                           .arg(shown.height())));
        shoot(QStringLiteral("history_toast_error_") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void detailCopyAndToasts()
    {
        const QString id = generate("describe the detail sheet");
        QVERIFY(open());
        const QString output = vm->items().first().outputText;

        // Copy from the row: the improved text, and a toast for 2 s.
        QQuickItem *row = hoveredRow(id);
        QVERIFY(row);
        // Copy on the row puts the output text, not the input, on the clipboard.
        scene->click(child(row, "copyButton"));
        QCOMPARE(clipboard.text(), output);
        QCOMPARE(vm->toastMessage(), QString("Copied to clipboard"));
        shoot("history_toast");
        // The toast lasts exactly 2 s of fake clock: still there at 1999 ms, gone at 2000 ms.
        clock.advance(1999ms);
        QCOMPARE(vm->toastMessage(), QString("Copied to clipboard"));
        clock.advance(1ms);
        QCOMPARE(vm->toastMessage(), QString());

        // A click elsewhere on the card opens the detail.
        scene->click(row, QPointF(row->width() / 2, row->height() - 8));
        QVERIFY(vm->hasSelection());
        QVERIFY(scene->find("detailLayer")->isVisible());
        QCOMPARE(
            scene->find("detailInput")->property("text").toString(), QString("describe the detail sheet"));
        QCOMPARE(scene->find("detailOutput")->property("text").toString(), output);
        QCOMPARE(scene->find("detailTokens")->property("text").toString(),
            QString::number(vm->items().first().tokensUsed) + " tokens");

        // The clipboard is changed from outside, so the sheet's copy is seen to write again.
        clipboard.foreignCopyText("something else");
        scene->click(scene->find("detailCopyButton"));
        QCOMPARE(clipboard.text(), output);
        QVERIFY(scene->find("copiedCapsule")->isVisible());
        shoot("history_detail");
        // The Copied capsule hides after 1.5 s of fake clock.
        clock.advance(1500ms);
        QVERIFY(!scene->find("copiedCapsule")->isVisible());

        // The sheet's star follows the screen's favourites.
        scene->click(scene->find("detailStarButton"));
        QTRY_VERIFY(vm->selectedIsFavorite());
        QCOMPARE(scene->find("detailStarButton")->property("icon").toString(), QString("star-filled"));

        scene->click(scene->find("detailCloseButton"));
        QVERIFY(!vm->hasSelection());
        QVERIFY(!scene->find("detailLayer")->isVisible());
    }

    // The token count is whole wherever the record is scrolled, with a prompt of one line or
    // many, and while "Copied" takes room at the bottom: never cut by the scrolled area's edge.
    void detailShowsTheWholeTokenCount_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("copied");
        const QString longPrompt = QStringLiteral(
            "describe the detail sheet, with everything on it named: the time, the skill, "
            "the four buttons, the prompt as it was typed, the improved prompt on its plate, "
            "and the count of tokens, so that a reader who has never seen the sheet could "
            "draw it from this description alone");
        QTest::newRow("one line") << QStringLiteral("describe the detail sheet") << false;
        QTest::newRow("many lines") << longPrompt << false;
        QTest::newRow("many lines, copied") << longPrompt << true;
    }
    void detailShowsTheWholeTokenCount()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, copied);
        const QString id = generate(prompt);
        QVERIFY(open());
        QQuickItem *row = hoveredRow(id);
        QVERIFY(row);
        scene->click(row, QPointF(row->width() / 2, row->height() - 8));
        QVERIFY(scene->find("detailLayer")->isVisible());
        if (copied) {
            scene->click(scene->find("detailCopyButton"));
            QVERIFY(scene->find("copiedCapsule")->isVisible());
        }
        QQuickItem *body = scene->find("detailBody");
        QVERIFY(body);
        // Waits until the scroll area has laid out its texts, so the positions read below are
        // final.
        const auto contentHeight = [body] { return body->property("contentHeight").toReal(); };
        QTRY_VERIFY(contentHeight() > 0);
        QQuickItem *sheet = scene->find("detailView");
        QQuickItem *tokens = scene->find("detailTokens");
        const auto rectOf = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        for (const bool atEnd : { false, true }) {
            // Scrolls to the top, then to the bottom (content height less view height, not below
            // 0), handling events so the new position applies.
            body->setProperty("contentY", atEnd ? qMax(0.0, contentHeight() - body->height()) : 0.0);
            QCoreApplication::processEvents();
            const QRectF label = rectOf(tokens);
            const QRectF shown = rectOf(body);
            QVERIFY(tokens->isVisible());
            QVERIFY(rectOf(sheet).contains(label));
            // The label must be inside the sheet and, against the scroll area, either wholly shown
            // or wholly outside it; a partial overlap means the area's edge cuts it.
            QVERIFY2(shown.contains(label) || !shown.intersects(label),
                qPrintable(QStringLiteral("tokens at %1..%2, the texts shown at %3..%4")
                               .arg(label.top())
                               .arg(label.bottom())
                               .arg(shown.top())
                               .arg(shown.bottom())));
        }
        // The data tag becomes part of the file name, with ", " and spaces turned into
        // underscores, e.g. many_lines_copied.
        shoot(QStringLiteral("history_detail_end_")
            + QString::fromLatin1(QTest::currentDataTag()).replace(", ", "_").replace(' ', '_'));
    }

    void deleteAfterConfirmation()
    {
        const QString first = generate("first to go");
        const QString second = generate("second to go");
        QVERIFY(open());

        // Cancel sends nothing.
        QQuickItem *row = hoveredRow(first);
        QVERIFY(row);
        scene->click(child(row, "trashButton"));
        QVERIFY(alertOpen());
        QCOMPARE(scene->find("alertTitle")->property("text").toString(), QString("Delete Item"));
        QCOMPARE(alertMessage(), QString("Are you sure you want to delete this history item?"));
        shoot("history_delete_alert");
        scene->click(scene->find("alertCancel"));
        QVERIFY(!alertOpen());
        QCOMPARE(backend->requestCount("DELETE", historyPath + "/" + first), 0);

        // While the deletion runs, "Clear All History" is not offered.
        QVERIFY(backend->script("DELETE", historyPath + "/" + first, 0, {}, 300));
        row = hoveredRow(first);
        scene->click(child(row, "trashButton"));
        scene->click(scene->find("alertConfirm"));
        QVERIFY(vm->isDeleting());
        QVERIFY(!scene->find("clearAllArea")->property("enabled").toBool()); // MouseArea's own switch
        // Once the toast shows, the deletion is over and Clear All is offered again.
        QTRY_COMPARE(vm->toastMessage(), QString("Item deleted"));
        QVERIFY(scene->find("clearAllArea")->property("enabled").toBool());
        QVERIFY(!vm->isDeleting());
        QCOMPARE(ids(), QStringList({ second }));
        QCOMPARE(backend->requestCount("DELETE", historyPath + "/" + first), 1);

        // From the sheet: it closes first, then the record goes.
        vm->select(second);
        // The sheet's trash goes through the same confirmation alert.
        scene->click(scene->find("detailTrashButton"));
        QVERIFY(alertOpen());
        scene->click(scene->find("alertConfirm"));
        QVERIFY(!vm->hasSelection());
        QTRY_COMPARE(vm->content(), Content::Empty);
        QVERIFY(scene->find("emptyState")->isVisible());
        // With no records the header menu, and with it Clear All, is not offered.
        QVERIFY(!scene->find("menuButton")->isVisible());
    }

    // A load that was under way while records were deleted does not bring them back.
    void slowLoadDoesNotResurrectDeletedRecords_data()
    {
        QTest::addColumn<bool>("clearAll");
        QTest::newRow("delete one") << false;
        QTest::newRow("clear all") << true;
    }
    void slowLoadDoesNotResurrectDeletedRecords()
    {
        QFETCH(bool, clearAll);
        const QString gone = generate("delete me");
        const QString stays = generate("keep me");
        QVERIFY(open());
        // The server's answer as it stood before the deletion, held back a while.
        const QJsonObject before = backend->api("GET", historyPath + "?limit=50&offset=0", {}, token).json();
        // Answers the next listing with that snapshot, 800 ms late.
        QVERIFY(backend->script("GET", historyPath, 200, before, 800));
        vm->load();
        if (clearAll)
            vm->clearAll();
        else
            vm->deleteItem(gone);
        // The deletion finishes while the delayed load is still out, so its stale answer arrives
        // afterwards and must not restore the records.
        QTRY_VERIFY(vm->toastMessage() == "Item deleted" || vm->toastMessage() == "2 items cleared");
        QCOMPARE(vm->loadsInFlight(), 1);
        QVERIFY(settled());
        QCOMPARE(ids(), clearAll ? QStringList() : QStringList({ stays }));
        QVERIFY(!vm->isLoading());
    }

    void clearAllShowsTheServersCount()
    {
        for (const char *t : { "one", "two", "three" })
            QVERIFY(!generate(t).isEmpty());
        // Records beyond the loaded page are cleared too; the toast counts what the server removed.
        QVERIFY(backend->script("GET", historyPath, 200,
            page({ record("x", QDateTime::currentDateTimeUtc().toString(Qt::ISODate), "only one") })));
        QVERIFY(open());
        // Three records on the server, one in the loaded page.
        QCOMPARE(vm->items().size(), 1);

        QVERIFY(scene->find("menuButton")->isVisible());
        scene->click(scene->find("menuButton"));
        QVERIFY(scene->find("headerMenu")->isVisible());
        shoot("history_menu");
        scene->click(scene->find("clearAllArea"));
        QVERIFY(alertOpen());
        QCOMPARE(scene->find("alertTitle")->property("text").toString(), QString("Clear All History"));
        QCOMPARE(alertMessage(), QString("Delete all history? This cannot be undone."));
        shoot("history_clear_alert");
        scene->click(scene->find("alertConfirm"));
        // 3, not 1: the count of the three generated records.
        QTRY_COMPARE(vm->toastMessage(), QString("3 items cleared"));
        QCOMPARE(vm->content(), Content::Empty);
        QVERIFY(!scene->find("menuButton")->isVisible());
        shoot("history_empty");
    }

    void failedLoadOffersTryAgain()
    {
        QVERIFY(!generate("back again").isEmpty());
        QVERIFY(
            backend->script("GET", historyPath, 500, QJsonObject { { "detail", "Database unavailable" } }));
        // Only the first listing fails; the retry reaches the real backend, as the List content
        // after it shows.
        QVERIFY(open());
        QCOMPARE(vm->content(), Content::Failed);
        QVERIFY(!vm->errorMessage().isEmpty());
        // The failed state shows the view model's error text unchanged.
        QCOMPARE(scene->find("failedState")->property("description").toString(), vm->errorMessage());
        shoot("history_failed");
        scene->click(child(scene->find("failedState"), "actionButton"));
        QVERIFY(settled());
        QCOMPARE(vm->content(), Content::List);
        QCOMPARE(vm->errorMessage(), QString());
    }
};

// Needs a full GUI application, since the tests show and click a real window.
QTEST_MAIN(TestHistoryView)
#include "tst_historyview.moc"
