/*
 * Implements SettingsStore on a QSettings held as a member; every lookup, read, write and removal
 * passes straight to it by key.
 */
#include "platform/linux/qsettingsstore.h"

QSettingsStore::QSettingsStore(QObject *parent)
    : SettingsStore(parent)
    , m_settings(QSettings::IniFormat, QSettings::UserScope, "Tamberlow", "Corvelle")
{
}

QSettingsStore::QSettingsStore(const QString &iniFile, QObject *parent)
    : SettingsStore(parent)
    , m_settings(iniFile, QSettings::IniFormat)
{
}

bool QSettingsStore::contains(const QString &key) const
{
    return m_settings.contains(key);
}

QVariant QSettingsStore::readValue(const QString &key) const
{
    return m_settings.value(key);
}

void QSettingsStore::writeValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
}

void QSettingsStore::removeValue(const QString &key)
{
    m_settings.remove(key);
}
