/*
 * A loopback HTTP server that plays a model endpoint for tests. Each connection's bytes are
 * buffered until the header block and its Content-Length body have come; the parsed request is
 * then recorded and paired with the next queued Answer, or a default chat answer. That answer is
 * sent after its delay, or by answerHeld() when held. A send runs only while its socket still
 * exists and is connected, and a hang-up before the send is logged with its elapsed time. clear()
 * drops queued answers, records and held sends between cases.
 */
#pragma once

// A stand-in for an OpenAI-compatible model server on a free loopback port: it records every
// request and answers each with the next queued answer (canned text, a delay, an error status,
// a malformed body, one held until the test lets it go), or a plain chat answer when none is
// queued. One request per connection.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

class FakeModelServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;

        // A body that is not a JSON object gives an empty object, so message() then returns an
        // empty string.
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        // The chat message of a role ("system" or "user").
        QString message(const QString &role) const
        {
            // The first message with the role wins; later ones of that role are ignored.
            for (const QJsonValue &m : json().value("messages").toArray())
                if (m.toObject().value("role").toString() == role)
                    return m.toObject().value("content").toString();
            return {};
        }
    };

    struct Answer
    {
        int status = 200;
        QByteArray body;
        int delayMs = 0; // kHeld: until answerHeld()
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    // Used as delayMs, it parks the send in m_held instead of timing it.
    static constexpr int kHeld = -1;

    static Answer chat(const QString &content, int totalTokens = 42)
    {
        // Usage splits the total so the parts always add up: 42 gives 21 and 21, 5 gives 2 prompt
        // and 3 completion tokens.
        const QJsonObject o { { "id", "chatcmpl-1" }, { "object", "chat.completion" },
            { "choices",
                QJsonArray { QJsonObject { { "index", 0 },
                    { "message", QJsonObject { { "role", "assistant" }, { "content", content } } },
                    { "finish_reason", "stop" } } } },
            { "usage",
                QJsonObject { { "prompt_tokens", totalTokens / 2 },
                    { "completion_tokens", totalTokens - totalTokens / 2 },
                    { "total_tokens", totalTokens } } } };
        return Answer { 200, QJsonDocument(o).toJson(QJsonDocument::Compact) };
    }
    static Answer transcript(const QString &text)
    {
        return Answer { 200, QJsonDocument(QJsonObject { { "text", text } }).toJson(QJsonDocument::Compact) };
    }
    static Answer status(int code, const QByteArray &body = R"({"error":{"message":"failed"}})")
    {
        return Answer { code, body };
    }

    FakeModelServer()
    {
        // Port 0 lets the system choose a free port; port() reads it back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port()); }

    void enqueue(const Answer &answer) { m_answers.append(answer); }
    // Sends the held answers now, to the askers still connected.
    void answerHeld()
    {
        // std::exchange empties m_held first, so each held send runs once and answers held later
        // wait for the next call.
        for (const std::function<void()> &send : std::exchange(m_held, {}))
            send();
    }
    const QList<Request> &requests() const { return m_requests; }
    // For each request whose asker closed the connection before the answer went out: how long
    // after the request that was, in milliseconds.
    const QList<qint64> &abandonedAfterMs() const { return m_abandoned; }
    void clear()
    {
        m_requests.clear();
        m_answers.clear();
        m_abandoned.clear();
        m_held.clear();
    }

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        // Shared with the readyRead handler so bytes from several reads accumulate.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // Until the blank line ending the headers has come, keep buffering.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request r;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            // Lines split on '\n' keep their '\r', which trimmed() removes; a repeated header name
            // keeps its last value.
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.insert(
                        lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing Content-Length counts as 0. With headers ending at 100 and length 30, the
            // handler waits for 134 bytes.
            const qsizetype length = r.headers.value("content-length").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            // Later bytes on this connection are ignored: one request per connection.
            disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
            m_requests.append(r);
            const Answer a = m_answers.isEmpty() ? chat("Improved prompt.") : m_answers.takeFirst();
            QPointer<QTcpSocket> guard(socket);
            // Marks the answer as sent, so the disconnect our own disconnectFromHost() causes is
            // not logged as abandoned.
            auto answered = std::make_shared<bool>(false);
            QElapsedTimer asked;
            asked.start();
            connect(socket, &QTcpSocket::disconnected, this, [this, answered, asked] {
                if (!*answered)
                    m_abandoned.append(asked.elapsed());
            });
            const std::function<void()> send = [guard, a, answered] {
                if (!guard || guard->state() != QAbstractSocket::ConnectedState)
                    return;
                *answered = true;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Status\r\n";
                out += "Content-Type: application/json\r\nConnection: close\r\n";
                for (const auto &h : a.headers)
                    out += h.first + ": " + h.second + "\r\n";
                // The answer's own headers follow the fixed ones, and Content-Length is taken from
                // the body size.
                out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n" + a.body;
                guard->write(out);
                guard->disconnectFromHost();
            };
            // Even a zero delay goes through the event loop, so the answer is never written inside
            // the readyRead handler.
            if (a.delayMs == kHeld)
                m_held.append(send);
            else
                QTimer::singleShot(a.delayMs, this, send);
        });
    }

    QTcpServer m_server;
    QList<Answer> m_answers;
    QList<Request> m_requests;
    QList<qint64> m_abandoned;
    QList<std::function<void()>> m_held;
};
