#pragma once

#include "http.h"
#include "state.h"
#include "tokens.h"

#include <QHttpServer>
#include <QObject>
#include <QRegularExpression>

namespace devbackend {

struct Options
{
    quint16 port = 8787;
    QString dataPath;
    QString anonKey = "corvelle-dev-public-anon-key";
    qint64 tokenLifetime = 3600; // seconds; may be negative to hand out expired tokens
    bool testApi = false;
    bool autoconfirm = false;
};

class DevServer : public QObject
{
    Q_OBJECT
public:
    explicit DevServer(const Options &options, QObject *parent = nullptr);

    // Returns the bound port, 0 on failure.
    quint16 listen();

    Store &store() { return m_store; }
    const Options &options() const { return m_options; }
    TokenSigner &signer() { return m_signer; }
    QString origin() const;

    // pattern: a literal path with {name} placeholders for one segment each.
    void addRoute(const QByteArray &method, const QString &pattern, Handler handler);
    // The same for the test control API: a path under /__test/, answered only with --test-api.
    void addTestRoute(const QByteArray &method, const QString &pattern, Handler handler);

    // Called by the routes after they changed persistent state.
    void changed() { m_store.save(); }

private:
    struct Route
    {
        QByteArray method;
        QString pattern;
        QRegularExpression regex;
        Handler handler;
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
    };

    void dispatch(const class QHttpServerRequest &request, class QHttpServerResponder &&responder);
    Reply route(Call &call, const Route **matched);
    Reply testApi(const Call &call);
    const Route *findRoute(const Call &call, bool *pathKnown, QStringList *args) const;
    static const Route *findRouteIn(
        const QList<Route> &routes, const Call &call, bool *pathKnown, QStringList *args);

    Options m_options;
    Store m_store;
    TokenSigner m_signer;
    QHttpServer m_server;
    quint16 m_port = 0;
    QList<Route> m_routes;
    QList<Route> m_testRoutes;
    QList<Script> m_scripts;
    QList<LoggedRequest> m_log;
    int m_nextScriptId = 1;
};

void registerAuthRoutes(DevServer &server);
void registerBackendRoutes(DevServer &server);
void registerUpdateFeedRoutes(DevServer &server);
void seedSystemSkills(Store &store);

} // namespace devbackend
