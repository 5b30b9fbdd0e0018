/*
 * Declares a SettingsStore backed by an INI-format QSettings, either at the user-scope default
 * location or at a given file path.
 */
#pragma once

#include "platform/settingsstore.h"

#include <QSettings>

// Preferences in QSettings: ~/.config/Tamberlow/Corvelle.ini by default, or a given file.
class QSettingsStore : public SettingsStore
{
    Q_OBJECT
public:
    explicit QSettingsStore(QObject *parent = nullptr);
    explicit QSettingsStore(const QString &iniFile, QObject *parent = nullptr);

    bool contains(const QString &key) const override;
    // Writes pending changes to the file now instead of leaving that to QSettings.
    void sync() { m_settings.sync(); }
    QString fileName() const { return m_settings.fileName(); }

protected:
    QVariant readValue(const QString &key) const override;
    void writeValue(const QString &key, const QVariant &value) override;
    void removeValue(const QString &key) override;

private:
    QSettings m_settings;
};
