#pragma once

#include "core/records.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class APIClient;

// The backend's usage-history and favorites endpoints for the history screen. Keeps no data;
// every failure of the backend client reaches the caller unchanged.
class HistoryService
{
public:
    explicit HistoryService(APIClient *api);

    // The service the history screen QML instantiates uses: the one registered with
    // SharedLookup (the application's own).
    static HistoryService &shared();

    APIClient *api() const { return m_api; }

    // An absent or empty search adds nothing; any other text (blanks too) is sent as it is.
    QCoro::Task<HistoryResponse> fetchHistory(int limit, int offset, std::optional<QString> search);
    QCoro::Task<DeleteResponse> deleteHistoryItem(QString id);
    QCoro::Task<DeleteResponse> clearHistory();
    QCoro::Task<FavoriteItem> addFavorite(QString historyId);
    // The answer's body is not read.
    QCoro::Task<> removeFavorite(QString id);

    // The path fetchHistory requests.
    static QString historyPath(int limit, int offset, const std::optional<QString> &search);

private:
    APIClient *m_api;
};
