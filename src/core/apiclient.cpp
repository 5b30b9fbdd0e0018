/*
 * Sends every backend request. Each JSON operation and the audio upload build an Attempt that
 * makes a fresh request. exchange() runs it, hands any answer other than 401 to a Reader that
 * decodes it or maps its status to an error, and on a 401 refreshes the session once and runs the
 * attempt again. send() is where requests go out: it bounds the answer's size through AnswerIntake
 * and the transfer's length through a cap timer, registers the reply for abort at destruction, and
 * turns the outcome into an Answer or a typed error. The token, refresher, limits and timeouts are
 * read again by each attempt.
 */
#include "core/apiclient.h"

#include "core/answerintake.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/serviceroute.h"
#include "core/settled.h"
#include "log/console.h"
#include "platform/clock.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUuid>

#include <algorithm>

constexpr LogTag apiClientLog { "APIClient", lcApi };

// The trailing return covers a value outside the enum's five cases, which the switch does not
// match.
QByteArray httpMethodText(HTTPMethod method)
{
    switch (method) {
    case HTTPMethod::GET:
        return "GET";
    case HTTPMethod::POST:
        return "POST";
    case HTTPMethod::PUT:
        return "PUT";
    case HTTPMethod::PATCH:
        return "PATCH";
    case HTTPMethod::DELETE:
        return "DELETE";
    }
    return "GET";
}

// An empty token passes, because all_of over no characters is true. authorize() relies on this to
// send an empty token as it is.
bool isSendableToken(const QString &token)
{
    return std::all_of(
        token.cbegin(), token.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

namespace {

// Thrown by refreshSession() when no refresher is set. exchange() turns it, like any other failed
// refresh, into APIError::unauthorized.
class NoRefresherError : public CorvelleError
{
public:
    QString message() const override { return QStringLiteral("The session could not be refreshed."); }
    QString description() const override { return QStringLiteral("no session refresher is installed"); }
};

// Deleter for the reply. The coroutine that owns the reply resumes from within the reply's own
// finished signal, so the reply is deleted later rather than inside that signal.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Errors below this value come from the network layer (connection, TLS, time-out, proxy);
// from it upward Qt only describes the HTTP status it received.
constexpr int kFirstHttpLevelError = QNetworkReply::ContentAccessDenied;

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// The backend's `detail`, shown to the user as it is: only as a screen may show it, and none
// when nothing shows.
std::optional<QString> errorDetail(const QByteArray &body)
{
    // A body that does not parse as an ErrorResponse, including an empty or non-JSON body, yields
    // no detail, so the caller falls back to a message built from the status.
    try {
        const QString detail = displayText(ErrorResponse::fromJson(parseJsonObject(body)).detail);
        if (detail.isEmpty())
            return std::nullopt;
        return detail;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

} // namespace

// A manager the client makes itself is parented to the client. m_network is a QPointer, so send()
// sees a given manager that has since been destroyed as null.
APIClient::APIClient(const QUrl &baseUrl, QNetworkAccessManager *network, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_clock(clock)
    , m_boundarySource(&APIClient::randomBoundary)
{
}

APIClient::~APIClient()
{
    // Each waiting request ends as a cancelled one.
    m_inFlight.abortAll();
}

void APIClient::setBoundarySource(BoundarySource source)
{
    // An empty function resets the source to randomBoundary, so sendUpload() always has a boundary
    // source it can call.
    m_boundarySource = source ? std::move(source) : BoundarySource(&APIClient::randomBoundary);
}

QString APIClient::randomBoundary()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QUrl APIClient::urlFor(const QString &path) const
{
    // The path is appended to the origin as it is; one that does not start at the root could
    // turn into a different host ("@other.example"), so it is refused like any invalid URL.
    if (!path.startsWith(QLatin1Char('/')))
        throw APIError::invalidResponse();
    const QUrl url(m_baseUrl.toString(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    if (!url.isValid() || url.host() != m_baseUrl.host())
        throw APIError::invalidResponse();
    return url;
}

void APIClient::authorize(QNetworkRequest &request, bool requiresAuth) const
{
    if (!requiresAuth)
        return;
    // Only an absent token counts as missing; an empty one is sent as it is. One that could
    // break the header is never sent: as good as no session.
    if (!m_accessToken || !isSendableToken(*m_accessToken))
        throw APIError::unauthorized();
    request.setRawHeader("Authorization", "Bearer " + m_accessToken->toUtf8());
}

// The trailing return gives a value outside the enum's cases the record limit.
qint64 APIClient::AnswerLimits::of(AnswerKind kind) const
{
    switch (kind) {
    case AnswerKind::rewrite:
        return rewrite;
    case AnswerKind::list:
        return list;
    case AnswerKind::history:
        return history;
    case AnswerKind::record:
        return record;
    }
    return record;
}

// The whole-transfer cap: sets `capped` and aborts the reply when it runs out. The abort is queued
// so the reply never finishes inside the timer's own signal (the timer dies with the request).
std::unique_ptr<QObject> APIClient::startTransferCap(QNetworkReply *reply, bool *capped) const
{
    // `capped` points into send()'s frame. That frame outlives the timer, because send() destroys
    // the timer as soon as the reply finishes.
    auto abortOnCap = [reply = QPointer<QNetworkReply>(reply), capped] {
        *capped = true;
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    // With a Clock, the cap runs on that clock's timer; without one, it runs on a QTimer. Either
    // way it is returned as a QObject, and destroying it stops the cap.
    if (m_clock) {
        std::unique_ptr<Timer> timer = m_clock->createTimer();
        timer->setSingleShot(true);
        connect(timer.get(), &Timer::timeout, reply, abortOnCap);
        timer->start(m_timeouts.transferCap);
        return timer;
    }
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, reply, abortOnCap);
    timer->start(m_timeouts.transferCap);
    return timer;
}

// Sends one request and waits for it to finish. It returns the status and body of any HTTP answer,
// whatever the status, and throws instead on shutdown, cancellation, a refused size, a transport
// failure or a missing status, checked in that order.
QCoro::Task<APIClient::Answer> APIClient::send(QNetworkRequest request, QByteArray verb,
    std::optional<QByteArray> body, std::chrono::milliseconds inactivity, QString path, AnswerKind kind,
    CancelHandle cancel)
{
    // Detects the client being destroyed while this coroutine is suspended. After that, no member
    // may be touched.
    QPointer<APIClient> self(this);
    if (!m_network)
        throw TransportError(QNetworkReply::OperationCanceledError,
            QStringLiteral("The client is shutting down"), false, QString::fromLatin1(verb), path);
    // Cancelled while its session was refreshed: the retry is not sent.
    if (cancel.isCancelled())
        throw RequestCancelledError(QString::fromLatin1(verb), path);
    // Qt's transfer timeout fires only after this long with no data arriving. The whole-transfer
    // cap below bounds a reply that keeps trickling in.
    request.setTransferTimeout(int(inactivity.count()));
    // The bearer token must never follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const QUrl url = request.url();

    // sendCustomRequest with the verb text serves every method, and a body is attached only when
    // the operation has one.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(body
            ? m_network->sendCustomRequest(request, verb, *body)
            : m_network->sendCustomRequest(request, verb));

    // The answer is taken as it arrives and counted against its limit.
    AnswerIntake intake(reply.get(), m_limits.of(kind), m_limits.error);

    bool capped = false;
    std::unique_ptr<QObject> capTimer = startTransferCap(reply.get(), &capped);

    // Queued for the same reason: the canceller's own code runs to its end first.
    cancel.onCancel(reply.get(), [reply = QPointer<QNetworkReply>(reply.get())] {
        if (reply)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });

    // Registered so that the destructor's abortAll() can end this reply.
    m_inFlight.add(reply.get());
    // Resumes when the reply emits finished. That also happens after any of the queued aborts from
    // the cap, the intake or the cancel handle.
    co_await reply.get();
    // Stopped as soon as the reply is done, so a late timeout can no longer set `capped` or abort
    // anything.
    capTimer.reset();
    if (!self || m_inFlight.closing())
        throw TransportError(QNetworkReply::OperationCanceledError,
            QStringLiteral("The client is shutting down"), false, QString::fromLatin1(verb), path);
    m_inFlight.remove(reply.get());
    // Whatever came before the abort took effect is no longer wanted.
    if (cancel.isCancelled()) {
        apiClientLog.debug(QStringLiteral("%1 %2: cancelled").arg(QString::fromLatin1(verb), url.path()));
        throw RequestCancelledError(QString::fromLatin1(verb), path);
    }

    // Read before the intake check, so the log line and AnswerTooLargeError carry whatever status
    // the server sent.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Before the transport's verdict: refusing it is what aborted the reply.
    if (!intake.finish()) {
        apiClientLog.warning(QStringLiteral("%1 %2: %3, answer over %4 bytes refused")
                                 .arg(QString::fromLatin1(verb), url.path(), status.toString())
                                 .arg(intake.limit()));
        throw AnswerTooLargeError(status.toInt(), intake.limit(), QString::fromLatin1(verb), path);
    }
    const QNetworkReply::NetworkError error = reply->error();
    // Errors from ContentAccessDenied upward arrive with an HTTP status and are left to the
    // Reader. For example, a 404 reports ContentNotFoundError yet still returns Answer{404, body}.
    // Only a lower error, or any error with no status, counts as a transport failure.
    const bool transportFailure
        = error != QNetworkReply::NoError && (error < kFirstHttpLevelError || !status.isValid());
    if (transportFailure) {
        // Cancellation, shutdown and a refused size were already thrown above. An
        // OperationCanceledError that gets this far is therefore reported as timed out, like an
        // abort by the cap or Qt's inactivity TimeoutError.
        const bool timedOut = capped || error == QNetworkReply::OperationCanceledError
            || error == QNetworkReply::TimeoutError;
        throw TransportError(error, reply->errorString(), timedOut, QString::fromLatin1(verb), path, url,
            RoutedNetworkAccess::refusal(*reply));
    }
    // A reply that ended with no error but also no HTTP status cannot be mapped to an answer, so
    // it is treated as invalid.
    if (!status.isValid())
        throw APIError::invalidResponse();
    apiClientLog.debug(
        QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(verb), url.path(), status.toString()));
    co_return Answer { status.toInt(), intake.takeBody() };
}

QCoro::Task<> APIClient::refreshSession()
{
    if (!m_refresher)
        throw NoRefresherError();
    // Copied so that a refresher replaced meanwhile cannot pull the function out from under us.
    Refresher refresher = m_refresher;
    co_await refresher();
}

// A first answer other than 401 goes to the reader, and any throw from the reader ends the
// operation as it is. A 401 on a request that needs no auth, or that may not retry, fails at once.
// Otherwise the refresh and the retry run as one settled task. A cancellation passes through
// unchanged; any other failure is logged with its description and becomes unauthorized.
QCoro::Task<> APIClient::exchange(Attempt attempt, Reader read, bool requiresAuth, bool allowRetry)
{
    const Answer answer = co_await attempt();
    if (answer.status != 401) {
        read(answer);
        co_return;
    }
    if (!allowRetry || !requiresAuth)
        throw APIError::unauthorized();
    QCoro::Task<> retry = refreshAndRetry(std::move(attempt), std::move(read));
    const Settled<> retried = co_await settled(std::move(retry));
    if (retried.is<RequestCancelledError>())
        std::rethrow_exception(retried.error);
    if (!retried) {
        apiClientLog.warning(QStringLiteral("Token refresh failed: ") + retried.description());
        throw APIError::unauthorized();
    }
}

QCoro::Task<> APIClient::refreshAndRetry(Attempt attempt, Reader read)
{
    // The client may be destroyed while the refresher runs. The second attempt's lambda captures
    // `this`, so it is sent only if the client still exists.
    QPointer<APIClient> self(this);
    co_await refreshSession();
    if (!self)
        throw APIError::unauthorized();
    // The second attempt carries the token the refresh wrote and is never refreshed again.
    const Answer answer = co_await attempt();
    if (answer.status == 401)
        throw APIError::unauthorized();
    read(answer);
}

QCoro::Task<APIClient::Answer> APIClient::sendJson(QString path, HTTPMethod method,
    std::optional<QJsonObject> body, bool requiresAuth, AnswerKind kind, CancelHandle cancel)
{
    // urlFor() and authorize() throw before anything is sent. Because each attempt rebuilds the
    // request, the retry carries the token the refresh wrote.
    QNetworkRequest request(urlFor(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    authorize(request, requiresAuth);
    std::optional<QByteArray> payload;
    if (body)
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    co_return co_await send(
        request, httpMethodText(method), payload, m_timeouts.inactivity, path, kind, std::move(cancel));
}

QCoro::Task<> APIClient::requestDecoded(QString path, HTTPMethod method, std::optional<QJsonObject> body,
    bool requiresAuth, bool allowRetry, Decoder decode, AnswerKind kind, CancelHandle cancel)
{
    // The lambda copies path, body and cancel, so exchange() can rebuild the same request after
    // this function has returned.
    Attempt attempt = [this, path, method, body, requiresAuth, kind, cancel] {
        return sendJson(path, method, body, requiresAuth, kind, cancel);
    };
    // A 2xx answer is decoded, and a 404 becomes notFound whatever its body. Any other status uses
    // the backend's detail if it reads; for example, a 500 with a non-JSON body gives "Unknown
    // error: 500".
    Reader read = [decode = std::move(decode)](const Answer &answer) {
        if (isSuccess(answer.status)) {
            decode(convertKeysFromSnakeCase(parseJsonObject(answer.body)));
            return;
        }
        if (answer.status == 404)
            throw APIError::notFound();
        if (const auto detail = errorDetail(answer.body))
            throw APIError::serverError(*detail);
        throw APIError::serverError(QStringLiteral("Unknown error: %1").arg(answer.status));
    };
    // requestDecoded is not a coroutine; it returns exchange's task directly. The arguments stay
    // alive through the lambdas' captures, not through this function's frame.
    return exchange(std::move(attempt), std::move(read), requiresAuth, allowRetry);
}

QCoro::Task<> APIClient::requestNoContent(
    QString path, HTTPMethod method, std::optional<QJsonObject> body, bool requiresAuth, bool allowRetry)
{
    Attempt attempt = [this, path, method, body, requiresAuth] {
        // No cancel handle and the record limit. A 2xx with an empty body passes, because this
        // reader never parses the body.
        return sendJson(path, method, body, requiresAuth, AnswerKind::record, {});
    };
    Reader read = [](const Answer &answer) {
        if (!isSuccess(answer.status))
            throw APIError::serverError(QStringLiteral("Error: %1").arg(answer.status));
    };
    return exchange(std::move(attempt), std::move(read), requiresAuth, allowRetry);
}

QByteArray APIClient::multipartBody(const QString &boundary, const QString &fileName, const QByteArray &data)
{
    const QByteArray b = boundary.toUtf8();
    QByteArray body;
    body.reserve(data.size() + 2 * b.size() + fileName.size() + 160);
    // With boundary "B" and name "a.m4a", the body is "--B\r\nContent-Disposition: form-data;
    // name=\"file\"; filename=\"a.m4a\"\r\nContent-Type: audio/m4a\r\n\r\n", then the data, then
    // "\r\n--B--\r\n".
    body += "--" + b + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: audio/m4a\r\n\r\n";
    body += data;
    body += "\r\n--" + b + "--\r\n";
    return body;
}

QCoro::Task<APIClient::Answer> APIClient::sendUpload(QString path, QString filePath, bool requiresAuth)
{
    QNetworkRequest request(urlFor(path));
    authorize(request, requiresAuth); // before the file is touched
    // Called once per attempt, so the retry after a refresh gets a boundary of its own.
    const QString boundary = m_boundarySource();
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());

    const QString fileName = QFileInfo(filePath).fileName();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError(fileName, file.errorString());
    // The whole file is read into memory before sending. A read failure after opening shows only
    // through file.error(), which is why it is checked after readAll().
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileReadError(fileName, file.errorString());
    file.close();

    // Uploads get the longer upload inactivity time and the rewrite answer limit, and they have no
    // cancel handle.
    co_return co_await send(request, "POST", multipartBody(boundary, fileName, data),
        m_timeouts.uploadInactivity, path, AnswerKind::rewrite);
}

QCoro::Task<TranscriptionResponse> APIClient::uploadAudio(
    QString path, QString filePath, bool requiresAuth, bool allowRetry)
{
    std::optional<TranscriptionResponse> result;
    Attempt attempt
        = [this, path, filePath, requiresAuth] { return sendUpload(path, filePath, requiresAuth); };
    // The reader fills `result` by reference. This holds because exchange() is awaited below,
    // before this frame ends.
    Reader read = [&result](const Answer &answer) {
        if (isSuccess(answer.status)) {
            result = TranscriptionResponse::fromJson(convertKeysFromSnakeCase(parseJsonObject(answer.body)));
            return;
        }
        // Unlike requestDecoded, a readable detail wins over the status. A 400 without a detail
        // reads as an invalid audio file, and a 404 gets no special case.
        if (const auto detail = errorDetail(answer.body))
            throw APIError::serverError(*detail);
        if (answer.status == 400)
            throw APIError::serverError(QStringLiteral("Invalid audio file"));
        throw APIError::serverError(QStringLiteral("Transcription failed: %1").arg(answer.status));
    };
    co_await exchange(std::move(attempt), std::move(read), requiresAuth, allowRetry);
    // `result` is always set when exchange() returns normally, because every reader path other
    // than a 2xx decode throws.
    co_return std::move(*result);
}
