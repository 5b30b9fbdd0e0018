#pragma once

// Requests to the development backend that its own client does not make: the sign-in's PKCE
// pair, the bodies of a generation and an upload, and plain HTTP over one connection.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>

inline QString challengeFor(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

inline const QString kVerifier = QStringLiteral("verifier-0123456789-0123456789-0123456789-0123456789");

inline QJsonObject generateBody(const QString &text)
{
    return { { "text", text }, { "auto_detect", true }, { "stream", false }, { "skip_instructions", false } };
}

inline QByteArray multipart(const QByteArray &boundary, const QByteArray &field, const QByteArray &data)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field
        + "\"; filename=\"rec.m4a\"\r\nContent-Type: audio/m4a\r\n\r\n" + data + "\r\n--" + boundary
        + "--\r\n";
}

struct RawAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Plain HTTP over one connection, to send what a client library would not (a head without its
// body, pipelined requests) and to see how the connection ends.
class RawConnection
{
public:
    explicit RawConnection(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

    bool connected() { return m_socket.waitForConnected(5000); }
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next `count` final answers (100 Continue skipped); fewer on time-out or close.
    QList<RawAnswer> read(int count, int timeoutMs = 10000)
    {
        QList<RawAnswer> out;
        QDeadlineTimer deadline(timeoutMs);
        while (out.size() < count) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                RawAnswer a;
                a.head = m_buffer.left(end);
                a.status = a.head.mid(9, 3).toInt();
                qint64 length = 0;
                for (const QByteArray &line : a.head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (a.status == 100) {
                    m_buffer.remove(0, end + 4);
                    continue;
                }
                if (m_buffer.size() >= end + 4 + length) {
                    a.body = m_buffer.mid(end + 4, length);
                    m_buffer.remove(0, end + 4 + length);
                    out.append(a);
                    continue;
                }
            }
            if (deadline.hasExpired() || !waitForData(deadline))
                break;
        }
        return out;
    }

    // True when the server closes the connection within the time.
    bool closedByServer(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            waitForData(deadline);
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    bool waitForData(const QDeadlineTimer &deadline)
    {
        if (m_socket.bytesAvailable() == 0
            && !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

inline QByteArray requestHead(
    const QByteArray &method, const QByteArray &target, const QList<QByteArray> &headers)
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray &h : headers)
        out += h + "\r\n";
    return out + "\r\n";
}
