#pragma once

#include "platform/permissions.h"

// X11 has no per-process permission prompts: what matters is whether the facilities exist.
class X11Permissions : public Permissions
{
public:
    bool accessibilityTrusted() override;
    bool selectionAccessAvailable() override;
    bool inputMonitoringGranted() override;
    bool microphoneGranted() override;
};
