/*
 * Drives HistoryService against a ScriptedServer, which returns canned answers by method and path
 * and records every request it receives, so each test can check both the parsed result and the
 * exact request sent. Each test builds an APIClient on the server's base URL with an access token,
 * hands it to a fresh HistoryService, and runs one coroutine to completion with QCoro::waitFor.
 * settle and settleVoid wrap the coroutine so that an error arrives as a value rather than an
 * exception, and valueOf unwraps a success or aborts the test with the message.
 */
#include "core/apiclient.h"
#include "core/errors.h"
#include "core/historyservice.h"
#include "scriptedserver.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QTest>

#include <variant>

namespace {

// Runs a task to its end and turns a thrown error into a value (waitFor must not see a throw).
template <class T> QCoro::Task<std::variant<T, QString>> settle(QCoro::Task<T> task)
{
    // A CorvelleError is reported by its message and any other exception becomes a fixed text, so
    // the caller always gets one of the two variant alternatives.
    try {
        T value = co_await std::move(task);
        co_return value;
    } catch (const CorvelleError &e) {
        co_return e.message();
    } catch (...) {
        co_return QStringLiteral("unexpected error");
    }
}

// Like settle, for tasks with no result: nullopt means success and a string carries the error
// message.
QCoro::Task<std::optional<QString>> settleVoid(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
        co_return std::nullopt;
    } catch (const CorvelleError &e) {
        co_return e.message();
    }
}

template <class T> T valueOf(const std::variant<T, QString> &result)
{
    // qFatal ends the process, so a failed request stops the whole test run instead of returning a
    // default T.
    if (const QString *error = std::get_if<QString>(&result))
        qFatal("request failed: %s", qPrintable(*error));
    return std::get<T>(result);
}

// A one-entry history page with is_favorited set, used as the answer for every listing in
// historyPath.
const QByteArray historyPage
    = R"({"history":[{"id":"h1","user_id":"u","input_text":"in","output_text":"out",)"
      R"("tokens_used":3,"created_at":"2026-01-01T00:00:00Z","is_favorited":true}],)"
      R"("limit":50,"offset":0})";

} // namespace

class TestHistoryService : public QObject
{
    Q_OBJECT
private slots:
    void historyPath_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("offset");
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<QString>("path");
        // Every row but the last expects this limit and offset prefix, with a search parameter
        // appended only when the search is present and non-empty.
        const QString base = QStringLiteral("/api/v1/usage/history?limit=50&offset=0");
        QTest::newRow("no search") << 50 << 0 << std::optional<QString>() << base;
        QTest::newRow("empty search") << 50 << 0 << std::optional<QString>(QString()) << base;
        // Spaces are percent-encoded as %20, not as a plus sign.
        QTest::newRow("space") << 50 << 0 << std::optional<QString>("a b") << base + "&search=a%20b";
        QTest::newRow("single blank is sent")
            << 50 << 0 << std::optional<QString>(" ") << base + "&search=%20";
        // Query syntax in the text stays inside the search value.
        QTest::newRow("query syntax")
            << 50 << 0 << std::optional<QString>("R&D=1+2?/#x") << base + "&search=R%26D%3D1%2B2%3F%2F%23x";
        // Non-ASCII text is encoded from its UTF-8 bytes, so é becomes %C3%A9.
        QTest::newRow("non-ASCII") << 50 << 0 << std::optional<QString>(QString::fromUtf8("café"))
                                   << base + "&search=caf%C3%A9";
        QTest::newRow("later page") << 20 << 140 << std::optional<QString>()
                                    << QStringLiteral("/api/v1/usage/history?limit=20&offset=140");
    }
    void historyPath()
    {
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(std::optional<QString>, search);
        QFETCH(QString, path);
        ScriptedServer backend;
        // The canned answer is registered on the bare path; the full target with its query is
        // compared afterwards from the recorded request.
        backend.answer("GET", "/api/v1/usage/history", 200, historyPage);
        APIClient api(backend.baseUrl());
        api.setAccessToken(QStringLiteral("t"));
        HistoryService service(&api);

        const HistoryResponse page
            = valueOf(QCoro::waitFor(settle(service.fetchHistory(limit, offset, search))));
        QCOMPARE(backend.received.size(), 1);
        QCOMPARE(backend.received.first().method, QByteArray("GET"));
        QCOMPARE(backend.received.first().target, path);
        QCOMPARE(page.history.size(), 1);
        // Checks that is_favorited in the JSON reaches the parsed entry as isFavorite.
        QVERIFY(page.history.first().isFavorite());
    }

    // Identifiers are one encoded path segment: they cannot reach another endpoint.
    void identifierPaths_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("target");
        QTest::newRow("delete entry") << "delete"
                                      << "h1"
                                      << "/api/v1/usage/history/h1";
        QTest::newRow("delete entry, slash") << "delete"
                                             << "../favorites"
                                             << "/api/v1/usage/history/..%2Ffavorites";
        QTest::newRow("remove favorite") << "unfavorite"
                                         << "h1"
                                         << "/api/v1/favorites/h1";
        QTest::newRow("remove favorite, query") << "unfavorite"
                                                << "h1?all=1"
                                                << "/api/v1/favorites/h1%3Fall%3D1";
    }
    void identifierPaths()
    {
        QFETCH(QString, operation);
        QFETCH(QString, id);
        QFETCH(QString, target);
        ScriptedServer backend;
        // The scripted answer is keyed on the path alone, so anything after a literal ? is cut
        // off; the encoded targets contain %3F instead of ?, so they stay whole, for example
        // /api/v1/favorites/h1%3Fall%3D1.
        const QString path = target.section('?', 0, 0);
        // The favorite removal answers without a body; its answer is not read.
        if (operation == "delete")
            backend.answer("DELETE", path, 200, R"({"deleted_count":1,"message":"Deleted"})");
        else
            backend.answer("DELETE", path, 204, {});
        APIClient api(backend.baseUrl());
        api.setAccessToken(QStringLiteral("t"));
        HistoryService service(&api);

        if (operation == "delete") {
            const DeleteResponse r = valueOf(QCoro::waitFor(settle(service.deleteHistoryItem(id))));
            QCOMPARE(r.deletedCount, 1);
        } else {
            QCOMPARE(QCoro::waitFor(settleVoid(service.removeFavorite(id))), std::optional<QString>());
        }
        QCOMPARE(backend.received.size(), 1);
        QCOMPARE(backend.received.first().method, QByteArray("DELETE"));
        // The recorded target is the encoded one, showing the identifier never split into extra
        // path segments or query parameters.
        QCOMPARE(backend.received.first().target, target);
    }

    void emptyIdentifierIsRefusedWithoutARequest()
    {
        ScriptedServer backend;
        APIClient api(backend.baseUrl());
        api.setAccessToken(QStringLiteral("t"));
        HistoryService service(&api);
        // An empty identifier would otherwise turn into "delete the whole history".
        const auto result = QCoro::waitFor(settle(service.deleteHistoryItem(QString())));
        // The error arrives as a value and the server recorded nothing, so the refusal happens
        // before any request is built.
        QVERIFY(std::holds_alternative<QString>(result));
        QVERIFY(backend.received.isEmpty());
    }

    void clearHistoryAndFavorites()
    {
        ScriptedServer backend;
        backend.answer(
            "DELETE", "/api/v1/usage/history", 200, R"({"deleted_count":42,"message":"History cleared"})");
        backend.answer("POST", "/api/v1/favorites", 201,
            R"({"id":"f1","user_id":"u","history_id":"h1","created_at":"c","input_text":"i",)"
            R"("output_text":"o","tokens_used":1})");
        APIClient api(backend.baseUrl());
        api.setAccessToken(QStringLiteral("t"));
        HistoryService service(&api);

        const DeleteResponse cleared = valueOf(QCoro::waitFor(settle(service.clearHistory())));
        QCOMPARE(cleared.deletedCount, 42);
        QCOMPARE(cleared.message, QStringLiteral("History cleared"));

        // Both calls go to the same server, so received.last() below is the POST made by
        // addFavorite.
        const FavoriteItem favorite
            = valueOf(QCoro::waitFor(settle(service.addFavorite(QStringLiteral("h1")))));
        QCOMPARE(favorite.historyId, QStringLiteral("h1"));
        QCOMPARE(backend.received.last().method, QByteArray("POST"));
        // The POST body must be exactly the object holding history_id, with no other fields.
        QCOMPARE(QJsonDocument::fromJson(backend.received.last().body).object(),
            (QJsonObject { { "history_id", "h1" } }));
    }

    // Failures reach the caller unchanged: an HTTP error, and an answer missing a required field.
    void failuresReachTheCaller_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("server error") << 500 << QByteArray(R"({"detail":"History unavailable"})");
        // A 200 answer lacking message still fails, so parsing requires that field rather than
        // defaulting it.
        QTest::newRow("missing message") << 200 << QByteArray(R"({"deleted_count":3})");
    }
    void failuresReachTheCaller()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        ScriptedServer backend;
        backend.answer("DELETE", "/api/v1/usage/history", status, body);
        APIClient api(backend.baseUrl());
        api.setAccessToken(QStringLiteral("t"));
        HistoryService service(&api);
        const auto result = QCoro::waitFor(settle(service.clearHistory()));
        QVERIFY(std::holds_alternative<QString>(result));
        // The error text is non-empty in both rows, and exactly one request went out, so the
        // failure is not retried.
        QVERIFY(!std::get<QString>(result).isEmpty());
        QCOMPARE(backend.received.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHistoryService)
#include "tst_historyservice.moc"
