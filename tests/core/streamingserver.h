#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

// A server on a loopback port that answers every request with `status` and a body of `size`
// bytes, made as it is sent: it writes only while the client reads, and counts what went out.
class StreamingServer : public QObject
{
public:
    int status = 200;
    qint64 size = 0;
    bool declareLength = true; // else the body ends with the connection
    qint64 sent = 0;
    // A body this large outlasts the sockets' buffers on both sides (the kernel grows a
    // receiver's to tens of MB): all of it goes out only to a client that reads it.
    static constexpr qint64 BeyondSocketBuffers = qint64(256) * 1024 * 1024;
    bool clientLeft = false; // the connection ended, `sentWhenLeft` bytes sent by then
    qint64 sentWhenLeft = -1;

    StreamingServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            if (head->endsWith("\r\n\r\n"))
                return;
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n"))
                return;
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n"
                + "Content-Type: application/json\r\nConnection: close\r\n";
            if (declareLength)
                answer += "Content-Length: " + QByteArray::number(size) + "\r\n";
            socket->write(answer + "\r\n");
            *head = "\r\n\r\n";
            more(socket);
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, [this] {
            clientLeft = true;
            sentWhenLeft = sent;
        });
    }
    // Keeps a little in flight, so what was sent is close to what the client took.
    void more(QTcpSocket *socket)
    {
        static const QByteArray chunk(64 * 1024, 'x');
        while (socket->bytesToWrite() < 2 * chunk.size() && sent < size) {
            const qint64 n = qMin<qint64>(chunk.size(), size - sent);
            socket->write(chunk.constData(), n);
            sent += n;
        }
        if (sent >= size && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
};
