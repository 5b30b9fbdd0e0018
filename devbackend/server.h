#pragma once

#include "http.h"
#include "httpserver.h"
#include "modelprovider.h"
#include "state.h"
#include "tokens.h"

#include <QObject>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <memory>

namespace devbackend {

// Bodies are refused unread beyond these (413): JSON requests, and the audio upload.
constexpr qint64 kJsonBodyLimit = 1024 * 1024;
constexpr qint64 kAudioBodyLimit = 25 * 1024 * 1024;
// Bytes of requests remembered for the test control API's counts (each counts its method,
// path and query, and kLoggedRequestOverhead); the oldest go first.
constexpr qint64 kRequestLogBytes = 4 * 1024 * 1024;
constexpr qint64 kLoggedRequestOverhead = 128;
// How long changes wait to be written to the data file together.
constexpr int kSaveDelayMs = 500;

// A check that needs only a request's head (its key or token): it refuses the request before
// its body is read.
using HeadCheck = std::function<std::optional<Reply>(const Call &head)>;

struct RouteOptions
{
    qint64 bodyLimit = kJsonBodyLimit;
    HeadCheck headCheck;
};

struct Options
{
    QString dataPath;
    QString anonKey = "corvelle-dev-public-anon-key";
    qint64 tokenLifetime = 3600; // seconds; may be negative to hand out expired tokens
    bool testApi = false;
    bool autoconfirm = false;
    ModelProvider::Settings model; // no URL: templates and a canned transcript
    HttpLimits http;
};

class DevServer : public QObject
{
    Q_OBJECT
public:
    explicit DevServer(const Options &options, QObject *parent = nullptr);
    ~DevServer() override;

    // Listens on 127.0.0.1:port (0: any free port); returns the bound port, 0 on failure.
    quint16 listen(quint16 port);

    Store &store() { return m_store; }
    SignInThrottle &signInThrottle() { return m_signInThrottle; }
    const Options &options() const { return m_options; }
    TokenSigner &signer() { return m_signer; }
    // The language model behind the rewrites and transcriptions; null without --model-url.
    ModelProvider *model() { return m_model.get(); }
    QString origin() const;

    // pattern: a literal path with {name} placeholders for one segment each.
    void addRoute(
        const QByteArray &method, const QString &pattern, Handler handler, RouteOptions options = {});
    void addAsyncRoute(
        const QByteArray &method, const QString &pattern, AsyncHandler handler, RouteOptions options = {});
    // The same for the test control API: a path under /__test/, answered only with --test-api.
    void addTestRoute(const QByteArray &method, const QString &pattern, Handler handler);

    // The service's time: the wall clock, moved on by the test control API.
    QDateTime now() const { return QDateTime::currentDateTimeUtc().addSecs(m_clockOffsetSeconds); }

    // Called by the routes after they changed persistent state: the data file is written
    // kSaveDelayMs later, once for every change made meanwhile.
    void changed();
    // Writes pending changes now and waits for the file (at exit).
    void flush();

private:
    struct Route
    {
        QByteArray method;
        QString pattern;
        QRegularExpression regex;
        Handler handler;
        RouteOptions options;
        AsyncHandler async; // set instead of handler for routes that answer later
    };
    struct Script
    {
        int id = 0;
        QByteArray method;
        QString path;
        QMap<QString, QString> query;
        int status = 0; // 0: the route's own answer, after the delay
        QByteArray body;
        QByteArray contentType;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        int remaining = 1; // < 0: every time
    };
    struct LoggedRequest
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        qint64 bytes = 0;
    };

    Admission admit(const Call &head);
    void dispatch(Call call, Respond respond);
    void route(Call &call, const Respond &respond);
    Reply testApi(const Call &call);
    Reply addScript(const Call &call);
    Reply lastCode(const Call &call) const;
    Reply requestCounts(const Call &call) const;
    const Route *findRoute(const Call &call, bool *pathKnown, QStringList *args) const;
    int findScript(const Call &call, const Route *matchedRoute) const; // -1: none
    void logRequest(const Call &call);
    static const Route *findRouteIn(
        const QList<Route> &routes, const Call &call, bool *pathKnown, QStringList *args);

    Options m_options;
    Store m_store;
    TokenSigner m_signer;
    std::unique_ptr<ModelProvider> m_model;
    HttpServer m_server;
    quint16 m_port = 0;
    qint64 m_clockOffsetSeconds = 0;
    SignInThrottle m_signInThrottle;
    QList<Route> m_routes;
    QList<Route> m_testRoutes;
    QList<Script> m_scripts;
    QList<LoggedRequest> m_log;
    qint64 m_logBytes = 0;
    void writeInBackground();
    QTimer m_saveTimer;
    QThread *m_writer = nullptr; // the write under way
    int m_saves = 0;
    bool m_unsaved = false;
    int m_nextScriptId = 1;
};

void registerAuthRoutes(DevServer &server);
void registerBackendRoutes(DevServer &server);
void registerUpdateFeedRoutes(DevServer &server);
void seedSystemSkills(Store &store);

} // namespace devbackend
