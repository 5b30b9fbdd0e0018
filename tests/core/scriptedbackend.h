/*
 * The constructor listens on a free loopback port and hooks each new connection so its data goes
 * to onData. onData keeps bytes per socket in m_buffers until the headers and the Content-Length
 * body are complete, records the request, and picks its reply from m_script. The reply is then
 * either written at once or parked in m_held until release(). Every reply closes its connection,
 * so each connection carries one request and one reply.
 */
#pragma once

// A scripted HTTP/1.1 server on an ephemeral loopback port: each "METHOD /path" (query left
// off) answers from its queue of replies, in order (the last one repeats); anything unscripted
// is a 404. A reply can be held back until release(), to keep a request in flight.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

struct ScriptedReply
{
    int status = 200;
    QByteArray body;
    bool held = false;
};

struct BackendRequest
{
    QByteArray method;
    QString target; // path and query, as sent
    QByteArray authorization;
    QByteArray body;
};

class ScriptedBackend
{
public:
    ScriptedBackend()
    {
        // Port 0 lets the system choose; baseUrl reads the chosen port back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                // The socket is the context object, so these handlers go away when the socket is
                // deleted.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onData(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    // Dropping the buffer here stops a half-read request from lingering under a
                    // reused pointer value.
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    void script(const QByteArray &method, const QString &path, QList<ScriptedReply> replies)
    {
        // The key is "METHOD /path"; a second call for the same key replaces the earlier queue.
        m_script.insert(method + ' ' + path.toUtf8(), std::move(replies));
    }
    void answer(const QByteArray &method, const QString &path, int status, const QByteArray &body)
    {
        script(method, path, { ScriptedReply { status, body } });
    }

    // Every complete request in arrival order, scripted or not, including those whose reply is
    // held.
    QList<BackendRequest> requests;
    int heldCount() const { return int(m_held.size()); }

    // Sends every held reply, oldest first.
    void release()
    {
        // Takes the list out first, so m_held is already empty while the replies are written.
        const auto held = std::exchange(m_held, {});
        for (const auto &[socket, reply] : held) {
            // The QPointer is null when the client's socket was deleted after a disconnect; that
            // reply is dropped.
            if (socket)
                write(socket, reply);
        }
    }

private:
    void onData(QTcpSocket *socket)
    {
        // Reads can arrive in pieces, so bytes accumulate per socket until a whole request is
        // there.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        // Splitting on '\n' leaves a '\r' at each line's end; the trimmed() calls below remove it.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        qsizetype length = 0;
        BackendRequest request;
        // For "GET /a?x=1 HTTP/1.1" this gives method "GET" and target "/a?x=1"; a missing part
        // becomes empty.
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.target = QString::fromUtf8(first.value(1));
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "authorization")
                request.authorization = value;
        }
        // The body starts 4 bytes after headerEnd, past "\r\n\r\n": with headerEnd 50 and length
        // 10, 64 bytes are needed.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        m_buffers.remove(socket);
        requests.append(request);

        // The query is cut off for the lookup, so "/a?x=1" and "/a" share one script.
        const QByteArray key = request.method + ' ' + request.target.section('?', 0, 0).toUtf8();
        ScriptedReply reply { 404, R"({"detail":"Not Found"})" };
        auto it = m_script.find(key);
        if (it != m_script.end() && !it->isEmpty())
            reply = it->size() > 1 ? it->takeFirst() : it->first();
        if (reply.held)
            m_held.append({ QPointer<QTcpSocket>(socket), reply });
        else
            write(socket, reply);
    }

    static void write(QTcpSocket *socket, const ScriptedReply &reply)
    {
        // The reason phrase is a fixed placeholder; only the status code counts.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        out += "Content-Type: application/json\r\nConnection: close\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        socket->write(out);
        // disconnectFromHost waits until pending data is written, so the reply goes out before the
        // socket closes.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QByteArray, QList<ScriptedReply>> m_script;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<std::pair<QPointer<QTcpSocket>, ScriptedReply>> m_held;
};
