/*
 * Holds settings only in a QVariantHash, so SettingsStore's read, write and remove hooks touch no
 * file. writtenKeys() lists every key stored and not yet removed, in no set order.
 */
#pragma once

#include "platform/settingsstore.h"

class MemorySettingsStore : public SettingsStore
{
    Q_OBJECT
public:
    using SettingsStore::SettingsStore;
    bool contains(const QString &key) const override { return m_values.contains(key); }
    QStringList writtenKeys() const { return m_values.keys(); }

protected:
    QVariant readValue(const QString &key) const override { return m_values.value(key); }
    void writeValue(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void removeValue(const QString &key) override { m_values.remove(key); }

private:
    QVariantHash m_values;
};
