#include "platform/settingsstore.h"

QVariant SettingsStore::value(const QString &key, const QVariant &fallback) const
{
    if (contains(key))
        return readValue(key);
    return m_defaults.value(key, fallback);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    writeValue(key, value);
    emit changed(key);
}

void SettingsStore::remove(const QString &key)
{
    if (!contains(key))
        return;
    removeValue(key);
    emit changed(key);
}

void SettingsStore::registerDefaults(const QVariantHash &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}
