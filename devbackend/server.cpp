#include "server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace devbackend {

namespace {

QByteArray methodText(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

void writeReply(QHttpServerResponder &responder, const Reply &reply)
{
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    if (!reply.contentType.isEmpty())
        responder.writeHeader("Content-Type", reply.contentType);
    for (const auto &h : reply.headers)
        responder.writeHeader(h.first, h.second);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

} // namespace

DevServer::DevServer(const Options &options, QObject *parent)
    : QObject(parent), m_options(options)
{
    m_store.setDataPath(options.dataPath);
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        dispatch(request, std::move(responder));
    });
}

quint16 DevServer::listen()
{
    m_port = m_server.listen(QHostAddress::LocalHost, m_options.port);
    return m_port;
}

QString DevServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

namespace {
QRegularExpression routeRegex(const QString &pattern)
{
    QString rx = QRegularExpression::escape(pattern);
    rx.replace(QRegularExpression(R"(\\\{[a-z_]+\\\})"), "([^/]+)");
    return QRegularExpression('^' + rx + '$');
}
} // namespace

void DevServer::addRoute(const QByteArray &method, const QString &pattern, Handler handler)
{
    m_routes.append(Route { method, pattern, routeRegex(pattern), std::move(handler) });
}

void DevServer::addTestRoute(const QByteArray &method, const QString &pattern, Handler handler)
{
    m_testRoutes.append(Route { method, pattern, routeRegex(pattern), std::move(handler) });
}

const DevServer::Route *DevServer::findRoute(const Call &call, bool *pathKnown, QStringList *args) const
{
    return findRouteIn(m_routes, call, pathKnown, args);
}

const DevServer::Route *DevServer::findRouteIn(
    const QList<Route> &routes, const Call &call, bool *pathKnown, QStringList *args)
{
    *pathKnown = false;
    for (const Route &r : routes) {
        const QRegularExpressionMatch m = r.regex.match(call.path);
        if (!m.hasMatch())
            continue;
        *pathKnown = true;
        if (r.method != call.method)
            continue;
        args->clear();
        for (int i = 1; i <= m.lastCapturedIndex(); ++i)
            args->append(m.captured(i));
        return &r;
    }
    return nullptr;
}

Reply DevServer::route(Call &call, const Route **matched)
{
    bool pathKnown = false;
    const Route *r = findRoute(call, &pathKnown, &call.args);
    if (matched)
        *matched = r;
    if (!r)
        return pathKnown ? Reply::detail(405, "Method Not Allowed") : Reply::detail(404, "Not Found");
    return r->handler(call);
}

void DevServer::dispatch(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    Call call;
    call.method = methodText(request.method());
    call.path = request.url().path(QUrl::FullyDecoded);
    call.query = request.query();
    for (const auto &h : request.headers())
        call.headers.insert(h.first.toLower(), h.second);
    call.body = request.body();

    if (call.path.startsWith("/__test/")) {
        const Reply reply = m_options.testApi ? testApi(call) : Reply::detail(404, "Not Found");
        writeReply(responder, reply);
        return;
    }

    m_log.append(LoggedRequest{call.method, call.path, call.query});

    // A scripted answer replaces (or delays) the route's own.
    bool pathKnown = false;
    QStringList args;
    const Route *matchedRoute = findRoute(call, &pathKnown, &args);
    std::optional<Script> script;
    for (int i = 0; i < m_scripts.size(); ++i) {
        Script &s = m_scripts[i];
        if (s.method != call.method)
            continue;
        if (s.path != call.path && !(matchedRoute && s.path == matchedRoute->pattern))
            continue;
        bool queryMatches = true;
        for (auto it = s.query.cbegin(); it != s.query.cend(); ++it)
            queryMatches = queryMatches && call.queryValue(it.key()) == it.value();
        if (!queryMatches)
            continue;
        script = s;
        if (s.remaining > 0 && --s.remaining == 0)
            m_scripts.removeAt(i);
        break;
    }

    auto finish = [this](Call c, std::optional<Script> s) -> Reply {
        Reply reply;
        if (s && s->status != 0) {
            reply.status = s->status;
            reply.body = s->body;
            reply.contentType = s->contentType;
            reply.headers = s->headers;
        } else {
            reply = route(c, nullptr);
        }
        console(QStringLiteral("%1 %2 -> %3%4")
                    .arg(QString::fromLatin1(c.method), c.path)
                    .arg(reply.status)
                    .arg(s ? QStringLiteral(" (scripted)") : QString()));
        return reply;
    };

    if (!script || script->delayMs <= 0) {
        writeReply(responder, finish(call, script));
        return;
    }
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    QPointer<QTcpSocket> socket = held->socket();
    QTimer::singleShot(script->delayMs, this, [held, socket, call, script, finish]() {
        const Reply reply = finish(call, script);
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            writeReply(*held, reply);
    });
}

Reply DevServer::testApi(const Call &call)
{
    if (call.method == "POST" && call.path == "/__test/script") {
        BodyReader body(call.body);
        const auto method = body.string("method", Need::Required, 1);
        const auto path = body.string("path", Need::Required, 1);
        if (!body.errors().isEmpty())
            return body.errors().reply();
        const QJsonObject o = body.object();
        Script s;
        s.id = m_nextScriptId++;
        s.method = method->toUpper().toLatin1();
        s.path = *path;
        const QJsonObject q = o.value("query").toObject();
        for (auto it = q.begin(); it != q.end(); ++it)
            s.query.insert(it.key(), it.value().toString());
        s.status = o.value("status").toInt(0);
        s.delayMs = o.value("delay_ms").toInt(0);
        s.remaining = o.value("times").toInt(1);
        if (s.remaining == 0)
            s.remaining = -1;
        const QJsonValue b = o.value("body");
        if (b.isString()) {
            s.body = b.toString().toUtf8();
            s.contentType = o.value("content_type").toString("text/plain").toUtf8();
        } else if (b.isObject() || b.isArray()) {
            s.body = b.isObject() ? QJsonDocument(b.toObject()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(b.toArray()).toJson(QJsonDocument::Compact);
            s.contentType = o.value("content_type").toString("application/json").toUtf8();
        }
        const QJsonObject h = o.value("headers").toObject();
        for (auto it = h.begin(); it != h.end(); ++it)
            s.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
        m_scripts.append(s);
        return Reply::json(201, QJsonObject{{"id", s.id}});
    }
    if (call.method == "GET" && call.path == "/__test/last-code") {
        const QString email = call.queryValue("email").trimmed().toLower();
        const EmailCode *latest = nullptr;
        for (const EmailCode &c : std::as_const(m_store.emailCodes))
            if (c.email == email && (!latest || c.sentAt >= latest->sentAt))
                latest = &c;
        if (!latest)
            return Reply::detail(404, "No code was sent to this address");
        return Reply::json(200, QJsonObject{{"email", latest->email},
                                            {"type", latest->kind},
                                            {"code", latest->code},
                                            {"token_hash", latest->tokenHash}});
    }
    if (call.method == "GET" && call.path == "/__test/requests") {
        const QByteArray method = call.queryValue("method").toUpper().toLatin1();
        const QString path = call.queryValue("path");
        QUrlQuery filters = call.query;
        filters.removeAllQueryItems("method");
        filters.removeAllQueryItems("path");
        if (method.isEmpty() && path.isEmpty()) {
            QJsonObject counts;
            for (const LoggedRequest &r : std::as_const(m_log)) {
                const QString key = QString::fromLatin1(r.method) + ' ' + r.path;
                counts.insert(key, counts.value(key).toInt() + 1);
            }
            return Reply::json(200, QJsonObject{{"counts", counts}});
        }
        int count = 0;
        for (const LoggedRequest &r : std::as_const(m_log)) {
            if ((!method.isEmpty() && r.method != method) || (!path.isEmpty() && r.path != path))
                continue;
            bool all = true;
            for (const auto &item : filters.queryItems(QUrl::FullyDecoded))
                all = all && r.query.queryItemValue(item.first, QUrl::FullyDecoded) == item.second;
            count += all ? 1 : 0;
        }
        return Reply::json(200, QJsonObject{{"count", count}});
    }
    if (call.method == "POST" && call.path == "/__test/reset") {
        m_scripts.clear();
        m_log.clear();
        m_store.clearAll();
        changed();
        return Reply::noContent();
    }
    bool pathKnown = false;
    Call routed = call;
    if (const Route *r = findRouteIn(m_testRoutes, routed, &pathKnown, &routed.args))
        return r->handler(routed);
    return Reply::detail(404, "Not Found");
}

} // namespace devbackend
