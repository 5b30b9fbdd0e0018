/*
 * Wraps the usage-history and favorites endpoints. Each coroutine builds its path, awaits the
 * shared APIClient's request, and returns the decoded record. Nothing is kept besides the client
 * pointer, and any exception from the client passes through unchanged. Identifiers reach the URL
 * only as segments given to apiPath.
 */
#include "core/historyservice.h"

#include "core/apiclient.h"
#include "core/apipath.h"
#include "core/sharedlookup.h"

namespace {
const QString historyBase = QStringLiteral("/api/v1/usage/history");
const QString favoritesBase = QStringLiteral("/api/v1/favorites");
} // namespace

HistoryService::HistoryService(APIClient *api)
    : m_api(api)
{
}

HistoryService &HistoryService::shared()
{
    return SharedLookup<HistoryService>::get();
}

// For limit 20, offset 40 and search "cat", the query items are limit, offset and search, in that
// order. An absent or empty search is left out, but a blank one is sent.
QString HistoryService::historyPath(int limit, int offset, const std::optional<QString> &search)
{
    QueryItems query { { QStringLiteral("limit"), QString::number(limit) },
        { QStringLiteral("offset"), QString::number(offset) } };
    if (search && !search->isEmpty())
        query.append({ QStringLiteral("search"), *search });
    return apiPath(historyBase, {}, query);
}

// Identifiers go through apiPath as one encoded segment each, so an identifier can never
// reach another endpoint or add a query.

QCoro::Task<HistoryResponse> HistoryService::fetchHistory(
    int limit, int offset, std::optional<QString> search)
{
    HistoryResponse page
        = co_await m_api->request<HistoryResponse>(historyPath(limit, offset, search), HTTPMethod::GET);
    co_return page;
}

QCoro::Task<DeleteResponse> HistoryService::deleteHistoryItem(QString id)
{
    // Built before the await: GCC 12 rejects a braced list inside a co_await expression.
    const QString path = apiPath(historyBase, QStringList { id });
    DeleteResponse answer = co_await m_api->request<DeleteResponse>(path, HTTPMethod::DELETE);
    co_return answer;
}

QCoro::Task<DeleteResponse> HistoryService::clearHistory()
{
    // No identifier is appended, so the DELETE targets the whole history collection.
    DeleteResponse answer = co_await m_api->request<DeleteResponse>(historyBase, HTTPMethod::DELETE);
    co_return answer;
}

QCoro::Task<FavoriteItem> HistoryService::addFavorite(QString historyId)
{
    // The body is built before the await and sent as the POST payload, and the created favorite is
    // decoded from the answer.
    const QJsonObject body = FavoriteCreateRequest { historyId }.toJson();
    FavoriteItem favorite = co_await m_api->request<FavoriteItem>(favoritesBase, HTTPMethod::POST, body);
    co_return favorite;
}

QCoro::Task<> HistoryService::removeFavorite(QString id)
{
    const QString path = apiPath(favoritesBase, QStringList { id });
    // requestNoContent is used because no record is expected back.
    co_await m_api->requestNoContent(path, HTTPMethod::DELETE);
}
