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

// Writes the answer to a request; calls after the first, or after the peer left, do nothing.
using Respond = std::function<void(const Reply &)>;

// A small HTTP/1.1 server: persistent connections answered one request at a time, bodies by
// Content-Length or chunked, "Expect: 100-continue" and "Connection: close". A connection never
// buffers more than one head, one admitted body and one socket read.
class HttpServer : public QObject
{
    Q_OBJECT
public:
    using Admit = std::function<Admission(const Call &head)>;
    using Handle = std::function<void(Call call, Respond respond)>;

    HttpServer(Admit admit, Handle handle, QObject *parent = nullptr);

    quint16 listen(const QHostAddress &address, quint16 port); // the bound port, 0 on failure

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

private:
    QTcpServer m_server;
    Admit m_admit;
    Handle m_handle;
};

} // namespace devbackend
