#pragma once

#include "platform/trayhost.h"

// A tray that is there or not, as the test says; setAvailable() is a panel starting or stopping.
class FakeTrayHost : public TrayHost
{
    Q_OBJECT
public:
    using TrayHost::TrayHost;
    bool isAvailable() override { return available; }
    void setAvailable(bool on)
    {
        available = on;
        emit availabilityChanged();
    }

    bool available = true;
};
