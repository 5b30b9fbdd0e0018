#pragma once

// A real HTTP server on an ephemeral loopback port, scripted per path, that records every
// request it receives. Each path answers its scripted steps in order and repeats the last.

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMap>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

struct ServerStep
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0; // answer after this long
    bool hang = false; // never answer
};

struct ReceivedRequest
{
    QByteArray method;
    QString encodedPath; // as sent on the wire, without the query
    QString decodedPath;
    QString encodedQuery; // as sent, empty when none
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
};

class ScriptedServer
{
public:
    ScriptedServer()
    {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                handle(request, std::move(responder));
            });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_port; }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    void script(const QString &decodedPath, QList<ServerStep> steps)
    {
        m_script[decodedPath] = std::move(steps);
    }
    void reset()
    {
        m_script.clear();
        received.clear();
    }

    QList<ReceivedRequest> received;

private:
    static QByteArray methodText(QHttpServerRequest::Method m)
    {
        switch (m) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
        }
    }

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
    {
        ReceivedRequest r;
        r.method = methodText(request.method());
        r.encodedPath = request.url().path(QUrl::FullyEncoded);
        r.decodedPath = request.url().path(QUrl::FullyDecoded);
        r.encodedQuery = request.url().query(QUrl::FullyEncoded);
        r.query = QUrlQuery(request.url().query(QUrl::FullyEncoded));
        r.headers = request.headers();
        r.body = request.body();
        received.append(r);

        ServerStep step { 404, "unscripted", "text/plain" };
        auto it = m_script.find(r.decodedPath);
        if (it != m_script.end() && !it->isEmpty())
            step = it->size() > 1 ? it->takeFirst() : it->first();
        if (step.hang) {
            m_hanging.push_back(std::make_shared<QHttpServerResponder>(std::move(responder)));
            return;
        }
        auto shared = std::make_shared<QHttpServerResponder>(std::move(responder));
        auto answer = [shared, step] {
            shared->writeStatusLine(QHttpServerResponder::StatusCode(step.status));
            shared->writeHeader("Content-Type", step.contentType);
            shared->writeHeader("Content-Length", QByteArray::number(step.body.size()));
            shared->writeBody(step.body);
        };
        if (step.delayMs > 0)
            QTimer::singleShot(step.delayMs, &m_server, answer); // dropped with the server
        else
            answer();
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    QMap<QString, QList<ServerStep>> m_script;
    std::vector<std::shared_ptr<QHttpServerResponder>> m_hanging;
};
