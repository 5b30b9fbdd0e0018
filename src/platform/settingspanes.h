#pragma once

enum class SettingsPane { Accessibility, Microphone };

// The desktop's own settings, opened on a pane.
class SettingsPanes
{
public:
    virtual ~SettingsPanes() = default;
    // False when no settings program for the pane was found or it could not be started.
    virtual bool open(SettingsPane pane) = 0;
};
