/*
 * Records every pane asked for, whether or not opening works; `available` decides what open()
 * returns.
 */
#pragma once

#include "platform/settingspanes.h"

#include <QList>

class FakeSettingsPanes : public SettingsPanes
{
public:
    bool open(SettingsPane pane) override
    {
        opened << pane;
        return available;
    }
    QList<SettingsPane> opened;
    bool available = true;
};
