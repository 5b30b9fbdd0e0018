/*
 * Talks to a model server over its chat-completions and audio-transcriptions HTTP API. chat and
 * transcribe build the JSON or multipart body for their endpoint and hand it to send, which posts
 * it with the bearer key and bounds the answer's size and waiting time. send also abandons the
 * request when the waiting client object is destroyed. When the reply finishes, conclude decides
 * what happened, in this order: client gone, time-out, oversize, transport failure, HTTP error
 * status, else the body parsed by readChatAnswer or readTranscription. The result is an Answer
 * carrying either text or a Reply for the client; one console line is logged and done is called.
 * Provider error texts are never forwarded: every failure becomes one of the backend's own 4xx or
 * 5xx details.
 */
#include "modelprovider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>

namespace devbackend {

namespace {

// Decided by the host text only, with no name resolution: "localhost", "::1" or anything beginning
// with "127.".
bool loopbackHost(const QString &host)
{
    return host == "localhost" || host == "::1" || host.startsWith("127.");
}

// The provider's status as the client should read it. Its own error text is never passed on:
// a refused key comes back quoted (partly) in some providers' messages.
Reply providerStatusError(int status, const QByteArray &retryAfter)
{
    // A rate limit stays a 429 so the client can retry. Retry-After is passed on only as whole
    // seconds from 1 to 3600: "30" gives the header and "in 30 s", while "0" or an HTTP date gives
    // the generic text and no header.
    if (status == 429) {
        bool ok = false;
        const int seconds = retryAfter.trimmed().toInt(&ok);
        Reply r = Reply::detail(429,
            ok && seconds > 0 && seconds <= 3600
                ? QStringLiteral("The language model is busy (rate limit reached): try again in %1 s.")
                      .arg(seconds)
                : QStringLiteral("The language model is busy (rate limit reached): try again shortly."));
        if (ok && seconds > 0 && seconds <= 3600)
            r.headers.append({ "Retry-After", QByteArray::number(seconds) });
        return r;
    }
    // Every other non-2xx status becomes a 502, because the failure lies upstream. Redirects also
    // arrive here, since they are never followed; they get the "unexpected answer" text.
    QString why;
    if (status == 401 || status == 403)
        why = QStringLiteral("The language model refused the development backend's API key (HTTP %1).");
    else if (status == 404)
        why = QStringLiteral(
            "The language model was not found (HTTP %1): check --model-url and the model name.");
    else if (status >= 400 && status < 500)
        why = QStringLiteral("The language model refused the request (HTTP %1).");
    else if (status >= 500)
        why = QStringLiteral("The language model failed (HTTP %1).");
    else
        why = QStringLiteral("The language model gave an unexpected answer (HTTP %1).");
    return Reply::detail(502, why.arg(status));
}

// Only the common failures get words; any other error is shown by its numeric enum value.
QString transportWhy(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connection closed");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed");
    default:
        return QStringLiteral("network error %1").arg(int(error));
    }
}

Reply unreadable()
{
    return Reply::detail(502, QStringLiteral("The language model's answer could not be read."));
}

// A token count as the provider reports it: a whole number from 0 to 2^53 (beyond that a JSON
// number is no longer exact), else none.
std::optional<qint64> tokenCount(const QJsonValue &value)
{
    const double d = value.toDouble(-1);
    if (!value.isDouble() || !(d >= 0 && d <= 9007199254740992.0) || std::floor(d) != d)
        return std::nullopt;
    return qint64(d);
}

} // namespace

ModelProvider::Answer readChatAnswer(const QByteArray &body)
{
    ModelProvider::Answer a;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonArray choices = doc.object().value("choices").toArray();
    const QJsonValue content = choices.first().toObject().value("message").toObject().value("content");
    // A null content is accepted here and becomes empty text, which is then refused below as an
    // empty answer. A number or object as content counts as unreadable.
    if (!doc.isObject() || choices.isEmpty() || !(content.isString() || content.isNull())) {
        a.error = unreadable();
        return a;
    }
    // Whitespace alone counts as empty.
    a.text = content.toString().trimmed();
    if (a.text.isEmpty()) {
        a.error = Reply::detail(502, QStringLiteral("The language model returned an empty answer."));
        return a;
    }
    // A count that does not read leaves the estimate to the caller.
    const QJsonObject usage = doc.object().value("usage").toObject();
    // For example, usage {"prompt_tokens":100,"completion_tokens":20} gives 120, while an added
    // "total_tokens":130 wins with 130. A sum that would overflow leaves tokens unset.
    const std::optional<qint64> total = tokenCount(usage.value("total_tokens"));
    const std::optional<qint64> prompt = tokenCount(usage.value("prompt_tokens"));
    const std::optional<qint64> completion = tokenCount(usage.value("completion_tokens"));
    qint64 sum = 0;
    if (total)
        a.tokens = total;
    else if (prompt && completion && !qAddOverflow(*prompt, *completion, &sum))
        a.tokens = sum;
    return a;
}

namespace {

ModelProvider::Answer readTranscription(const QByteArray &body)
{
    ModelProvider::Answer a;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // The text must be a JSON string. language is optional and stays empty when it is missing or
    // not a string.
    const QJsonValue text = doc.object().value("text");
    if (!doc.isObject() || !text.isString()) {
        a.error = unreadable();
        return a;
    }
    a.text = text.toString().trimmed();
    // An empty transcript is a 422, not a 502: the provider worked but heard nothing. The language
    // is still filled in.
    if (a.text.isEmpty())
        a.error = Reply::detail(422, QStringLiteral("No speech was recognised in the recording."));
    a.language = doc.object().value("language").toString();
    return a;
}

} // namespace

QString checkModelUrl(const QUrl &url, bool withKey)
{
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return QStringLiteral("--model-url must be an http or https URL, e.g. http://127.0.0.1:8080/v1");
    if (withKey && url.scheme() == "http" && !loopbackHost(url.host()))
        return QStringLiteral("--model-url must use https when CORVELLE_MODEL_API_KEY is set "
                              "(plain http only on a loopback host): the key would travel in the clear");
    return {};
}

ModelProvider::ModelProvider(Settings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    // The key must never follow a redirect to another origin: redirects are answers of their own.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QString ModelProvider::displayUrl() const
{
    // The path is kept, so the console shows which API base is in use.
    return m_settings.baseUrl.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

QUrl ModelProvider::endpoint(const QString &route) const
{
    QUrl url = m_settings.baseUrl;
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + '/' + route);
    return url;
}

void ModelProvider::chat(
    const QString &system, const QString &user, bool jsonAnswer, Done done, int timeoutMs, QObject *client)
{
    // stream is false, so the whole answer arrives as one JSON body for readChatAnswer.
    QJsonObject body { { "model", m_settings.model },
        { "messages",
            QJsonArray { QJsonObject { { "role", "system" }, { "content", system } },
                QJsonObject { { "role", "user" }, { "content", user } } } },
        { "stream", false } };
    if (jsonAnswer)
        body.insert("response_format", QJsonObject { { "type", "json_object" } });
    QNetworkRequest request(endpoint("chat/completions"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    send("chat/completions", request, QJsonDocument(body).toJson(QJsonDocument::Compact), readChatAnswer,
        std::move(done), timeoutMs, client);
}

void ModelProvider::transcribe(const QByteArray &audio, const QString &fileName, Done done)
{
    const QByteArray boundary = "corvelle-" + randomUrlToken(18).toLatin1();
    const auto field = [&](const QByteArray &name, const QByteArray &value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value
            + "\r\n";
    };
    QByteArray safeName = fileName.toUtf8();
    // Quotes and line breaks become underscores, so the name can neither close the quoted filename
    // nor start a new header line; for example, a"b.m4a becomes a_b.m4a.
    safeName.replace('"', '_').replace('\r', '_').replace('\n', '_');
    QByteArray body
        = field("model", m_settings.transcriptionModel.toUtf8()) + field("response_format", "json");
    // The closing delimiter ends with "--". The part is always labelled audio/mp4, whatever the
    // file name says.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + safeName
        + "\"\r\nContent-Type: audio/mp4\r\n\r\n" + audio + "\r\n--" + boundary + "--\r\n";
    QNetworkRequest request(endpoint("audio/transcriptions"));
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    // No timeout or client is passed, so the settings' timeout applies and a transcription is
    // never abandoned.
    send("audio/transcriptions", request, body, readTranscription, std::move(done));
}

namespace {

// One request to the provider, as it goes.
struct Exchange
{
    // Shared through shared_ptr by the timer, client, readyRead and finished handlers. received
    // holds at most kMaxAnswerBytes + 1 bytes. The three flags record why a reply was aborted, and
    // clock measures the wall time for the log.
    QByteArray received;
    bool tooLong = false;
    bool timedOut = false;
    bool abandoned = false;
    QElapsedTimer clock;
};

// What came of a finished request: the client's answer, and the outcome for the console.
ModelProvider::Answer conclude(const Exchange &exchange, const QNetworkReply &reply, int timeoutMs,
    const std::function<ModelProvider::Answer(const QByteArray &)> &read, QString *outcome)
{
    const QVariant statusAttribute = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Status 0 means no HTTP answer arrived at all: a transport failure, or an abort.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    ModelProvider::Answer answer;
    // The flags are checked first because abort() also ends the reply without a status; without
    // this order a time-out would read as "unreachable".
    if (exchange.abandoned) {
        answer.error = Reply::detail(499, QStringLiteral("The client left before the model answered."));
        answer.abandoned = true;
        *outcome = QStringLiteral("abandoned (the client left)");
    } else if (exchange.timedOut) {
        answer.error = Reply::detail(
            504, QStringLiteral("The language model did not answer within %1 s.").arg(timeoutMs / 1000.0));
        answer.timedOut = true;
        *outcome = QStringLiteral("timed out");
    } else if (exchange.tooLong || exchange.received.size() > ModelProvider::kMaxAnswerBytes) {
        answer.error = Reply::detail(502, QStringLiteral("The language model's answer is too long."));
        *outcome = QStringLiteral("answer too long");
    } else if (status == 0) {
        const QString why = transportWhy(reply.error());
        answer.error
            = Reply::detail(502, QStringLiteral("The language model could not be reached (%1).").arg(why));
        *outcome = QStringLiteral("unreachable (%1)").arg(why);
    } else if (status < 200 || status > 299) {
        answer.error = providerStatusError(status, reply.rawHeader("Retry-After"));
        *outcome = QStringLiteral("HTTP %1").arg(status);
    } else {
        // The body is parsed only for a 2xx status.
        answer = read(exchange.received);
        *outcome = answer.error ? QStringLiteral("HTTP %1, unusable answer").arg(status)
                                : QStringLiteral("HTTP %1").arg(status);
        if (answer.tokens)
            *outcome += QStringLiteral(", %1 tokens").arg(*answer.tokens);
    }
    return answer;
}

} // namespace

void ModelProvider::send(const QString &route, QNetworkRequest request, const QByteArray &body,
    std::function<Answer(const QByteArray &)> read, Done done, int requestTimeoutMs, QObject *client)
{
    // A value of 0 or below falls back to the settings; chat passes the shorter budget for the
    // context questions, for example.
    const int timeoutMs = requestTimeoutMs > 0 ? requestTimeoutMs : m_settings.timeoutMs;
    // With no key, no Authorization header is sent at all.
    if (!m_settings.apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_settings.apiKey);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // The exchange lives as long as the last handler that holds it, which may outlive the reply.
    auto exchange = std::make_shared<Exchange>();
    exchange->clock.start();
    QNetworkReply *reply = m_network.post(request, body);
    // The guard becomes null once the reply is deleted, so the timer and client handlers never
    // call abort() on a freed reply.
    QPointer<QNetworkReply> guard(reply);

    // A child of the reply, so that it goes with it (and its connection with the exchange).
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // The flag is set before abort() because the finished handler, which abort() leads to, reads
    // it.
    connect(timer, &QTimer::timeout, reply, [exchange, guard] {
        exchange->timedOut = true;
        if (guard)
            guard->abort();
    });
    timer->start(timeoutMs);
    if (client)
        connect(client, &QObject::destroyed, reply, [exchange, guard] {
            exchange->abandoned = true;
            if (guard)
                guard->abort();
        });

    connect(reply, &QNetworkReply::readyRead, reply, [exchange, guard] {
        if (!guard || exchange->tooLong)
            return;
        // At most enough to reach the cap plus one byte is taken, so the buffer stays within 8 MiB
        // + 1. The extra byte is what reveals an oversize answer; anything beyond is discarded by
        // abort().
        exchange->received += guard->read(kMaxAnswerBytes + 1 - exchange->received.size());
        if (exchange->received.size() > kMaxAnswerBytes) {
            exchange->tooLong = true;
            guard->abort();
        }
    });

    // this is the context, so a destroyed provider never runs the handler. done is called once,
    // after the console line.
    connect(reply, &QNetworkReply::finished, this, [exchange, reply, timer, route, timeoutMs, read, done] {
        // deleteLater keeps the reply usable until control returns to the event loop, which is why
        // it is still read below.
        reply->deleteLater();
        timer->stop();
        // An aborted reply (timed out, too long, its client gone) is closed: nothing is left to read.
        if (reply->isOpen())
            exchange->received += reply->read(kMaxAnswerBytes + 1 - exchange->received.size());
        QString outcome;
        const Answer answer = conclude(*exchange, *reply, timeoutMs, read, &outcome);
        // The wall time only: no prompt, no key, no URL query.
        console(QStringLiteral("model %1: %2 in %3 ms").arg(route, outcome).arg(exchange->clock.elapsed()));
        done(answer);
    });
}

} // namespace devbackend
