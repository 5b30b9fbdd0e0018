#pragma once

#include "http.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace devbackend {

// How a request is taken once its head is read, before a byte of its body is.
struct Admission
{
    qint64 bodyLimit = 0; // a longer body is refused with 413, unread
    std::optional<Reply> early; // answered from the head alone; the body is skipped, not kept
};

// How long a connection may take, and how many may be open at once.
struct HttpLimits
{
    int headerTimeoutMs = 10000; // from a request's first byte (or the connection) to its whole head
    int idleTimeoutMs = 60000; // between an answer and the next request's first byte
    int bodyTimeoutMs = 60000; // from the head to the end of the body
    int maxConnections = 0; // 0: from the process's descriptor limit
};

// What the descriptor limit leaves for connections: a quarter (at least 16) stays free for
// files and the model provider's requests.
int defaultMaxConnections();

class HttpConnection;

// Whether the client of a request (its Call::client) is still there for the answer: the
// connection is open and waits for it, and its socket has seen no close from the peer. The
// socket itself is asked, at this moment: the event loop learns of a close only later.
bool clientWaiting(const QObject *client);

// A small HTTP/1.1 server: persistent connections answered one request at a time, bodies by
// Content-Length or chunked, "Expect: 100-continue" and "Connection: close". A connection never
// buffers more than one head, one admitted body and one socket read. Slow heads and bodies and
// idle connections are timed out; at the connection cap the connection quiet the longest (one
// not waiting for its answer) gives way to the newcomer.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Admit = std::function<Admission(const Call &head)>;
    using Handle = std::function<void(Call call, Respond respond)>;

    HttpServer(Admit admit, Handle handle, QObject *parent = nullptr);
    ~HttpServer() override;

    quint16 listen(const QHostAddress &address, quint16 port); // the bound port, 0 on failure
    void setLimits(const HttpLimits &limits);
    const HttpLimits &limits() const { return m_limits; }

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

private:
    friend class HttpConnection;
    void accept();
    bool evictOne();

    QTcpServer m_server;
    Admit m_admit;
    Handle m_handle;
    HttpLimits m_limits;
    QList<HttpConnection *> m_connections;
};

} // namespace devbackend
