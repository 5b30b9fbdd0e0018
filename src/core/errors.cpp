/*
 * Builds the user-facing message() and diagnostic description() text for each error class, plus
 * the what() every error inherits, which is built from description(). Request paths are stored cut
 * at the first '?' and then the first '#'. TransportError also strips URL queries out of Qt's
 * error text through withoutUrlQueries, and keeps only the scheme, host and port of the request as
 * its origin. unreachableServiceMessage turns a network error code into plain advice, with its own
 * wording for loopback hosts. diagnosticDescription and userMessage rethrow an exception_ptr and
 * pick the matching text for whatever was thrown.
 */
#include "core/errors.h"

#include "core/config.h"

#include <QRegularExpression>
#include <QUrl>

// The UTF-8 of description() is cached in the mutable m_what, so the returned pointer stays valid
// until what() is called again on the same object. If building the text throws, a fixed literal is
// returned, because what() is noexcept.
const char *CorvelleError::what() const noexcept
{
    try {
        m_what = description().toUtf8();
    } catch (...) {
        return "CorvelleError";
    }
    return m_what.constData();
}

QString APIError::message() const
{
    switch (m_kind) {
    case Kind::serverError:
        return m_text;
    case Kind::unauthorized:
        return QStringLiteral("Please sign in to continue");
    case Kind::notFound:
        return QStringLiteral("Resource not found");
    case Kind::invalidResponse:
        return QStringLiteral("Invalid server response");
    }
    // Reached only if m_kind holds a value outside the enum; it gives every path a return.
    return {};
}

QString APIError::description() const
{
    switch (m_kind) {
    case Kind::serverError:
        return QStringLiteral("APIError.serverError(\"%1\")").arg(m_text);
    case Kind::unauthorized:
        return QStringLiteral("APIError.unauthorized");
    case Kind::notFound:
        return QStringLiteral("APIError.notFound");
    case Kind::invalidResponse:
        return QStringLiteral("APIError.invalidResponse");
    }
    return {};
}

QString AnswerTooLargeError::message() const
{
    // A status from 200 to 299 means a success answer that was too big to read. Any other status,
    // such as 500, is reported as an error with that number.
    const bool success = m_status >= 200 && m_status <= 299;
    if (!success)
        return QStringLiteral("The server answered with error %1, with a message too long to read.")
            .arg(m_status);
    // Integer division truncates. A limit of 5242880 gives "5 MB" and 1572864 gives "1 MB". A
    // limit of 1536 gives "1 KB", and 500 gives 0 KB, which qMax raises to "1 KB".
    return QStringLiteral("The server's answer was too large to read (over %1).")
        .arg(m_limit >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(m_limit / (1024 * 1024))
                                    : QStringLiteral("%1 KB").arg(qMax<qint64>(1, m_limit / 1024)));
}

QString AnswerTooLargeError::description() const
{
    // The two-argument arg() fills %1 and %2 together. Each later single arg() fills the lowest
    // placeholder left, so %3 and then %4.
    return QStringLiteral("AnswerTooLargeError(%1 %2: status %3, over %4 bytes)")
        .arg(m_method, m_path)
        .arg(m_status)
        .arg(m_limit);
}

namespace {

// Qt's network error strings sometimes quote the whole request URL; keep only up to its path.
QString withoutUrlQueries(QString text, const QUrl &url)
{
    // Exact replacement covers the request URL in its three textual forms. It runs only when the
    // URL has a query or fragment to remove.
    if (url.isValid() && (url.hasQuery() || url.hasFragment())) {
        const QString bare = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
        for (const QString &form :
            { url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString() })
            text.replace(form, bare);
    }
    static const QRegularExpression anyUrlQuery(
        QStringLiteral("([a-zA-Z][a-zA-Z0-9+.-]*://[^\\s?#]*)[?#]\\S*"));
    text.replace(anyUrlQuery, QStringLiteral("\\1"));
    return text;
}

} // namespace

// The path "/x?y#z" is kept as "/x". m_origin loses user info, path, query and fragment, so
// message() can name the host and port without exposing anything else of the request.
TransportError::TransportError(QNetworkReply::NetworkError code, const QString &qtText, bool timedOut,
    const QString &method, const QString &path, const QUrl &requestUrl, const QString &refusal)
    : m_code(code)
    , m_text(withoutUrlQueries(qtText, requestUrl))
    , m_timedOut(timedOut)
    , m_method(method)
    , m_path(path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0))
    , m_origin(requestUrl.adjusted(
          QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment))
    , m_refusal(refusal)
{
}

// A host containing ':' is an IPv6 literal and is bracketed, so "::1" becomes "[::1]".
QString unreachableServiceMessage(
    QNetworkReply::NetworkError code, bool timedOut, const QUrl &url, const QString &service)
{
    // An IPv6 address in brackets, as in a URL.
    const QString name
        = url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    // port() is -1 when the URL names none, so only a real port is appended: host "h" with port
    // 8080 gives "h:8080".
    const QString host = url.port() > 0 ? QStringLiteral("%1:%2").arg(name).arg(url.port()) : name;
    // With no host, the location part is empty and the sentence starts straight with the service
    // name.
    const QString at = host.isEmpty() ? QString() : QStringLiteral(" at %1").arg(host);
    // A time-out is checked before the code, so it gets this wording whatever the code is.
    if (timedOut)
        return QStringLiteral("%1%2 did not answer in time. Try again in a moment.").arg(service, at);
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        if (Config::isLoopbackHost(url.host()))
            return QStringLiteral("%1 is not running on this computer (nothing answers%2). %3")
                .arg(service, at, QString::fromLatin1(kStartLocalServiceHint));
        return QStringLiteral("%1%2 refused the connection. Check your network, then try again.")
            .arg(service, at);
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("%1%2 could not be found. Check your network connection.").arg(service, at);
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("%1%2 could not be reached securely (its certificate was not accepted).")
            .arg(service, at);
    case QNetworkReply::RemoteHostClosedError:
        // A local service that went away mid-request was stopped: no network lies between.
        if (Config::isLoopbackHost(url.host()))
            return QStringLiteral("%1%2 stopped before it answered. %3")
                .arg(service, at, QString::fromLatin1(kStartLocalServiceHint));
        // A remote close on a non-loopback host gets the generic wording below.
        [[fallthrough]];
    default:
        return QStringLiteral("%1%2 could not be reached. Check your network, then try again.")
            .arg(service, at);
    }
}

QString TransportError::message() const
{
    // The order is: an explicit refusal first, then Qt's text for a cancel that was not a
    // time-out, then the derived advice.
    if (!m_refusal.isEmpty())
        return m_refusal;
    // Ours, not Qt's: "Connection refused" says neither what is missing nor what to do.
    if (m_code == QNetworkReply::OperationCanceledError && !m_timedOut && !m_text.isEmpty())
        return m_text;
    // Only the origin is passed, so the text can show host and port but never the path.
    return unreachableServiceMessage(m_code, m_timedOut, m_origin, QStringLiteral("The Corvelle service"));
}

QString TransportError::description() const
{
    // This gives, for example, "TransportError(code N, timed out: text) GET /x"; without a
    // time-out the ", timed out" part is empty.
    return QStringLiteral("TransportError(code %1%2: %3) %4 %5")
        .arg(int(m_code))
        .arg(m_timedOut ? QStringLiteral(", timed out") : QString())
        .arg(m_text, m_method, m_path);
}

QString RequestCancelledError::message() const
{
    return QStringLiteral("Cancelled");
}

QString RequestCancelledError::description() const
{
    return QStringLiteral("RequestCancelledError %1 %2").arg(m_method, m_path);
}

// "tokensUsed" within "history[2]" gives "history[2].tokensUsed". A field starting with '[' joins
// without a dot. An empty field (a failure of the nested document itself) takes the outer name
// alone.
DecodingError DecodingError::within(const QString &outer) const
{
    if (m_field.isEmpty())
        return DecodingError(outer, m_reason);
    const QString sep = m_field.startsWith(QLatin1Char('[')) ? QString() : QStringLiteral(".");
    return DecodingError(outer + sep + m_field, m_reason);
}

QString DecodingError::message() const
{
    if (m_field.isEmpty())
        return QStringLiteral("The server's answer could not be read: %1.").arg(m_reason);
    return QStringLiteral("The server's answer could not be read: %1: %2.").arg(m_field, m_reason);
}

QString DecodingError::description() const
{
    if (m_field.isEmpty())
        return QStringLiteral("DecodingError: %1").arg(m_reason);
    return QStringLiteral("DecodingError at %1: %2").arg(m_field, m_reason);
}

QString EncodingError::message() const
{
    return QStringLiteral("The request could not be prepared.");
}

QString EncodingError::description() const
{
    return QStringLiteral("EncodingError: %1").arg(m_reason);
}

QString FileReadError::message() const
{
    return QStringLiteral("The file \"%1\" could not be read.").arg(m_fileName);
}

QString FileReadError::description() const
{
    return QStringLiteral("FileReadError(%1): %2").arg(m_fileName, m_reason);
}

QString InvalidPathError::message() const
{
    return QStringLiteral("Invalid identifier: %1").arg(m_reason);
}

QString InvalidPathError::description() const
{
    return QStringLiteral("InvalidPathError: %1").arg(m_reason);
}

// CorvelleError is caught before std::exception because it derives from it. In the other order its
// what(), rather than description(), would be used.
QString diagnosticDescription(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CorvelleError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The same catch order as diagnosticDescription, but it returns message() so that screens get the
// plain wording.
QString userMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CorvelleError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
