#pragma once

#include "core/cancelhandle.h"
#include "core/inflightreplies.h"
#include "core/records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class Clock;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

enum class HTTPMethod { GET, POST, PUT, PATCH, DELETE };
QByteArray httpMethodText(HTTPMethod method);

// Whether a bearer token may go into an Authorization header as it is: visible ASCII only, so
// a token holding CR, LF, NUL, blanks or other characters can never end or add a header.
bool isSendableToken(const QString &token);

// What a request reads, for its answer's size limit.
enum class AnswerKind {
    rewrite, // a rewrite, an analysis, a transcript
    list, // skills, target models
    history, // a page of history
    record, // anything else: the profile, one skill, a deletion, a favourite
};

// The kind of answer a record is read from.
template <class T> constexpr AnswerKind answerKindOf()
{
    if constexpr (
        std::is_same_v<T,
            PromptResponse> || std::is_same_v<T, ContextAnalysisResponse> || std::is_same_v<T, TranscriptionResponse>)
        return AnswerKind::rewrite;
    else if constexpr (
        std::is_same_v<T,
            SkillsListResponse> || std::is_same_v<T, TargetModelsResponse> || std::is_same_v<T, TargetModelsGroupedResponse>)
        return AnswerKind::list;
    else if constexpr (std::is_same_v<T, HistoryResponse>)
        return AnswerKind::history;
    else
        return AnswerKind::record;
}

// The one HTTP client of the backend. Main thread only. Every operation builds its request
// from a path relative to the base URL, adds the bearer token, maps the HTTP status to
// APIError and, on a 401, asks the installed refresher for one session refresh and sends the
// request once more. When the refresh or that second attempt fails in any way (another 401,
// another status, no answer, an unreadable one), the operation fails with
// APIError::unauthorized.
//
// Answers are read as they arrive, up to a limit by the kind of request (and a smaller one for
// an error answer); one that declares or reaches more is cut off there and fails as
// AnswerTooLargeError, so no answer's size decides what the client holds in memory.
//
// A request given a CancelHandle is aborted when the handle is cancelled: its connection is
// closed at once and the operation fails as RequestCancelledError, whatever came meanwhile.
//
// Errors: APIError (derived by the client), TransportError (no HTTP answer, time-outs),
// AnswerTooLargeError, DecodingError (a 2xx answer that does not read as the record),
// FileReadError (upload), RequestCancelledError.
class APIClient : public QObject
{
    Q_OBJECT
public:
    // Refreshes the session and by then has written the new token with setAccessToken(), or
    // throws. Callers that ask while a refresh runs are expected to share it.
    using Refresher = std::function<QCoro::Task<>()>;
    // Makes a multipart boundary; a new one for each upload attempt.
    using BoundarySource = std::function<QString()>;
    // Receives a 2xx answer after key conversion; throws DecodingError when it does not read.
    using Decoder = std::function<void(const QJsonObject &)>;

    struct Timeouts
    {
        std::chrono::milliseconds inactivity { 30000 }; // longest wait for further data
        std::chrono::milliseconds uploadInactivity { 60000 }; // the same, for the audio upload
        std::chrono::milliseconds transferCap { 60000 }; // longest time for a whole transfer
    };

    // The most bytes an answer may have, by kind; any answer other than 2xx gets `error`.
    struct AnswerLimits
    {
        // A rewrite is text a person reads; a larger answer would only freeze the interface and
        // end on the clipboard.
        qint64 rewrite = 512 * 1024;
        qint64 list = 4 * 1024 * 1024;
        qint64 history = 16 * 1024 * 1024;
        qint64 record = 4 * 1024 * 1024;
        qint64 error = 64 * 1024;

        qint64 of(AnswerKind kind) const;
    };

    // `network` is used when given (and must outlive the client), else the client makes its
    // own. `clock` drives the whole-transfer cap; without one a plain timer does.
    // A request still under way when the client is destroyed is aborted and fails as a
    // TransportError.
    explicit APIClient(const QUrl &baseUrl, QNetworkAccessManager *network = nullptr, Clock *clock = nullptr,
        QObject *parent = nullptr);
    ~APIClient() override;

    QUrl baseUrl() const { return m_baseUrl; }

    std::optional<QString> accessToken() const { return m_accessToken; }
    void setAccessToken(std::optional<QString> token) { m_accessToken = std::move(token); }

    void setRefresher(Refresher refresher) { m_refresher = std::move(refresher); }
    bool hasRefresher() const { return bool(m_refresher); }

    void setBoundarySource(BoundarySource source);
    // 36 characters: a random UUID in upper-case hexadecimal, without braces.
    static QString randomBoundary();

    Timeouts timeouts() const { return m_timeouts; }
    void setTimeouts(const Timeouts &timeouts) { m_timeouts = timeouts; }

    AnswerLimits answerLimits() const { return m_limits; }
    void setAnswerLimits(const AnswerLimits &limits) { m_limits = limits; }

    // `path` begins with "/" and may carry a query (build it with apiPath()). `body` is sent as
    // compact JSON. The answer is read with snake_case keys converted into T::fromJson.
    template <class T>
    QCoro::Task<T> request(QString path, HTTPMethod method, std::optional<QJsonObject> body = std::nullopt,
        bool requiresAuth = true, bool allowRetry = true, CancelHandle cancel = {})
    {
        std::optional<T> result;
        co_await requestDecoded(
            std::move(path), method, std::move(body), requiresAuth, allowRetry,
            [&result](const QJsonObject &object) { result = T::fromJson(object); }, answerKindOf<T>(),
            std::move(cancel));
        co_return std::move(*result);
    }

    // As request(), for a decoder of the caller's choice.
    QCoro::Task<> requestDecoded(QString path, HTTPMethod method, std::optional<QJsonObject> body,
        bool requiresAuth, bool allowRetry, Decoder decode, AnswerKind kind = AnswerKind::record,
        CancelHandle cancel = {});

    // Any 2xx is success and the body is never read; other statuses fail with "Error: <code>".
    QCoro::Task<> requestNoContent(QString path, HTTPMethod method,
        std::optional<QJsonObject> body = std::nullopt, bool requiresAuth = true, bool allowRetry = true);

    // Sends the file as the one part "file" of a multipart/form-data POST.
    QCoro::Task<TranscriptionResponse> uploadAudio(
        QString path, QString filePath, bool requiresAuth = true, bool allowRetry = true);

    // The exact multipart body for a boundary, a file name and its bytes.
    static QByteArray multipartBody(const QString &boundary, const QString &fileName, const QByteArray &data);

private:
    struct Answer
    {
        int status = 0;
        QByteArray body;
    };
    enum class Operation { json, noContent, upload };

    // One attempt of an operation: builds its request anew (token, body, boundary) and sends it.
    using Attempt = std::function<QCoro::Task<Answer>()>;
    // Reads an answer other than 401 into the operation's result, or throws what its status
    // maps to.
    using Reader = std::function<void(const Answer &)>;

    QUrl urlFor(const QString &path) const;
    void authorize(QNetworkRequest &request, bool requiresAuth) const;
    // The reply path of every operation: sends, reads, and on a 401 takes the refresh road.
    QCoro::Task<> exchange(Attempt attempt, Reader read, bool requiresAuth, bool allowRetry);
    QCoro::Task<> refreshAndRetry(Attempt attempt, Reader read);
    // Builds the JSON request (content type, bearer token, compact body) and sends it.
    QCoro::Task<Answer> sendJson(QString path, HTTPMethod method, std::optional<QJsonObject> body,
        bool requiresAuth, AnswerKind kind, CancelHandle cancel);
    // Builds the multipart upload (a new boundary, the file read now) and sends it.
    QCoro::Task<Answer> sendUpload(QString path, QString filePath, bool requiresAuth);
    std::unique_ptr<QObject> startTransferCap(QNetworkReply *reply, bool *capped) const;
    QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, std::optional<QByteArray> body,
        std::chrono::milliseconds inactivity, QString path, AnswerKind kind, CancelHandle cancel = {});
    QCoro::Task<> refreshSession();

    QUrl m_baseUrl;
    QPointer<QNetworkAccessManager> m_network;
    InFlightReplies m_inFlight;
    Clock *m_clock = nullptr;
    std::optional<QString> m_accessToken;
    Refresher m_refresher;
    BoundarySource m_boundarySource;
    Timeouts m_timeouts;
    AnswerLimits m_limits;
};
