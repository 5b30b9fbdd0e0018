#pragma once

// Starts the development backend for a test: `corvelle-devbackend --port 0 --test-api` on a free
// loopback port, with helpers for its test control API. Link Qt6::Network and call
// corvelle_use_devbackend(<target>) in CMake, which defines CORVELLE_DEVBACKEND_PATH.

#include "buildpath.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef CORVELLE_DEVBACKEND_PATH
#error "CORVELLE_DEVBACKEND_PATH is not defined: call corvelle_use_devbackend(<target>) in CMake"
#endif

struct DevHttpReply
{
    int status = 0; // 0: no answer (transport failure or time-out)
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonArray jsonArray() const { return QJsonDocument::fromJson(body).array(); }
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

class DevBackendProcess
{
public:
    static QString anonKey() { return QStringLiteral("corvelle-dev-public-anon-key"); }
    static QString executable() { return buildPath(CORVELLE_DEVBACKEND_PATH); }

    // keepConsole: the console (stderr) is kept for consoleText() instead of passed through.
    // user: the user it runs as (the test must be root to choose); none: the test's own.
    explicit DevBackendProcess(const QStringList &extraArgs = {}, int startTimeoutMs = 10000,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        bool keepConsole = false, std::optional<uid_t> user = std::nullopt)
        : m_nam(std::make_unique<QNetworkAccessManager>())
    {
        m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_process.setProcessChannelMode(
            keepConsole ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        m_process.setProcessEnvironment(environment);
        // A test that crashes takes its backend with it: a backend left behind holds the test's
        // output open, and CTest waits for the suite's whole time-out.
        m_process.setChildProcessModifier([user] {
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(*user)) != 0 || ::setuid(*user) != 0))
                ::_exit(126);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        // Another user may not reach the build tree (a clone in a private folder): that user's
        // program is the file opened here, run through its descriptor.
        int program = -1;
        if (user) {
            program = ::open(QFile::encodeName(executable()).constData(), O_RDONLY);
            if (program < 0) {
                m_error = "cannot open " + executable();
                return;
            }
        }
        m_process.start(program < 0 ? executable() : QStringLiteral("/proc/self/fd/%1").arg(program),
            QStringList { "--port", "0", "--test-api" } + extraArgs);
        const bool started = m_process.waitForStarted(startTimeoutMs);
        if (program >= 0)
            ::close(program);
        if (!started) {
            m_error = "cannot start " + executable() + ": " + m_process.errorString();
            return;
        }
        const QDeadlineTimer deadline(startTimeoutMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        const QString prefix = QStringLiteral("listening on 127.0.0.1:");
        if (!line.startsWith(prefix)) {
            m_error = "the development backend did not report its port (got \"" + line + "\")";
            return;
        }
        m_port = quint16(line.mid(prefix.size()).toUInt());
        m_baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    }

    // Talks to a backend that something else started; no process of its own.
    struct AttachTo
    {
        quint16 port;
    };
    explicit DevBackendProcess(AttachTo running)
        : m_nam(std::make_unique<QNetworkAccessManager>())
        , m_port(running.port)
        , m_baseUrl(QStringLiteral("http://127.0.0.1:%1").arg(running.port))
    {
        m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    ~DevBackendProcess() { stop(); }

    DevBackendProcess(const DevBackendProcess &) = delete;
    DevBackendProcess &operator=(const DevBackendProcess &) = delete;

    bool isReady() const { return m_port != 0; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    QUrl baseUrl() const { return m_baseUrl; }
    qint64 processId() const { return m_process.processId(); }
    QProcess &process() { return m_process; }
    // Everything written to the console so far (with keepConsole).
    QByteArray consoleText()
    {
        m_console += m_process.readAllStandardError();
        return m_console;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // One request, waited for in a local event loop. Redirects are not followed.
    DevHttpReply send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {}, int timeoutMs = 10000)
    {
        QNetworkRequest request(QUrl(m_baseUrl.toString() + pathAndQuery));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto &h : headers)
            request.setRawHeader(h.first, h.second);
        QNetworkReply *reply = m_nam->sendCustomRequest(request, method, body);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        if (!reply->isFinished())
            loop.exec();
        DevHttpReply out;
        if (reply->isFinished()) {
            out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            out.body = reply->readAll();
            out.headers = reply->rawHeaderPairs();
        } else {
            reply->abort();
        }
        reply->deleteLater();
        return out;
    }

    // A JSON request to the backend API; bearer may be empty.
    DevHttpReply api(const QByteArray &method, const QString &path, const QJsonObject &body = {},
        const QString &bearer = {}, int timeoutMs = 10000)
    {
        QList<QPair<QByteArray, QByteArray>> headers { { "Content-Type", "application/json" } };
        if (!bearer.isEmpty())
            headers.append({ "Authorization", "Bearer " + bearer.toUtf8() });
        const bool hasBody = method != "GET" && method != "DELETE";
        return send(method, path, hasBody ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray(),
            headers, timeoutMs);
    }

    // The backend's newest generation for the user of `bearer` (its id, input_text and
    // output_text); empty if none.
    QJsonObject lastGeneration(const QString &bearer)
    {
        return api("GET", QStringLiteral("/api/v1/usage/history?limit=1&offset=0"), {}, bearer)
            .json()
            .value(QStringLiteral("history"))
            .toArray()
            .at(0)
            .toObject();
    }
    // The rewrite the backend made last for the user of `bearer`; empty if none.
    QString lastOutput(const QString &bearer)
    {
        return lastGeneration(bearer).value(QStringLiteral("output_text")).toString();
    }

    // A JSON request to the authentication service, with the public key (and a user token if given).
    DevHttpReply auth(const QByteArray &method, const QString &pathAndQuery, const QJsonObject &body = {},
        const QString &bearer = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers { { "Content-Type", "application/json" },
            { "apikey", anonKey().toUtf8() }, { "X-Supabase-Api-Version", "2024-01-01" } };
        headers.append({ "Authorization", "Bearer " + (bearer.isEmpty() ? anonKey() : bearer).toUtf8() });
        return send(
            method, pathAndQuery, method == "GET" ? QByteArray() : QJsonDocument(body).toJson(), headers);
    }

    // ---- control API ----

    // The last e-mail sent to the address: {"email", "type", "code", "token_hash"}; empty if none.
    QJsonObject lastEmail(const QString &email)
    {
        QUrlQuery q;
        q.addQueryItem("email", QString::fromLatin1(QUrl::toPercentEncoding(email)));
        const DevHttpReply r = send("GET", "/__test/last-code?" + q.toString(QUrl::FullyEncoded));
        return r.status == 200 ? r.json() : QJsonObject {};
    }
    QString lastCode(const QString &email) { return lastEmail(email).value("code").toString(); }

    // rule: {"method", "path", "query"?: {k: v}, "status"?, "body"?, "headers"?, "delay_ms"?, "times"?}.
    // Without "status" the route answers itself after the delay; "times" 0 means every time.
    bool script(const QJsonObject &rule)
    {
        return send("POST", "/__test/script", QJsonDocument(rule).toJson()).status == 201;
    }
    bool script(const QString &method, const QString &path, int status, const QJsonValue &body = {},
        int delayMs = 0, int times = 1, const QJsonObject &query = {})
    {
        QJsonObject rule { { "method", method }, { "path", path }, { "delay_ms", delayMs },
            { "times", times } };
        if (status != 0)
            rule.insert("status", status);
        if (!body.isUndefined() && !body.isNull())
            rule.insert("body", body);
        if (!query.isEmpty())
            rule.insert("query", query);
        return script(rule);
    }

    // Requests seen for method and path (query ignored unless given), since start or reset.
    int requestCount(const QString &method, const QString &path, const QMap<QString, QString> &query = {})
    {
        QUrlQuery q;
        q.addQueryItem("method", method);
        q.addQueryItem("path", QString::fromLatin1(QUrl::toPercentEncoding(path)));
        for (auto it = query.cbegin(); it != query.cend(); ++it)
            q.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
        const DevHttpReply r = send("GET", "/__test/requests?" + q.toString(QUrl::FullyEncoded));
        return r.status == 200 ? r.json().value("count").toInt(-1) : -1;
    }

    bool reset() { return send("POST", "/__test/reset").status == 204; }

    // ---- shortcuts ----

    // Signs up and confirms with the e-mailed code; returns the session (empty on failure).
    QJsonObject signUpConfirmed(const QString &email, const QString &password, const QString &fullName = {})
    {
        QJsonObject body { { "email", email }, { "password", password } };
        if (!fullName.isNull())
            body.insert("data", QJsonObject { { "full_name", fullName } });
        const DevHttpReply up = auth("POST", "/auth/v1/signup", body);
        if (up.status != 200)
            return {};
        if (up.json().contains("access_token"))
            return up.json();
        const DevHttpReply verified = auth("POST", "/auth/v1/verify",
            { { "type", "signup" }, { "email", email }, { "token", lastCode(email) } });
        return verified.status == 200 ? verified.json() : QJsonObject {};
    }

    QJsonObject signIn(const QString &email, const QString &password)
    {
        const DevHttpReply r = auth(
            "POST", "/auth/v1/token?grant_type=password", { { "email", email }, { "password", password } });
        return r.status == 200 ? r.json() : QJsonObject {};
    }

    // A confirmed user's access token.
    QString accessTokenFor(const QString &email, const QString &password = QStringLiteral("password-1"))
    {
        QJsonObject session = signIn(email, password);
        if (session.isEmpty())
            session = signUpConfirmed(email, password);
        return session.value("access_token").toString();
    }

private:
    QProcess m_process;
    std::unique_ptr<QNetworkAccessManager> m_nam;
    quint16 m_port = 0;
    QUrl m_baseUrl;
    QString m_error;
    QByteArray m_console;
};
