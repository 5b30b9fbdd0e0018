#pragma once

// Probes for the three capabilities the product needs from the desktop. Each call asks afresh
// (the user may grant or remove a capability at any time) and must be cheap: the permission
// screens call all three once a second.
class Permissions
{
public:
    virtual ~Permissions() = default;
    // Selections can be read and written: on X11 this needs a display with XTest.
    virtual bool accessibilityTrusted() = 0;
    // Global input can be watched and synthesized key events posted: XInput2 is present.
    virtual bool inputMonitoringGranted() = 0;
    // Voice input can record: an audio input device exists.
    virtual bool microphoneGranted() = 0;
};
