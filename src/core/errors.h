#pragma once

#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <exception>

// Base of every error the backend client and its records raise. message() is what a screen
// shows; description() is the diagnostic form written to console lines. Neither ever carries
// a token, a request body or a URL query.
class CorvelleError : public std::exception
{
public:
    virtual QString message() const = 0;
    virtual QString description() const = 0;
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// Failures the backend client derives itself; the message is meant for the user unchanged.
class APIError : public CorvelleError
{
public:
    enum class Kind { serverError, unauthorized, notFound, invalidResponse };

    static APIError serverError(const QString &text) { return APIError(Kind::serverError, text); }
    static APIError unauthorized() { return APIError(Kind::unauthorized, {}); }
    static APIError notFound() { return APIError(Kind::notFound, {}); }
    static APIError invalidResponse() { return APIError(Kind::invalidResponse, {}); }

    Kind kind() const { return m_kind; }
    // The carried text of serverError; empty for the other kinds.
    QString serverText() const { return m_text; }

    QString message() const override;
    QString description() const override;

    bool operator==(const APIError &other) const { return m_kind == other.m_kind && m_text == other.m_text; }

private:
    APIError(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }
    Kind m_kind;
    QString m_text;
};

// The request never got an HTTP answer: no connection, TLS failure, time-out, cancellation.
class TransportError : public CorvelleError
{
public:
    // `qtText` is Qt's error string; any URL in it is reduced to its path before it is kept.
    // `path` names the request for diagnostics (without its query).
    // `refusal`: the request was not sent to the local service, and why (RoutedNetworkAccess).
    TransportError(QNetworkReply::NetworkError code, const QString &qtText, bool timedOut,
        const QString &method, const QString &path, const QUrl &requestUrl = {}, const QString &refusal = {});

    QNetworkReply::NetworkError code() const { return m_code; }
    bool timedOut() const { return m_timedOut; }
    QString message() const override;
    QString description() const override;

private:
    QNetworkReply::NetworkError m_code;
    QString m_text;
    bool m_timedOut;
    QString m_method;
    QString m_path;
    QUrl m_origin; // scheme, host and port of the request; empty when unknown
    QString m_refusal;
};

// The caller stopped the request (see CancelHandle) before its answer was taken: a request
// nobody waits for any more, never shown as a failure.
class RequestCancelledError : public CorvelleError
{
public:
    RequestCancelledError(QString method, QString path)
        : m_method(std::move(method))
        , m_path(path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0))
    {
    }
    QString message() const override;
    QString description() const override;

private:
    QString m_method;
    QString m_path;
};

// What to tell the user when `service` ("the Corvelle service", "the authentication service")
// at `url` gave no HTTP answer: plain words with what to do, never Qt's own text. A refused
// connection to a loopback host means the local service is not running.
QString unreachableServiceMessage(
    QNetworkReply::NetworkError code, bool timedOut, const QUrl &url, const QString &service);
// How to start the local service that a loopback configuration points at.
inline constexpr const char *kStartLocalServiceHint
    = "Start it with \"systemctl --user start corvelle-devbackend\", then try again.";

// An answer longer than the client reads for its kind of request: it was cut off unread.
// `status` is the answer's HTTP status, `limit` the bytes that kind may take; the path is kept
// without its query.
class AnswerTooLargeError : public CorvelleError
{
public:
    AnswerTooLargeError(int status, qint64 limit, QString method, QString path)
        : m_status(status)
        , m_limit(limit)
        , m_method(std::move(method))
        , m_path(path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0))
    {
    }
    int status() const { return m_status; }
    qint64 limit() const { return m_limit; }
    QString message() const override;
    QString description() const override;

private:
    int m_status;
    qint64 m_limit;
    QString m_method;
    QString m_path;
};

// An answer that does not read as the expected record. `field` is the path of the field that
// failed ("history[2].tokensUsed", empty for the document itself) and `reason` says why; no
// value from the payload is ever included.
class DecodingError : public CorvelleError
{
public:
    DecodingError(QString field, QString reason)
        : m_field(std::move(field))
        , m_reason(std::move(reason))
    {
    }

    QString field() const { return m_field; }
    QString reason() const { return m_reason; }
    // The same failure seen from an enclosing object or list ("history[2]" + "tokensUsed").
    DecodingError within(const QString &outer) const;

    QString message() const override;
    QString description() const override;

private:
    QString m_field;
    QString m_reason;
};

// A request body that could not be written as JSON.
class EncodingError : public CorvelleError
{
public:
    explicit EncodingError(QString reason)
        : m_reason(std::move(reason))
    {
    }
    QString message() const override;
    QString description() const override;

private:
    QString m_reason;
};

// A local file (a recording to upload) that could not be read.
class FileReadError : public CorvelleError
{
public:
    FileReadError(QString fileName, QString reason)
        : m_fileName(std::move(fileName))
        , m_reason(std::move(reason))
    {
    }
    QString fileName() const { return m_fileName; }
    QString message() const override;
    QString description() const override;

private:
    QString m_fileName;
    QString m_reason;
};

// A dynamic path segment that cannot name a resource ("", "." or "..").
class InvalidPathError : public CorvelleError
{
public:
    explicit InvalidPathError(QString reason)
        : m_reason(std::move(reason))
    {
    }
    QString message() const override;
    QString description() const override;

private:
    QString m_reason;
};

// The diagnostic description of whatever was thrown, for console lines.
QString diagnosticDescription(std::exception_ptr error);
// The user-facing message of whatever was thrown.
QString userMessage(std::exception_ptr error);
