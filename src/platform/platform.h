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
class SelectionEvents;
class TypingConsent;

// The platform ports. Objects get the ports they need as constructor arguments; the installed
// set (Platform::current()) is for what QML instantiates and the kit, which take no arguments.
// Application installs LinuxPlatform's ports for its lifetime; tests install a FakePlatform's.
// Nothing here owns the ports. A port that a test does not need may stay null.
struct Platform
{
    SettingsStore *settings = nullptr;
    SecureStorage *secureStorage = nullptr;
    Clock *clock = nullptr;
    Permissions *permissions = nullptr; // accessibility / input monitoring / microphone probes
    WebAuthenticator *webAuth = nullptr; // system browser for OAuth, callback hand-off
    Clipboard *clipboard = nullptr; // CLIPBOARD + PRIMARY, snapshot and restore
    KeySynth *keys = nullptr; // synthetic copy / paste / select-all chords
    Accessibility *accessibility = nullptr; // AT-SPI reader and writer
    Workspace *workspace = nullptr; // active window, activation, open URL, screens
    InputMonitor *inputMonitor = nullptr; // global mouse and key gestures
    GlobalShortcuts *shortcuts = nullptr; // grabbed key combinations
    ServicesEntry *servicesEntry = nullptr; // session D-Bus entry for other applications
    SettingsPanes *settingsPanes = nullptr; // desktop settings opened with fixed argv
    ColorSchemeSource *colorScheme = nullptr; // desktop light/dark preference (portal)
    SystemEvents *systemEvents = nullptr; // wake from sleep
    AudioRecorder *audioRecorder = nullptr; // microphone to an AAC file, with a level meter
    SelectionEvents *selectionEvents = nullptr; // applications' own selection announcements (Wayland)
    TypingConsent *typingConsent = nullptr; // the desktop's question before we may type (Wayland)

    // Aborts if nothing was installed: a QML object made before the application is a bug.
    static const Platform &current();
    static bool isInstalled();
    static void install(const Platform &platform);

    // Installs `platform` for its own lifetime, then restores what was installed before.
    class Installation
    {
    public:
        explicit Installation(const Platform &platform);
        ~Installation();
        Installation(const Installation &) = delete;
        Installation &operator=(const Installation &) = delete;

    private:
        struct Previous;
        Previous *m_previous;
    };
};
