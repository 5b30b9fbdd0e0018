#pragma once

// Probes for the three capabilities the product needs from the desktop. Each call asks afresh
// (the user may grant or remove a capability at any time) and must be cheap: the permission
// screens call all three once a second.
class Permissions
{
public:
    virtual ~Permissions() = default;
    // The accessibility permission: on Linux the desktop's accessibility support is switched
    // on (org.a11y.Status.IsEnabled), so applications share their text with us.
    virtual bool accessibilityTrusted() = 0;
    // Selections can be read and written at all: with the permission, or without it through
    // the X selections and synthetic key chords (on X11 a display with XTest).
    virtual bool selectionAccessAvailable() { return accessibilityTrusted(); }
    // Global input can be watched and synthesized key events posted: XInput2 is present.
    virtual bool inputMonitoringGranted() = 0;
    // Voice input can record: an audio input device exists.
    virtual bool microphoneGranted() = 0;
};
