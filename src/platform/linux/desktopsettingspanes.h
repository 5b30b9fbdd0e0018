#pragma once

#include "platform/settingspanes.h"

#include <QList>
#include <QStringList>

// Opens the desktop's settings programs with fixed argument lists (never through a shell),
// trying the known desktops in order.
class DesktopSettingsPanes : public SettingsPanes
{
public:
    bool open(SettingsPane pane) override;

    // The candidate command lines for a pane, program first.
    static QList<QStringList> candidates(SettingsPane pane);
};
