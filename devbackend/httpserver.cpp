#include "httpserver.h"

#include "platform/linux/socketowner.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devbackend {

namespace {

constexpr qint64 kReadChunk = 64 * 1024;
constexpr qsizetype kMaxLineBytes = 4096; // a chunk-size or trailer line
constexpr int kLingerMs = 2000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool hasToken(const QByteArray &headerValue, const QByteArray &token)
{
    for (const QByteArray &part : headerValue.split(','))
        if (part.trimmed().toLower() == token)
            return true;
    return false;
}

// The answer to a connection that is not served; the caller ends it.
void turnAway(QTcpSocket *socket, int status, const QString &why)
{
    const QByteArray body = QJsonDocument(QJsonObject { { "detail", why } }).toJson(QJsonDocument::Compact);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body);
    socket->flush();
}

// Who opened the other end of a loopback TCP connection, by the kernel's socket table.
socketowner::Owner loopbackPeer(const QTcpSocket &socket)
{
    bool v4 = false;
    const quint32 peer = socket.peerAddress().toIPv4Address(&v4);
    if (!v4)
        return {};
    const quint32 local = socket.localAddress().toIPv4Address(&v4);
    if (!v4)
        return {};
    return socketowner::peerOf(peer, socket.peerPort(), local, socket.localPort());
}

} // namespace

class HttpConnection : public QObject
{
public:
    HttpConnection(QTcpSocket *socket, HttpServer *server)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
        , m_admit(server->m_admit)
        , m_handle(server->m_handle)
    {
        m_socket->setParent(this);
        // Whatever is not read yet stays in the kernel: the peer waits instead of filling memory.
        m_socket->setReadBufferSize(kReadChunk);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            m_quiet.start();
            pump();
        });
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_state == State::Closing && m_socket->bytesToWrite() == 0)
                shutDownWriting();
        });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &HttpConnection::timedOut);
        m_quiet.start();
        m_deadline.start(m_server->m_limits.headerTimeoutMs);
    }

    ~HttpConnection() override { m_server->m_connections.removeOne(this); }

    // See clientWaiting().
    bool peerWaiting() const
    {
        const qintptr fd = m_socket->socketDescriptor();
        if (m_state != State::Waiting || m_socket->state() != QAbstractSocket::ConnectedState || fd < 0)
            return false;
        // The peer's close (or reset) is in the socket before Qt reads it.
        pollfd peer { int(fd), POLLRDHUP, 0 };
        int ready = 0;
        do
            ready = ::poll(&peer, 1, 0);
        while (ready < 0 && errno == EINTR);
        return ready == 0;
    }

    // May be dropped to make room: it is not working on an answer.
    bool evictable() const { return m_state != State::Waiting; }
    qint64 quietMs() const
    {
        return m_state == State::Closing ? std::numeric_limits<qint64>::max() : m_quiet.elapsed();
    }
    void drop()
    {
        m_server->m_connections.removeOne(this);
        m_state = State::Closing;
        m_socket->abort();
        deleteLater();
    }

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Waiting, Closing };

    void timedOut()
    {
        if (m_state == State::Closing || (m_state == State::Head && !m_headStarted)) {
            m_socket->abort(); // nothing asked, or the answer was never taken
            return;
        }
        if (m_state != State::Waiting)
            refuse(408,
                m_state == State::Head ? QStringLiteral("Request head took too long")
                                       : QStringLiteral("Request body took too long"));
    }

    // Pulls up to `max` bytes: the bytes left over from the head first, then the socket's.
    QByteArray take(qint64 max)
    {
        if (!m_pending.isEmpty()) {
            const QByteArray out = m_pending.left(max);
            m_pending.remove(0, out.size());
            return out;
        }
        return m_socket->read(max);
    }

    // One line (without CR LF) of a chunked body; false while it is incomplete.
    bool takeLine(QByteArray *line)
    {
        qsizetype end = m_pending.indexOf('\n');
        while (end < 0 && m_pending.size() < kMaxLineBytes && m_socket->bytesAvailable() > 0) {
            m_pending += m_socket->read(kMaxLineBytes - m_pending.size());
            end = m_pending.indexOf('\n');
        }
        if (end < 0) {
            if (m_pending.size() >= kMaxLineBytes)
                refuse(400, "Malformed chunked body");
            return false;
        }
        *line = m_pending.left(end);
        if (line->endsWith('\r'))
            line->chop(1);
        m_pending.remove(0, end + 1);
        return true;
    }

    void pump()
    {
        if (m_pumping)
            return;
        m_pumping = true;
        while (m_state != State::Waiting && m_state != State::Closing && step()) { }
        m_pumping = false;
        if (m_state == State::Closing) {
            m_pending.clear();
            m_socket->readAll(); // a refused body is drained, never kept
        }
    }

    // Moves the parser on by one piece; false when it needs more input.
    bool step()
    {
        switch (m_state) {
        case State::Head:
            return readHead();
        case State::Body:
        case State::ChunkData: {
            const QByteArray data = take(qMin<qint64>(m_remaining, kReadChunk));
            if (data.isEmpty())
                return false;
            m_remaining -= data.size();
            if (m_keepBody)
                m_call.body += data;
            if (m_remaining == 0) {
                if (m_state == State::Body)
                    bodyComplete();
                else
                    m_state = State::ChunkEnd;
            }
            return true;
        }
        case State::ChunkSize: {
            QByteArray line;
            if (!takeLine(&line))
                return false;
            bool ok = false;
            const QByteArray digits = line.split(';').first().trimmed();
            const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0) {
                refuse(400, "Malformed chunked body");
                return false;
            }
            if (size == 0) {
                m_state = State::Trailer;
                return true;
            }
            m_received += size;
            if (m_received > m_limit) {
                refuse(413, "Request body too large");
                return false;
            }
            m_remaining = size;
            m_state = State::ChunkData;
            return true;
        }
        case State::ChunkEnd: {
            QByteArray line;
            if (!takeLine(&line))
                return false;
            if (!line.isEmpty()) {
                refuse(400, "Malformed chunked body");
                return false;
            }
            m_state = State::ChunkSize;
            return true;
        }
        case State::Trailer: {
            QByteArray line;
            if (!takeLine(&line))
                return false;
            m_trailerBytes += line.size();
            if (m_trailerBytes > HttpServer::kMaxHeadBytes) {
                refuse(431, "Request header fields too large");
                return false;
            }
            if (line.isEmpty())
                bodyComplete();
            return true;
        }
        case State::Waiting:
        case State::Closing:
            return false;
        }
        return false;
    }

    bool readHead()
    {
        if (m_pending.size() < HttpServer::kMaxHeadBytes)
            m_pending += m_socket->read(HttpServer::kMaxHeadBytes - m_pending.size());
        if (!m_headStarted && !m_pending.isEmpty()) {
            m_headStarted = true; // the idle wait ends; the head's own time starts
            m_deadline.start(m_server->m_limits.headerTimeoutMs);
        }
        while (m_pending.startsWith("\r\n") || m_pending.startsWith('\n'))
            m_pending.remove(0, m_pending.startsWith('\n') ? 1 : 2);
        qsizetype end = m_pending.indexOf("\r\n\r\n");
        qsizetype skip = 4;
        const qsizetype bare = m_pending.indexOf("\n\n");
        if (bare >= 0 && (end < 0 || bare < end)) {
            end = bare;
            skip = 2;
        }
        if (end < 0) {
            if (m_pending.size() >= HttpServer::kMaxHeadBytes)
                refuse(431, "Request header fields too large");
            return false;
        }
        const QByteArray head = m_pending.left(end);
        m_pending.remove(0, end + skip);
        startRequest(head);
        return true;
    }

    void startRequest(const QByteArray &head)
    {
        m_call = Call();
        m_keepBody = true;
        m_received = 0;
        m_trailerBytes = 0;
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray &l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        QByteArray contentLength;
        bool chunked = false;
        qint64 length = 0;
        if (readRequestLine(lines.takeFirst()) && readHeaders(lines, &contentLength)
            && readFraming(contentLength, &chunked, &length))
            admitBody(chunked, length);
    }

    // The method and target into m_call; false when refused.
    bool readRequestLine(const QByteArray &line)
    {
        const QList<QByteArray> requestLine = line.split(' ');
        if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[1].startsWith('/')
            || (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
            refuse(400, "Malformed request line");
            return false;
        }
        m_call.method = requestLine[0];
        m_call.peer = m_socket->peerAddress().toString();
        m_call.client = this;
        const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(requestLine[1]));
        if (!url.isValid()) {
            refuse(400, "Malformed request target");
            return false;
        }
        m_call.path = url.path(QUrl::FullyDecoded);
        m_call.query = QUrlQuery(url);
        m_headOnly = m_call.method == "HEAD";
        m_http10 = requestLine[2] == "HTTP/1.0";
        return true;
    }

    // The header lines into m_call, and whether the connection ends after the answer; false when
    // refused.
    bool readHeaders(const QList<QByteArray> &lines, QByteArray *contentLength)
    {
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).toLower();
            if (colon <= 0 || name.contains(' ') || name.contains('\t')) {
                refuse(400, "Malformed header line");
                return false;
            }
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                if (!contentLength->isNull() && *contentLength != value) {
                    refuse(400, "Conflicting Content-Length headers");
                    return false;
                }
                *contentLength = value;
            }
            m_call.headers.insert(name, value);
        }
        const QByteArray connection = m_call.header("connection");
        m_closeAfter = m_http10 ? !hasToken(connection, "keep-alive") : hasToken(connection, "close");
        return true;
    }

    // How the body comes: chunked, or `length` bytes (0 without a Content-Length); false when
    // refused.
    bool readFraming(const QByteArray &contentLength, bool *chunked, qint64 *length)
    {
        const QByteArray coding = m_call.header("transfer-encoding").trimmed().toLower();
        *chunked = !coding.isEmpty();
        if (*chunked && (coding != "chunked" || !contentLength.isNull())) {
            refuse(coding != "chunked" ? 501 : 400, "Unsupported body framing");
            return false;
        }
        *length = 0;
        if (contentLength.isNull())
            return true;
        bool digitsOnly = !contentLength.isEmpty();
        for (const char c : contentLength)
            digitsOnly = digitsOnly && c >= '0' && c <= '9';
        if (!digitsOnly) {
            refuse(400, "Malformed Content-Length");
            return false;
        }
        bool ok = false;
        *length = contentLength.toLongLong(&ok);
        if (!ok)
            *length = std::numeric_limits<qint64>::max();
        return true;
    }

    // The server's word on the head: the body is read (within its limit), or skipped after an
    // early answer.
    void admitBody(bool chunked, qint64 length)
    {
        const Admission admission = m_admit(m_call);
        m_limit = admission.bodyLimit;
        if (length > m_limit) {
            refuse(413, "Request body too large");
            return;
        }
        const bool hasBody = chunked || length > 0;
        const bool expectsContinue = hasToken(m_call.header("expect"), "100-continue");
        if (admission.early) {
            // A client waiting for "100 Continue" may or may not send its body: start afresh.
            if (hasBody && expectsContinue)
                m_closeAfter = true;
            m_keepBody = false;
            write(*admission.early);
            if (m_closeAfter) {
                closeGracefully();
                return;
            }
        } else if (hasBody && expectsContinue) {
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        m_deadline.start(m_server->m_limits.bodyTimeoutMs);
        if (chunked) {
            m_state = State::ChunkSize;
        } else if (length > 0) {
            m_remaining = length;
            m_state = State::Body;
        } else {
            bodyComplete();
        }
    }

    void bodyComplete()
    {
        if (!m_keepBody) {
            awaitNextRequest(); // the early answer went out already
            return;
        }
        m_state = State::Waiting;
        m_deadline.stop(); // however long the answer takes
        const quint64 serial = ++m_serial;
        QPointer<HttpConnection> self(this);
        m_handle(std::exchange(m_call, Call()), [self, serial](const Reply &reply) {
            if (self && self->m_state == State::Waiting && self->m_serial == serial)
                self->answered(reply);
        });
    }

    void answered(const Reply &reply)
    {
        write(reply);
        if (m_closeAfter) {
            closeGracefully();
            return;
        }
        awaitNextRequest();
        // Requests that came in meanwhile wait in the buffers: no readyRead will announce them.
        QTimer::singleShot(0, this, &HttpConnection::pump);
    }

    void awaitNextRequest()
    {
        m_state = State::Head;
        m_headStarted = false;
        m_quiet.start();
        m_deadline.start(m_server->m_limits.idleTimeoutMs);
    }

    void write(const Reply &reply)
    {
        QByteArray out
            = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto &h : reply.headers)
            out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (m_closeAfter)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (!m_headOnly)
            out += reply.body;
        m_socket->write(out);
    }

    void closeGracefully()
    {
        m_state = State::Closing;
        m_deadline.start(kLingerMs); // a peer that never reads the answer is not waited for
        m_socket->disconnectFromHost();
    }

    // Answers and ends the connection while the peer may still be sending: the answer goes
    // out, the sending half closes, and what arrives is read and dropped until the peer leaves
    // (or kLingerMs passed), so that the peer sees the answer instead of a reset.
    void refuse(int status, const QString &message)
    {
        console(QStringLiteral("%1 %2 -> %3 (%4)")
                    .arg(QString::fromLatin1(m_call.method.isEmpty() ? QByteArray("?") : m_call.method),
                        m_call.path.isEmpty() ? QStringLiteral("?") : m_call.path)
                    .arg(status)
                    .arg(message));
        m_closeAfter = true;
        m_headOnly = false;
        write(Reply::detail(status, message));
        m_state = State::Closing;
        m_pending.clear();
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0)
            shutDownWriting();
        m_deadline.start(kLingerMs);
    }

    void shutDownWriting()
    {
        if (m_writingShut || m_socket->socketDescriptor() < 0)
            return;
        m_writingShut = true;
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }

    QTcpSocket *m_socket;
    HttpServer *m_server;
    const HttpServer::Admit &m_admit;
    const HttpServer::Handle &m_handle;
    QTimer m_deadline;
    QElapsedTimer m_quiet; // since the peer last sent anything or got an answer
    bool m_headStarted = false;
    State m_state = State::Head;
    QByteArray m_pending; // read from the socket, not parsed yet
    Call m_call;
    qint64 m_limit = 0;
    qint64 m_remaining = 0;
    qint64 m_received = 0; // chunked: body bytes announced so far
    qint64 m_trailerBytes = 0;
    quint64 m_serial = 0;
    bool m_keepBody = true;
    bool m_closeAfter = false;
    bool m_headOnly = false;
    bool m_http10 = false; // the request's version: the connection ends unless kept alive
    bool m_pumping = false;
    bool m_writingShut = false;
};

bool clientWaiting(const QObject *client)
{
    const auto *connection = dynamic_cast<const HttpConnection *>(client);
    return connection && connection->peerWaiting();
}

int defaultMaxConnections()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    const qint64 descriptors = qint64(limit.rlim_cur);
    return int(std::clamp<qint64>(descriptors - std::max<qint64>(16, descriptors / 4), 8, 1024));
}

HttpServer::HttpServer(Admit admit, Handle handle, QObject *parent)
    : QObject(parent)
    , m_admit(std::move(admit))
    , m_handle(std::move(handle))
{
    m_limits.maxConnections = defaultMaxConnections();
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
    // Out of descriptors all the same (the provider's requests, the data file): Qt stops
    // accepting for good, so make room and start again.
    connect(&m_server, &QTcpServer::acceptError, this, [this] {
        evictOne();
        QTimer::singleShot(100, this, [this] { m_server.resumeAccepting(); });
    });
}

HttpServer::~HttpServer()
{
    // Before the list they take themselves out of is gone, dropped ones awaiting deletion included.
    m_connections.clear();
    const QObjectList connections = children();
    qDeleteAll(connections);
}

void HttpServer::setLimits(const HttpLimits &limits)
{
    m_limits = limits;
    if (m_limits.maxConnections <= 0)
        m_limits.maxConnections = defaultMaxConnections();
}

bool HttpServer::evictOne()
{
    HttpConnection *quietest = nullptr;
    for (HttpConnection *c : std::as_const(m_connections))
        if (c->evictable() && (!quietest || c->quietMs() > quietest->quietMs()))
            quietest = c;
    if (!quietest)
        return false;
    quietest->drop();
    return true;
}

void HttpServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Loopback is open to every user of the computer: only ours is served (another's
        // requests would read and write this user's account).
        // A peer the kernel cannot name (it closed already: time-wait) is refused too, root
        // or not: the uid it reports for one is 0.
        if (const socketowner::Owner peer = loopbackPeer(*socket); !peer.isUser(::getuid())) {
            console(peer.kind == socketowner::Owner::Kind::User
                    ? QStringLiteral("refused a connection from another user (uid %1)").arg(peer.uid)
                    : QStringLiteral("refused a connection: its user could not be told"));
            turnAway(socket, 403, "This service belongs to another user");
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        if (m_connections.size() >= m_limits.maxConnections && !evictOne()) {
            // Every connection is waiting for its answer: this one is told to come back.
            turnAway(socket, 503, "Too many connections; try again shortly");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.append(new HttpConnection(socket, this));
    }
}

quint16 HttpServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server.listen(address, port) ? m_server.serverPort() : 0;
}

} // namespace devbackend
