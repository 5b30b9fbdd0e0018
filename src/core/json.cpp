/*
 * Converts snake_case answer keys to camelCase, cleans service text for display, and parses answer
 * bodies into objects. It also implements JsonReader's typed getters and JsonWriter's setters.
 * Every JsonReader getter goes through required() or optional(), which throw DecodingError naming
 * the key. Integers are further checked by toInteger, and string lists by toStringList, which adds
 * the element index to the field name.
 */
#include "core/json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

#include <cmath>

// A trace of "_private_key_": first=1, last=11, core "private_key", words "private" and "key",
// result "_" + "private" + "Key" + "_". "user_ID" gives "userId" because each later word is
// lowercased after its first letter. "a__b" gives "aB" because empty parts are skipped.
QString convertKeyFromSnakeCase(const QString &key)
{
    qsizetype first = 0;
    while (first < key.size() && key.at(first) == QLatin1Char('_'))
        ++first;
    if (first == key.size())
        return key; // empty or only underscores
    qsizetype last = key.size() - 1;
    // This cannot run below first, because a non-underscore character exists at index first.
    while (key.at(last) == QLatin1Char('_'))
        --last;
    const QString core = key.mid(first, last - first + 1);
    // With no inner underscore the key is returned untouched, case included, so "userId" keeps its
    // capitals.
    if (!core.contains(QLatin1Char('_')))
        return key;

    const QStringList words = core.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    QString out = key.left(first) + words.first().toLower();
    for (qsizetype i = 1; i < words.size(); ++i)
        out += words.at(i).left(1).toUpper() + words.at(i).mid(1).toLower();
    return out + key.mid(last + 1);
}

QJsonValue convertKeysFromSnakeCase(const QJsonValue &value)
{
    if (value.isObject())
        return convertKeysFromSnakeCase(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(convertKeysFromSnakeCase(element));
        return out;
    }
    return value;
}

QJsonObject convertKeysFromSnakeCase(const QJsonObject &object)
{
    QJsonObject out;
    // If two keys convert to the same name, insert() keeps the value of the one that comes later
    // in the object's key order.
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(convertKeyFromSnakeCase(it.key()), convertKeysFromSnakeCase(it.value()));
    return out;
}

QString displayText(const QString &text)
{
    QString out = text;
    // Tabs, newlines and NUL are Other_Control and become spaces. simplified() then trims and
    // collapses the runs, so "a\t\n b" becomes "a b".
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return out.simplified();
}

QJsonObject parseJsonObject(const QByteArray &body)
{
    // A body that is only white space counts as empty.
    if (body.trimmed().isEmpty())
        throw DecodingError({}, QStringLiteral("the answer is empty"));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // The reason carries Qt's parse message and byte offset, never any payload text.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError({},
            QStringLiteral("the answer is not valid JSON (%1 at offset %2)")
                .arg(error.errorString())
                .arg(error.offset));
    if (!doc.isObject())
        throw DecodingError({}, QStringLiteral("the answer is not a JSON object"));
    return doc.object();
}

// Missing is checked before null, and null before type, because a null value has its own type and
// would otherwise be reported as a wrong type.
QJsonValue JsonReader::required(const QString &key, QJsonValue::Type type, const char *expected) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd())
        throw DecodingError(key, QStringLiteral("required field is missing"));
    if (it->isNull())
        throw DecodingError(key, QStringLiteral("required field is null"));
    if (it->type() != type)
        throw DecodingError(key, QStringLiteral("expected %1").arg(QLatin1String(expected)));
    return *it;
}

// An absent value comes back as a null QJsonValue, which the optional getters map to nullopt.
QJsonValue JsonReader::optional(const QString &key, QJsonValue::Type type, const char *expected) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull())
        return QJsonValue();
    if (it->type() != type)
        throw DecodingError(key, QStringLiteral("expected %1").arg(QLatin1String(expected)));
    return *it;
}

QString JsonReader::string(const QString &key) const
{
    return required(key, QJsonValue::String, "a string").toString();
}

std::optional<QString> JsonReader::optionalString(const QString &key) const
{
    const QJsonValue v = optional(key, QJsonValue::String, "a string");
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

bool JsonReader::boolean(const QString &key) const
{
    return required(key, QJsonValue::Bool, "a Boolean").toBool();
}

std::optional<bool> JsonReader::optionalBoolean(const QString &key) const
{
    const QJsonValue v = optional(key, QJsonValue::Bool, "a Boolean");
    return v.isNull() ? std::nullopt : std::optional<bool>(v.toBool());
}

namespace {

// Whole numbers that fit a signed 64-bit integer; a fraction or an overflow is a wrong type.
qint64 toInteger(const QString &key, const QJsonValue &v)
{
    // When the value is held as an integer, its variant is LongLong and all 64 bits are used
    // directly. Only otherwise is the double checked.
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong)
        return var.toLongLong();
    // 3.0 gives 3. 3.5 fails the trunc test, 1e19 fails the upper bound, and NaN or infinity fail
    // isfinite.
    const double d = v.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
        throw DecodingError(key, QStringLiteral("expected a 64-bit integer"));
    return qint64(d);
}

} // namespace

qint64 JsonReader::integer(const QString &key) const
{
    return toInteger(key, required(key, QJsonValue::Double, "a 64-bit integer"));
}

std::optional<qint64> JsonReader::optionalInteger(const QString &key) const
{
    const QJsonValue v = optional(key, QJsonValue::Double, "a 64-bit integer");
    return v.isNull() ? std::nullopt : std::optional<qint64>(toInteger(key, v));
}

double JsonReader::number(const QString &key) const
{
    return required(key, QJsonValue::Double, "a number").toDouble();
}

std::optional<double> JsonReader::optionalNumber(const QString &key) const
{
    const QJsonValue v = optional(key, QJsonValue::Double, "a number");
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

namespace {
// In "tags": ["a", 1], the error names the field "tags[1]".
QStringList toStringList(const QString &key, const QJsonArray &array)
{
    QStringList out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isString())
            throw DecodingError(
                QStringLiteral("%1[%2]").arg(key).arg(i), QStringLiteral("expected a string"));
        out.append(array.at(i).toString());
    }
    return out;
}
} // namespace

QStringList JsonReader::stringList(const QString &key) const
{
    return toStringList(key, required(key, QJsonValue::Array, "a list").toArray());
}

std::optional<QStringList> JsonReader::optionalStringList(const QString &key) const
{
    const QJsonValue v = optional(key, QJsonValue::Array, "a list");
    return v.isNull() ? std::nullopt : std::optional<QStringList>(toStringList(key, v.toArray()));
}

// Inserting under an existing key replaces its value.
JsonWriter &JsonWriter::set(const QString &key, const QString &value)
{
    m_object.insert(key, value);
    return *this;
}

JsonWriter &JsonWriter::set(const QString &key, bool value)
{
    m_object.insert(key, value);
    return *this;
}

// Each map entry becomes a string member of a nested object.
JsonWriter &JsonWriter::set(const QString &key, const QMap<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), it.value());
    m_object.insert(key, object);
    return *this;
}
