/*
 * Builds the server's HTTP replies and reads its requests. Reply factories produce JSON, empty,
 * redirect and error-detail responses, and Call helpers pull out query values and bearer tokens.
 * BodyReader parses a JSON body once in its constructor. Its typed getters, like queryInteger for
 * query parameters, add errors to a FieldErrors list whose reply is status 422 with a detail array
 * of objects holding type, loc and msg. Small helpers make ids, UTC timestamps, random URL tokens
 * and escaped console lines.
 */
#include "http.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUuid>

#include <cstdio>

namespace devbackend {

Reply Reply::json(int status, const QJsonObject &object)
{
    Reply r;
    r.status = status;
    // Compact serialization, with no whitespace between tokens.
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::json(int status, const QJsonArray &array)
{
    Reply r;
    r.status = status;
    r.body = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return r;
}

Reply Reply::noContent(int status)
{
    Reply r;
    r.status = status;
    // No body is set, and contentType is cleared to match the empty body.
    r.contentType.clear();
    return r;
}

Reply Reply::redirect(int status, const QString &location)
{
    // Built on noContent, so the redirect carries only the status and the Location header, with
    // the URL encoded as UTF-8.
    Reply r = noContent(status);
    r.headers.append({ "Location", location.toUtf8() });
    return r;
}

Reply Reply::detail(int status, const QString &message)
{
    // Error replies share one shape: an object whose detail is the message string.
    return json(status, QJsonObject { { "detail", message } });
}

QString Call::queryValue(const QString &key) const
{
    // FullyDecoded turns percent escapes back into characters, so a%20b becomes "a b".
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QString Call::bearerToken() const
{
    const QByteArray value = header("authorization").trimmed();
    // The scheme is compared without regard to case and must be followed by a space. "Bearer abc"
    // and "bearer abc" both give "abc"; "Basic abc" or a missing header gives an empty string.
    // Spaces around the token are trimmed.
    if (value.size() < 7 || value.left(7).toLower() != "bearer ")
        return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

void FieldErrors::add(const QJsonArray &loc, const QString &type, const QString &msg)
{
    // loc is the path to the bad input, such as ["body", "name"] or ["query", "limit"].
    m_errors.append(QJsonObject { { "type", type }, { "loc", loc }, { "msg", msg } });
}

Reply FieldErrors::reply() const
{
    return Reply::json(422, QJsonObject { { "detail", m_errors } });
}

BodyReader::BodyReader(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        // loc carries the character offset where parsing failed. m_parsed stays false, so later
        // getters return nothing and add no further errors.
        m_errors.add(QJsonArray { "body", error.offset }, "json_invalid", "JSON decode error");
        return;
    }
    if (!doc.isObject()) {
        m_errors.add(QJsonArray { "body" }, "model_attributes_type",
            "Input should be a valid dictionary or object to extract fields from");
        return;
    }
    m_object = doc.object();
    m_parsed = true;
}

std::optional<QJsonValue> BodyReader::field(const QString &key, Need need)
{
    if (!m_parsed)
        return std::nullopt;
    const QJsonValue v = m_object.value(key);
    // An absent key counts as missing, but null counts as absent only for optional fields. A
    // required field set to null is returned and then fails the getter's type check.
    if (v.isUndefined() || (v.isNull() && need == Need::Optional)) {
        if (need == Need::Required)
            m_errors.add(QJsonArray { "body", key }, "missing", "Field required");
        return std::nullopt;
    }
    return v;
}

std::optional<QString> BodyReader::string(const QString &key, Need need, int minLength)
{
    const std::optional<QJsonValue> present = field(key, need);
    if (!present)
        return std::nullopt;
    const QJsonValue &v = *present;
    if (!v.isString()) {
        m_errors.add(QJsonArray { "body", key }, "string_type", "Input should be a valid string");
        return std::nullopt;
    }
    const QString s = v.toString();
    // Length is counted in UTF-16 code units, as QString::size counts. The message pluralises: "at
    // least 1 character" but "at least 3 characters".
    if (s.size() < minLength) {
        m_errors.add(QJsonArray { "body", key }, "string_too_short",
            QStringLiteral("String should have at least %1 character%2")
                .arg(minLength)
                .arg(minLength == 1 ? "" : "s"));
        return std::nullopt;
    }
    return s;
}

std::optional<bool> BodyReader::boolean(const QString &key, Need need)
{
    const std::optional<QJsonValue> present = field(key, need);
    if (!present)
        return std::nullopt;
    const QJsonValue &v = *present;
    if (!v.isBool()) {
        m_errors.add(QJsonArray { "body", key }, "bool_type", "Input should be a valid boolean");
        return std::nullopt;
    }
    return v.toBool();
}

std::optional<QMap<QString, QString>> BodyReader::stringMap(const QString &key, Need need)
{
    const std::optional<QJsonValue> present = field(key, need);
    if (!present)
        return std::nullopt;
    const QJsonValue &v = *present;
    if (!v.isObject()) {
        m_errors.add(QJsonArray { "body", key }, "dict_type", "Input should be a valid dictionary");
        return std::nullopt;
    }
    QMap<QString, QString> out;
    bool ok = true;
    const QJsonObject o = v.toObject();
    // Each non-string value is reported with its own key in loc before the whole map is rejected,
    // so one reply lists them all.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString()) {
            m_errors.add(
                QJsonArray { "body", key, it.key() }, "string_type", "Input should be a valid string");
            ok = false;
            continue;
        }
        out.insert(it.key(), it.value().toString());
    }
    if (!ok)
        return std::nullopt;
    return out;
}

std::optional<qint64> queryInteger(
    const Call &call, const QString &key, qint64 fallback, qint64 min, qint64 max, FieldErrors &errors)
{
    // An absent parameter yields the fallback without a range check.
    if (!call.hasQuery(key))
        return fallback;
    bool ok = false;
    const qint64 value = call.queryValue(key).toLongLong(&ok);
    if (!ok) {
        errors.add(QJsonArray { "query", key }, "int_parsing",
            "Input should be a valid integer, unable to parse string as an integer");
        return std::nullopt;
    }
    // Bounds are inclusive: with min 1 and max 100, 0 fails the first check and 101 the second.
    if (value < min) {
        errors.add(QJsonArray { "query", key }, "greater_than_equal",
            QStringLiteral("Input should be greater than or equal to %1").arg(min));
        return std::nullopt;
    }
    if (value > max) {
        errors.add(QJsonArray { "query", key }, "less_than_equal",
            QStringLiteral("Input should be less than or equal to %1").arg(max));
        return std::nullopt;
    }
    return value;
}

QString newUuid()
{
    // Without braces the text form is 36 characters: 32 hex digits and four hyphens.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString isoTime(const QDateTime &time)
{
    // Converted to UTC with milliseconds, so every timestamp shares one offset and one precision.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString isoNow()
{
    return isoTime(QDateTime::currentDateTimeUtc());
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    QRandomGenerator *gen = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

QByteArray base64Url(const QByteArray &data)
{
    // URL-safe alphabet (- and _ in place of + and /) with no padding, so 32 bytes give 43
    // characters.
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString randomUrlToken(int bytes)
{
    return QString::fromLatin1(base64Url(randomBytes(bytes)));
}

QString consoleEscaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters (line breaks, terminal escapes) and invisible format characters
        // (bidirectional overrides) would let a request forge or disguise a console line.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029
            || c.category() == QChar::Other_Format)
            out += u < 0x100 ? QStringLiteral("\\x%1").arg(int(u), 2, 16, QChar('0'))
                             : QStringLiteral("\\u%1").arg(int(u), 4, 16, QChar('0'));
        else if (u == '\\')
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

void console(const QString &line)
{
    // Each line is escaped, prefixed and flushed at once, so it appears immediately and on a line
    // of its own.
    std::fprintf(stderr, "[devbackend] %s\n", consoleEscaped(line).toUtf8().constData());
    std::fflush(stderr);
}

} // namespace devbackend
