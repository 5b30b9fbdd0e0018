#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace devbackend {

// One answer, written by the server after an optional scripted delay.
struct Reply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;

    static Reply json(int status, const QJsonObject &object);
    static Reply json(int status, const QJsonArray &array);
    static Reply noContent(int status = 204);
    static Reply redirect(int status, const QString &location);
    // {"detail": "..."}: the backend's error body.
    static Reply detail(int status, const QString &message);
};

// A copy of the request: handlers may run after the server's request object is gone.
struct Call
{
    QByteArray method;
    QString path; // decoded path, no query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QStringList args; // decoded path captures of the matched route
    QString peer; // the client's address
    // The connection the request came on; null once the client has left, so work done for it
    // (a model's answer) can be abandoned rather than kept.
    QPointer<QObject> client;

    QString queryValue(const QString &key) const;
    bool hasQuery(const QString &key) const { return query.hasQueryItem(key); }
    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    QString bearerToken() const; // empty when absent
};

using Handler = std::function<Reply(const Call &)>;
// Writes the answer to a request; calls after the first, or after the peer left, do nothing.
using Respond = std::function<void(const Reply &)>;
// A route that answers later (after asking a language model): it calls respond exactly once.
using AsyncHandler = std::function<void(const Call &, Respond respond)>;

// FastAPI-style validation errors: 422 {"detail": [{"type", "loc", "msg", "input"?}, ...]}.
class FieldErrors
{
public:
    void add(const QJsonArray &loc, const QString &type, const QString &msg);
    bool isEmpty() const { return m_errors.isEmpty(); }
    Reply reply() const;

private:
    QJsonArray m_errors;
};

enum class Need { Required, Optional };

// Strict reader of a JSON object body; every problem becomes one FieldErrors entry.
class BodyReader
{
public:
    explicit BodyReader(const QByteArray &body);

    bool parsed() const { return m_parsed; }
    const QJsonObject &object() const { return m_object; }
    FieldErrors &errors() { return m_errors; }
    bool has(const QString &key) const { return m_object.contains(key) && !m_object.value(key).isNull(); }

    std::optional<QString> string(const QString &key, Need need, int minLength = 0);
    std::optional<bool> boolean(const QString &key, Need need);
    std::optional<QMap<QString, QString>> stringMap(const QString &key, Need need);

private:
    // The key's value, or none when it is absent (recorded as an error when required) or an
    // optional null; the caller checks the type.
    std::optional<QJsonValue> field(const QString &key, Need need);

    QJsonObject m_object;
    FieldErrors m_errors;
    bool m_parsed = false;
};

// Reads an integer query parameter in [min, max]; errors go to errors with loc ["query", key].
std::optional<qint64> queryInteger(
    const Call &call, const QString &key, qint64 fallback, qint64 min, qint64 max, FieldErrors &errors);

QString newUuid();
QString isoNow();
QString isoTime(const class QDateTime &time);
QByteArray randomBytes(int count);
QString randomUrlToken(int bytes);
QByteArray base64Url(const QByteArray &data);

// "[devbackend] ..." on stderr, one line whatever the text holds: control and format characters
// come out as \xNN or \uNNNN, a backslash doubled.
void console(const QString &line);
QString consoleEscaped(const QString &text);

} // namespace devbackend
