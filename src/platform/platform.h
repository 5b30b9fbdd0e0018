#pragma once

class Clock;
class SecureStorage;
class SettingsStore;

// The platform ports that the shared objects take their collaborators from. The composition
// root (src/app/) installs the Linux implementations; tests install doubles. Nothing here owns
// the ports: whoever installs them keeps them alive for as long as the shared objects live.
struct Platform
{
    SettingsStore *settings = nullptr;
    SecureStorage *secureStorage = nullptr;
    Clock *clock = nullptr;

    // Aborts if nothing was installed: a shared object built before the root is a bug.
    static const Platform &current();
    static bool isInstalled();
    static void install(const Platform &platform);
};
