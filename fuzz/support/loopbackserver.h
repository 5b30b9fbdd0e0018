/*
 * Wraps a QHttpServer that gets no routes, so every request reaches the missing handler. That
 * handler records the request, asks handler for an Answer (404 when none is set), and writes the
 * status, headers and body at once. Port 0 lets the system choose a free port, and url() is only
 * meaningful while listening() is true.
 */
#pragma once
// An HTTP server on an ephemeral loopback port for the end-to-end harnesses: every request is
// recorded and answered by the harness's handler at once.

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QUrl>

#include <functional>

class LoopbackServer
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
        int status = 404;
        QByteArray body;
    };
    using Handler = std::function<Answer(const Request &)>;

    LoopbackServer()
    {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                Request r;
                r.path = request.url().path(QUrl::FullyDecoded);
                r.query = request.url().query(QUrl::FullyEncoded);
                r.authorization = request.value("Authorization");
                r.body = request.body();
                received.append(r);
                const Answer a = handler ? handler(r) : Answer {};
                // The status is cast as given, so any integer the handler returns becomes the
                // status line.
                responder.writeStatusLine(QHttpServerResponder::StatusCode(a.status));
                responder.writeHeader("Content-Type", "application/json");
                responder.writeHeader("Content-Length", QByteArray::number(a.body.size()));
                responder.writeBody(a.body);
            });
        // listen returns 0 when it fails, which listening() reports.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool listening() const { return m_port != 0; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    Handler handler;
    QList<Request> received;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};
