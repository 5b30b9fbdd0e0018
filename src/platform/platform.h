#pragma once

class Clock;
class SecureStorage;
class SettingsStore;
class Permissions;
class WebAuthenticator;
class Clipboard;
class KeySynth;
class Accessibility;
class Workspace;
class InputMonitor;
class GlobalShortcuts;
class ServicesEntry;
class SettingsPanes;
class ColorSchemeSource;
class SystemEvents;
class AudioRecorder;

// The platform ports that the shared objects take their collaborators from. The composition
// root (src/app/) installs the Linux implementations; tests install doubles. Nothing here owns
// the ports: whoever installs them keeps them alive for as long as the shared objects live.
// A port that a test does not need may stay null.
struct Platform
{
    SettingsStore *settings = nullptr;
    SecureStorage *secureStorage = nullptr;
    Clock *clock = nullptr;
    Permissions *permissions = nullptr;           // accessibility / input monitoring / microphone probes
    WebAuthenticator *webAuth = nullptr;          // system browser for OAuth, callback hand-off
    Clipboard *clipboard = nullptr;               // CLIPBOARD + PRIMARY, snapshot and restore
    KeySynth *keys = nullptr;                     // synthetic copy / paste / select-all chords
    Accessibility *accessibility = nullptr;       // AT-SPI reader and writer
    Workspace *workspace = nullptr;               // active window, activation, open URL, screens
    InputMonitor *inputMonitor = nullptr;         // global mouse and key gestures
    GlobalShortcuts *shortcuts = nullptr;         // grabbed key combinations
    ServicesEntry *servicesEntry = nullptr;       // session D-Bus entry for other applications
    SettingsPanes *settingsPanes = nullptr;       // desktop settings opened with fixed argv
    ColorSchemeSource *colorScheme = nullptr;     // desktop light/dark preference (portal)
    SystemEvents *systemEvents = nullptr;         // wake from sleep
    AudioRecorder *audioRecorder = nullptr;       // microphone to an AAC file, with a level meter

    // Aborts if nothing was installed: a shared object built before the root is a bug.
    static const Platform &current();
    static bool isInstalled();
    static void install(const Platform &platform);
};
