#pragma once

#include "platform/permissions.h"

#include <functional>

// X11 has no per-process permission prompts: what matters is whether the facilities exist.
class X11Permissions : public Permissions
{
public:
    // `audioInputExists` answers the microphone probe (it lives with voice input's recorder,
    // which loads its media stack on first use); without it there is no microphone.
    explicit X11Permissions(std::function<bool()> audioInputExists = {});

    bool accessibilityTrusted() override;
    bool selectionAccessAvailable() override;
    bool inputMonitoringGranted() override;
    bool microphoneGranted() override;

private:
    std::function<bool()> m_audioInputExists;
};
