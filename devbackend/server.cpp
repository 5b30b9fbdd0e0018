/*
 * Joins the HTTP server to routes, a store persisted to the data file and a test control API. Each
 * request first passes admit, once its head is read, which sets the body limit and may answer
 * early from the route's head check. It then passes dispatch: test paths go to testApi; others are
 * logged, checked against scripted answers and routed. changed() marks the store unsaved, and a
 * single-shot timer batches changes into one background write of a snapshot. flush() waits for a
 * running write and saves what is left synchronously. Routes and scripts are matched in the order
 * they were added, and the first match wins.
 */
#include "server.h"

#include <QJsonDocument>
#include <QTimer>

#include <unistd.h>

namespace devbackend {

DevServer::DevServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_signer(m_store.signingSecret)
    , m_server([this](const Call &head) { return admit(head); },
          [this](Call call, Respond respond) { dispatch(std::move(call), std::move(respond)); })
{
    m_store.setDataPath(options.dataPath);
    m_server.setLimits(options.http);
    // A provider exists only when a model URL was given; otherwise m_model stays null.
    if (!options.model.baseUrl.isEmpty())
        m_model = std::make_unique<ModelProvider>(options.model);
    // Changes made within kSaveDelayMs of the first one share a single write.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &DevServer::writeInBackground);
}

DevServer::~DevServer()
{
    // Pending changes are written before the store goes away.
    flush();
}

void DevServer::changed()
{
    // Rewriting the whole file for every request took seconds once it had grown.
    if (m_options.dataPath.isEmpty() || m_unsaved)
        return;
    m_unsaved = true;
    m_saveTimer.start();
}

// A large file takes seconds to write: the requests meanwhile are answered from memory.
void DevServer::writeInBackground()
{
    if (!m_unsaved)
        return;
    // m_unsaved stays true, so changes made during the running write go out in the next round.
    if (m_writer) {
        m_saveTimer.start(); // one write at a time; this one follows
        return;
    }
    // Cleared before the snapshot is taken, so any change from here on schedules a new write.
    // m_saves is what /__test/stats reports.
    m_unsaved = false;
    ++m_saves;
    QThread *writer = QThread::create(
        [snapshot = m_store.snapshot(), path = m_options.dataPath] { Store::write(snapshot, path); });
    writer->setParent(this);
    // Delivered to the thread object itself: gone with it if flush() deleted it first.
    connect(writer, &QThread::finished, writer, [this, writer] {
        // The comparison is needed because flush() may have cleared m_writer already.
        if (m_writer == writer)
            m_writer = nullptr;
        writer->deleteLater();
    });
    m_writer = writer;
    writer->start();
}

void DevServer::flush()
{
    // Waits for the running write so that two writes never race on the file, then deletes the
    // thread directly; its finished handler dies with it.
    if (m_writer) {
        m_writer->wait();
        delete m_writer;
        m_writer = nullptr;
    }
    m_saveTimer.stop();
    if (!m_unsaved)
        return;
    m_unsaved = false;
    ++m_saves;
    // Synchronous, and it writes the current store, including changes made after the last
    // snapshot.
    m_store.save();
}

quint16 DevServer::listen(quint16 port)
{
    m_port = m_server.listen(QHostAddress::LocalHost, port);
    return m_port;
}

QString DevServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

namespace {
QRegularExpression routeRegex(const QString &pattern)
{
    // Escapes the pattern, then turns each escaped {name} into one path segment.
    // "/api/v1/skills/{id}" matches "/api/v1/skills/42" and captures "42", but not
    // "/api/v1/skills/4/2". Names may use only lowercase letters and underscores; any other brace
    // text stays literal.
    QString rx = QRegularExpression::escape(pattern);
    rx.replace(QRegularExpression(R"(\\\{[a-z_]+\\\})"), "([^/]+)");
    return QRegularExpression('^' + rx + '$');
}
} // namespace

void DevServer::addRoute(
    const QByteArray &method, const QString &pattern, Handler handler, RouteOptions options)
{
    // Order matters: findRouteIn returns the first route that matches.
    m_routes.append(Route { method, pattern, routeRegex(pattern), std::move(handler), std::move(options) });
}

void DevServer::addAsyncRoute(
    const QByteArray &method, const QString &pattern, AsyncHandler handler, RouteOptions options)
{
    // handler stays empty; route() calls async whenever it is set.
    m_routes.append(
        Route { method, pattern, routeRegex(pattern), {}, std::move(options), std::move(handler) });
}

void DevServer::addTestRoute(const QByteArray &method, const QString &pattern, Handler handler)
{
    // Reached only through testApi, after its built-in test paths.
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
        // args is touched only on a match; captures follow the placeholders from left to right.
        args->clear();
        for (int i = 1; i <= m.lastCapturedIndex(); ++i)
            args->append(m.captured(i));
        return &r;
    }
    return nullptr;
}

void DevServer::route(Call &call, const Respond &respond)
{
    bool pathKnown = false;
    // The captures go into call.args for the handler.
    const Route *r = findRoute(call, &pathKnown, &call.args);
    if (!r)
        respond(pathKnown ? Reply::detail(405, "Method Not Allowed") : Reply::detail(404, "Not Found"));
    else if (r->async)
        r->async(call, respond);
    else
        respond(r->handler(call));
}

int DevServer::findScript(const Call &call, const Route *matchedRoute) const
{
    for (int i = 0; i < m_scripts.size(); ++i) {
        const Script &s = m_scripts[i];
        if (s.method != call.method)
            continue;
        // A script whose path is a route pattern, such as "/api/v1/skills/{id}", covers every id.
        if (s.path != call.path && !(matchedRoute && s.path == matchedRoute->pattern))
            continue;
        bool queryMatches = true;
        // Every query key of the script must equal the call's value; a script without a query
        // matches any query.
        for (auto it = s.query.cbegin(); it != s.query.cend(); ++it)
            queryMatches = queryMatches && call.queryValue(it.key()) == it.value();
        if (queryMatches)
            return i;
    }
    return -1;
}

void DevServer::logRequest(const Call &call)
{
    // The log is read only through the test API, so without --test-api nothing is kept.
    if (!m_options.testApi)
        return; // nobody can ask for the counts
    LoggedRequest logged { call.method, call.path, call.query };
    // An estimated size: a fixed overhead, the method, the path at two bytes per character and the
    // encoded query. The oldest entries are dropped until the total fits kRequestLogBytes.
    logged.bytes = kLoggedRequestOverhead + logged.method.size() + logged.path.size() * 2
        + logged.query.query(QUrl::FullyEncoded).size();
    m_log.append(logged);
    m_logBytes += logged.bytes;
    // The isEmpty guard lets even the entry just added be dropped when it alone exceeds the limit.
    while (m_logBytes > kRequestLogBytes && !m_log.isEmpty())
        m_logBytes -= m_log.takeFirst().bytes;
}

Admission DevServer::admit(const Call &head)
{
    Admission admission;
    // Test paths and unknown paths keep kJsonBodyLimit; unknown paths get their 404 or 405 in
    // dispatch.
    admission.bodyLimit = kJsonBodyLimit;
    if (head.path.startsWith("/__test/"))
        return admission;
    bool pathKnown = false;
    QStringList args;
    const Route *r = findRoute(head, &pathKnown, &args);
    if (!r)
        return admission;
    admission.bodyLimit = r->options.bodyLimit;
    // A scripted answer stands in for the route, checks included.
    if (!r->options.headCheck || findScript(head, r) >= 0)
        return admission;
    // An early answer never reaches dispatch, so it is logged and printed here; the body is
    // skipped.
    admission.early = r->options.headCheck(head);
    if (admission.early) {
        logRequest(head);
        console(QStringLiteral("%1 %2 -> %3 (before the body)")
                    .arg(QString::fromLatin1(head.method), head.path)
                    .arg(admission.early->status));
    }
    return admission;
}

void DevServer::dispatch(Call call, Respond respond)
{
    // Test paths are never logged or scripted. Without --test-api they answer 404 like any unknown
    // path.
    if (call.path.startsWith("/__test/")) {
        respond(m_options.testApi ? testApi(call) : Reply::detail(404, "Not Found"));
        return;
    }

    logRequest(call);

    // A scripted answer replaces (or delays) the route's own.
    bool pathKnown = false;
    QStringList args;
    // The route found here only lets a script match by pattern; args is discarded, and route()
    // matches again later.
    const int index = findScript(call, findRoute(call, &pathKnown, &args));
    std::optional<Script> script;
    if (index >= 0) {
        Script &s = m_scripts[index];
        // Copied before the entry may be removed. A positive count drops by one per use and the
        // script goes at zero: with times 2 it answers twice. A negative count never runs out.
        script = s;
        if (s.remaining > 0 && --s.remaining == 0)
            m_scripts.removeAt(index);
    }

    auto finish = [this](Call c, std::optional<Script> s, Respond respond) {
        const bool scripted = s.has_value();
        // Wraps respond so that the method, path and final status are printed once the answer
        // exists, even when an async route answers later.
        const Respond logged = [method = c.method, path = c.path, scripted, respond](const Reply &reply) {
            console(QStringLiteral("%1 %2 -> %3%4")
                        .arg(QString::fromLatin1(method), path)
                        .arg(reply.status)
                        .arg(scripted ? QStringLiteral(" (scripted)") : QString()));
            respond(reply);
        };
        // Status 0 means the script has no answer of its own: it only delays the route's real one.
        if (s && s->status != 0) {
            Reply reply;
            reply.status = s->status;
            reply.body = s->body;
            reply.contentType = s->contentType;
            reply.headers = s->headers;
            logged(reply);
            return;
        }
        route(c, logged);
    };

    if (!script || script->delayMs <= 0) {
        finish(std::move(call), script, std::move(respond));
        return;
    }
    // Copies of the call, script and respond wait in the timer. With this as context, the answer
    // is dropped if the DevServer goes first.
    QTimer::singleShot(
        script->delayMs, this, [call, script, finish, respond]() { finish(call, script, respond); });
}

// A scripted answer: {"method", "path", "query"?, "status"?, "body"?, "content_type"?, "headers"?,
// "delay_ms"?, "times"?}.
Reply DevServer::addScript(const Call &call)
{
    BodyReader body(call.body);
    const auto method = body.string("method", Need::Required, 1);
    const auto path = body.string("path", Need::Required, 1);
    if (!body.errors().isEmpty())
        return body.errors().reply();
    const QJsonObject o = body.object();
    Script s;
    s.id = m_nextScriptId++;
    // Uppercased because findScript compares methods byte for byte; "post" becomes "POST".
    s.method = method->toUpper().toLatin1();
    s.path = *path;
    const QJsonObject q = o.value("query").toObject();
    for (auto it = q.begin(); it != q.end(); ++it)
        s.query.insert(it.key(), it.value().toString());
    // A missing status gives 0, which makes a delay-only script.
    s.status = o.value("status").toInt(0);
    s.delayMs = o.value("delay_ms").toInt(0);
    // times defaults to 1, and 0 becomes -1 (never expires); negative values also never expire.
    s.remaining = o.value("times").toInt(1);
    if (s.remaining == 0)
        s.remaining = -1;
    const QJsonValue b = o.value("body");
    // A string body is sent as it is, defaulting to text/plain. An object or array is serialised
    // compactly, defaulting to application/json. Any other body leaves the answer empty.
    if (b.isString()) {
        s.body = b.toString().toUtf8();
        s.contentType = o.value("content_type").toString("text/plain").toUtf8();
    } else if (b.isObject() || b.isArray()) {
        s.body = b.isObject() ? QJsonDocument(b.toObject()).toJson(QJsonDocument::Compact)
                              : QJsonDocument(b.toArray()).toJson(QJsonDocument::Compact);
        s.contentType = o.value("content_type").toString("application/json").toUtf8();
    }
    const QJsonObject h = o.value("headers").toObject();
    // Header values that are not strings become empty.
    for (auto it = h.begin(); it != h.end(); ++it)
        s.headers.append({ it.key().toUtf8(), it.value().toString().toUtf8() });
    m_scripts.append(s);
    return Reply::json(201, QJsonObject { { "id", s.id } });
}

// The newest e-mailed code of an address.
Reply DevServer::lastCode(const Call &call) const
{
    const QString email = call.queryValue("email").trimmed().toLower();
    const EmailCode *latest = nullptr;
    for (const EmailCode &c : std::as_const(m_store.emailCodes))
        if (c.email == email && (!latest || c.sentAt >= latest->sentAt))
            latest = &c;
    if (!latest)
        return Reply::detail(404, "No code was sent to this address");
    return Reply::json(200,
        QJsonObject { { "email", latest->email }, { "type", latest->kind }, { "code", latest->code },
            { "token_hash", latest->tokenHash } });
}

// How many requests were seen: all by method and path, or those matching the query's filters.
Reply DevServer::requestCounts(const Call &call) const
{
    const QByteArray method = call.queryValue("method").toUpper().toLatin1();
    const QString path = call.queryValue("path");
    // Any other query items filter on the logged query: "?path=/x&kind=a" counts only requests to
    // /x whose query has kind=a.
    QUrlQuery filters = call.query;
    filters.removeAllQueryItems("method");
    filters.removeAllQueryItems("path");
    // With neither method nor path, every request is counted by "METHOD path" and the other
    // filters are ignored.
    if (method.isEmpty() && path.isEmpty()) {
        QJsonObject counts;
        for (const LoggedRequest &r : std::as_const(m_log)) {
            const QString key = QString::fromLatin1(r.method) + ' ' + r.path;
            counts.insert(key, counts.value(key).toInt() + 1);
        }
        return Reply::json(200, QJsonObject { { "counts", counts } });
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
    return Reply::json(200, QJsonObject { { "count", count } });
}

Reply DevServer::testApi(const Call &call)
{
    if (call.method == "POST" && call.path == "/__test/script")
        return addScript(call);
    if (call.method == "GET" && call.path == "/__test/last-code")
        return lastCode(call);
    if (call.method == "GET" && call.path == "/__test/requests")
        return requestCounts(call);
    if (call.method == "GET" && call.path == "/__test/stats") {
        return Reply::json(200,
            QJsonObject { { "logged_requests", m_log.size() }, { "logged_request_bytes", m_logBytes },
                { "request_log_byte_limit", kRequestLogBytes }, { "data_file_writes", m_saves },
                { "pending_flows", m_store.flows.size() }, { "pending_flow_limit", Store::kPendingFlowLimit },
                { "email_codes", m_store.emailCodes.size() } });
    }
    if (call.method == "POST" && call.path == "/__test/clock") {
        BodyReader body(call.body);
        const QJsonValue advance = body.object().value("advance_seconds");
        // Only forward moves are allowed.
        if (!body.parsed() || !advance.isDouble() || advance.toDouble() < 0 || advance.toDouble() > 1e9)
            return Reply::detail(400, "advance_seconds must be a number of seconds from 0 to 1e9");
        // Fractions are truncated: 90.7 advances the clock by 90 s. Reset returns it to 0.
        m_clockOffsetSeconds += qint64(advance.toDouble());
        return Reply::json(200, QJsonObject { { "now", isoTime(now()) } });
    }
    if (call.method == "POST" && call.path == "/__test/reset") {
        m_scripts.clear();
        m_log.clear();
        m_logBytes = 0;
        m_store.clearAll();
        m_signInThrottle.clear();
        m_clockOffsetSeconds = 0;
        // Scheduling a save means the data file is emptied too, not only memory.
        changed();
        return Reply::noContent();
    }
    bool pathKnown = false;
    Call routed = call;
    // The matching route gets its own copy of the call with args filled in.
    if (const Route *r = findRouteIn(m_testRoutes, routed, &pathKnown, &routed.args))
        return r->handler(routed);
    return Reply::detail(404, "Not Found");
}

} // namespace devbackend
