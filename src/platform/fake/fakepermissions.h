#pragma once

#include "platform/permissions.h"

// Answers set by the test; counts the probes so a test can tell when a check ran.
class FakePermissions : public Permissions
{
public:
    bool accessibility = false;
    bool inputMonitoring = false;
    bool microphone = false;
    int probes = 0;

    bool accessibilityTrusted() override
    {
        ++probes;
        return accessibility;
    }
    bool inputMonitoringGranted() override { return inputMonitoring; }
    bool microphoneGranted() override { return microphone; }
};
