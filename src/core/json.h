#pragma once

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Backend answers use snake_case keys; records use camelCase field names.
// "tokens_used" -> "tokensUsed", "user_ID" -> "userId", "_private_key_" -> "_privateKey_".
// A key with no underscore between its leading and trailing ones is returned unchanged.
QString convertKeyFromSnakeCase(const QString &key);
// Converts every key of the object, of nested objects and of objects inside arrays.
QJsonObject convertKeysFromSnakeCase(const QJsonObject &object);
QJsonValue convertKeysFromSnakeCase(const QJsonValue &value);

// A text from a service as a screen may show it: control characters (NUL included) become
// spaces and white space is simplified.
QString displayText(const QString &text);

// Parses an answer body into a JSON object (no key conversion); throws DecodingError when the
// body is empty, not JSON or not an object.
QJsonObject parseJsonObject(const QByteArray &body);

// Strict reading of one record's fields. Required: missing, null or of the wrong type throws
// DecodingError naming the field. Optional: missing or null is absent, the wrong type throws.
// Keys that match no field are simply never asked for.
class JsonReader
{
public:
    explicit JsonReader(const QJsonObject &object)
        : m_object(object)
    {
    }

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    QStringList stringList(const QString &key) const;
    std::optional<QStringList> optionalStringList(const QString &key) const;

    // A nested record; a failure inside it names "key.field".
    template <class T> T object(const QString &key) const
    {
        const QJsonValue v = required(key, QJsonValue::Object, "an object");
        try {
            return T::fromJson(v.toObject());
        } catch (const DecodingError &e) {
            throw e.within(key);
        }
    }

    // A list of records; one bad element fails the whole list ("key[3].field").
    template <class T> QList<T> list(const QString &key) const
    {
        const QJsonArray array = required(key, QJsonValue::Array, "a list").toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString where = QStringLiteral("%1[%2]").arg(key).arg(i);
            if (!array.at(i).isObject())
                throw DecodingError(where, QStringLiteral("expected an object"));
            try {
                out.append(T::fromJson(array.at(i).toObject()));
            } catch (const DecodingError &e) {
                throw e.within(where);
            }
        }
        return out;
    }

private:
    QJsonValue required(const QString &key, QJsonValue::Type type, const char *expected) const;
    // Null when missing or null; throws when present with another type.
    QJsonValue optional(const QString &key, QJsonValue::Type type, const char *expected) const;

    QJsonObject m_object;
};

// Request bodies: explicit key tables, absent optionals left out.
class JsonWriter
{
public:
    JsonWriter &set(const QString &key, const QString &value);
    JsonWriter &set(const QString &key, bool value);
    JsonWriter &set(const QString &key, const QMap<QString, QString> &map);
    // A literal would otherwise silently pick the bool overload.
    JsonWriter &set(const QString &key, const char *value) = delete;
    template <class T> JsonWriter &setIfPresent(const QString &key, const std::optional<T> &value)
    {
        if (value)
            set(key, *value);
        return *this;
    }
    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};
