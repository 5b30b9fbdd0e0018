#pragma once

#include "platform/platform.h"

#include <memory>

// The Linux implementations of every platform port, owned together. The composition root
// builds one at start-up and installs ports() before any shared object is used; tests install
// doubles instead. Needs a QGuiApplication on X11 (xcb).
class LinuxPlatform
{
public:
    LinuxPlatform();
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform &) = delete;
    LinuxPlatform &operator=(const LinuxPlatform &) = delete;

    const Platform &ports() const { return m_ports; }

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    Platform m_ports;
};
