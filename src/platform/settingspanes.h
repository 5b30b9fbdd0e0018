#pragma once

// Keyboard: where the desktop binds its own keyboard shortcuts to commands.
enum class SettingsPane { Accessibility, Microphone, Keyboard };

// The desktop's own settings, opened on a pane.
class SettingsPanes
{
public:
    virtual ~SettingsPanes() = default;
    // False when no settings program for the pane was found or it could not be started.
    virtual bool open(SettingsPane pane) = 0;
};
