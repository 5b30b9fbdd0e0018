#pragma once

// The one scripted HTTP server of the tests: a real HTTP server on an ephemeral loopback port
// that records every request it receives. Each path, decoded or as sent (or "METHOD path"),
// answers its scripted steps in order and repeats the last; anything unscripted goes to the
// fallback, if one is set, else answers 404. A step can be delayed, held until release(), or
// never answered.

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMap>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <functional>
#include <memory>

struct ServerStep
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0; // answer after this long
    bool hang = false; // never answer
    bool held = false; // answer on release()
};

struct ReceivedRequest
{
    QByteArray method;
    QString encodedPath; // as sent on the wire, without the query
    QString decodedPath;
    QString encodedQuery; // as sent, empty when none
    QString target; // path and query, as sent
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
    QByteArray authorization() const { return header("Authorization"); }
};

class ScriptedServer
{
public:
    // Answers what no script covers (a stateful stand-in builds on this).
    using Fallback = std::function<ServerStep(const ReceivedRequest &)>;

    ScriptedServer()
    {
        m_server.setMissingHandler(
            [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                handle(request, std::move(responder));
            });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_port; }
    bool listening() const { return m_port != 0; }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    // Steps for a decoded path, whatever the method.
    void script(const QString &decodedPath, QList<ServerStep> steps)
    {
        m_script[decodedPath] = std::move(steps);
    }
    // Steps for one method on a decoded path; they come before the path's own.
    void script(const QByteArray &method, const QString &decodedPath, QList<ServerStep> steps)
    {
        m_script[QString::fromLatin1(method) + ' ' + decodedPath] = std::move(steps);
    }
    void answer(const QByteArray &method, const QString &decodedPath, int status, const QByteArray &body)
    {
        script(method, decodedPath, { ServerStep { status, body } });
    }
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }
    void reset()
    {
        m_script.clear();
        received.clear();
    }

    QList<ReceivedRequest> received;

    int heldCount() const { return int(m_held.size()); }
    // Requests held or never answered whose client still keeps its connection open.
    int openWaiting() const
    {
        const auto open = [](const Pending &p) {
            return p.socket && p.socket->state() == QAbstractSocket::ConnectedState;
        };
        int n = int(std::count_if(m_hanging.begin(), m_hanging.end(), open));
        for (const auto &[answer, step] : m_held)
            n += open(answer);
        return n;
    }
    // Sends every held answer, oldest first.
    void release()
    {
        const auto held = std::exchange(m_held, {});
        for (const auto &[answer, step] : held)
            write(answer, step);
    }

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

    // A responder kept past the request, with a guard on its socket: the client may be gone.
    struct Pending
    {
        std::shared_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
    };

    static void write(const Pending &answer, const ServerStep &step)
    {
        if (!answer.socket || answer.socket->state() != QAbstractSocket::ConnectedState)
            return;
        QHttpServerResponder &responder = *answer.responder;
        responder.writeStatusLine(QHttpServerResponder::StatusCode(step.status));
        responder.writeHeader("Content-Type", step.contentType);
        responder.writeHeader("Content-Length", QByteArray::number(step.body.size()));
        responder.writeBody(step.body);
    }

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
    {
        ReceivedRequest r;
        r.method = methodText(request.method());
        r.encodedPath = request.url().path(QUrl::FullyEncoded);
        r.decodedPath = request.url().path(QUrl::FullyDecoded);
        r.encodedQuery = request.url().query(QUrl::FullyEncoded);
        r.target = r.encodedPath + (request.url().hasQuery() ? '?' + r.encodedQuery : QString());
        r.query = QUrlQuery(request.url().query(QUrl::FullyEncoded));
        r.headers = request.headers();
        r.body = request.body();
        received.append(r);

        ServerStep step { 404, "unscripted", "text/plain" };
        const QString method = QString::fromLatin1(r.method) + ' ';
        auto it = m_script.end();
        for (const QString &key :
            { method + r.decodedPath, method + r.encodedPath, r.decodedPath, r.encodedPath }) {
            it = m_script.find(key);
            if (it != m_script.end() && !it->isEmpty())
                break;
        }
        if (it != m_script.end() && !it->isEmpty())
            step = it->size() > 1 ? it->takeFirst() : it->first();
        else if (m_fallback)
            step = m_fallback(r);

        auto shared = std::make_shared<QHttpServerResponder>(std::move(responder));
        const Pending answer { shared, shared->socket() };
        if (step.hang) {
            m_hanging.push_back(answer);
            return;
        }
        if (step.held) {
            m_held.push_back({ answer, step });
            return;
        }
        if (step.delayMs > 0)
            QTimer::singleShot(
                step.delayMs, &m_server, [answer, step] { write(answer, step); }); // dropped with the server
        else
            write(answer, step);
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    QMap<QString, QList<ServerStep>> m_script;
    Fallback m_fallback;
    std::vector<Pending> m_hanging;
    std::vector<std::pair<Pending, ServerStep>> m_held;
};
