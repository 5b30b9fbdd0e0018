#pragma once

#include <QHash>
#include <QObject>
#include <QVariant>

// Key/value store for preferences and first-run flags. Registered defaults answer for keys
// that were never written, and are never persisted.
class SettingsStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    bool boolValue(const QString &key, bool fallback = false) const { return value(key, fallback).toBool(); }
    // True only for keys that were written (registered defaults do not count).
    virtual bool contains(const QString &key) const = 0;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void registerDefaults(const QVariantHash &defaults);

signals:
    void changed(const QString &key);

protected:
    virtual QVariant readValue(const QString &key) const = 0;
    virtual void writeValue(const QString &key, const QVariant &value) = 0;
    virtual void removeValue(const QString &key) = 0;

private:
    QVariantHash m_defaults;
};
