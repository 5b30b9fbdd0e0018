/*
 * Stands in for the network layer. createRequest copies each outgoing request into a Request,
 * appends it to received, passes it to handler, and wraps the Answer in a Reply that the client
 * reads like a real one. A harness sets handler before the code under test sends anything, and
 * inspects received afterwards. Replies finish through a queued call, so an application object and
 * a running event loop are needed for any request to complete.
 */
#pragma once
// An in-process HTTP service for the end-to-end harnesses: a network access manager whose
// every request is recorded and answered by the harness's handler on the next event-loop turn,
// as Qt's HTTP backend reports it (status attribute, the error code Qt gives an HTTP error
// status, no body for 204 and 304). No socket, so an input costs microseconds, not a round trip.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <cstring>
#include <functional>

class FakeNetwork : public QNetworkAccessManager
{
public:
    struct Request
    {
        QString path; // decoded
        QString query; // as sent
        QByteArray authorization;
        QByteArray body;
    };
    struct Answer
    {
        // This is also what a request gets when no handler is set, and Reply turns it into
        // ContentNotFoundError.
        int status = 404;
        QByteArray body;
    };
    using Handler = std::function<Answer(const Request &)>;

    // The host is never resolved, since no request leaves the process.
    QUrl url() const { return QUrl(QStringLiteral("http://service.test")); }

    Handler handler;
    QList<Request> received;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoing) override
    {
        Request r;
        r.path = request.url().path(QUrl::FullyDecoded);
        r.query = request.url().query(QUrl::FullyEncoded);
        r.authorization = request.rawHeader("Authorization");
        // Outgoing may be null when the request has no body; reading it to the end keeps the whole
        // upload.
        if (outgoing)
            r.body = outgoing->readAll();
        received.append(r);
        // The handler runs synchronously, before the reply exists, and already sees this request
        // in received.
        const Answer a = handler ? handler(r) : Answer {};
        return new Reply(op, request, a, this);
    }

private:
    class Reply : public QNetworkReply
    {
    public:
        Reply(Operation op, const QNetworkRequest &request, const Answer &answer, QObject *parent)
            : QNetworkReply(parent)
            , m_body(answer.status == 204 || answer.status == 304 ? QByteArray() : answer.body)
        {
            setRequest(request);
            setUrl(request.url());
            setOperation(op);
            open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.status);
            setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            setHeader(QNetworkRequest::ContentLengthHeader, m_body.size());
            // Only statuses from 400 up get an error, as errorFor maps them: 404 gives
            // ContentNotFoundError, 502 gives UnknownServerError and 429 gives
            // UnknownContentError.
            if (answer.status >= 400)
                setError(errorFor(answer.status), QStringLiteral("Error transferring - server replied"));
            // Finishing on a queued call lets the client connect to the reply's signals after the
            // request call has returned.
            QMetaObject::invokeMethod(
                this, [this] { finish(); }, Qt::QueuedConnection);
        }

        // Before the queued finish runs, this drops the body and finishes at once with the cancel
        // error; the later queued call then returns early.
        void abort() override
        {
            if (isFinished())
                return;
            setError(OperationCanceledError, QStringLiteral("Operation canceled"));
            m_body.clear();
            finish();
        }
        qint64 bytesAvailable() const override
        {
            return m_body.size() - m_read + QIODevice::bytesAvailable();
        }
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char *data, qint64 maxSize) override
        {
            // Hands out the rest of the body from m_read. At its end it returns -1 once finished
            // and 0 before, so a reader waits for finished rather than taking the reply as done.
            const qint64 n = qMin(maxSize, qint64(m_body.size()) - m_read);
            if (n <= 0)
                return isFinished() ? -1 : 0;
            std::memcpy(data, m_body.constData() + m_read, size_t(n));
            m_read += n;
            return n;
        }

    private:
        // Qt's mapping of an HTTP error status (QHttpThreadDelegate).
        static NetworkError errorFor(int status)
        {
            switch (status) {
            case 400:
            case 418:
                return ProtocolInvalidOperationError;
            case 401:
                return AuthenticationRequiredError;
            case 403:
                return ContentAccessDenied;
            case 404:
                return ContentNotFoundError;
            case 405:
                return ContentOperationNotPermittedError;
            case 407:
                return ProxyAuthenticationRequiredError;
            case 409:
                return ContentConflictError;
            case 410:
                return ContentGoneError;
            case 500:
                return InternalServerError;
            case 501:
                return OperationNotImplementedError;
            case 503:
                return ServiceUnavailableError;
            default:
                return status > 500 ? UnknownServerError : UnknownContentError;
            }
        }

        // Emits metadata first, then the error if there is one, then readyRead only when there is
        // a body, then finished. The guard keeps abort and the queued call from finishing twice.
        void finish()
        {
            if (isFinished())
                return;
            setFinished(true);
            emit metaDataChanged();
            if (error() != NoError)
                emit errorOccurred(error());
            if (!m_body.isEmpty())
                emit readyRead();
            emit finished();
        }

        QByteArray m_body;
        qint64 m_read = 0;
    };
};
