#include "platform/platform.h"

#include <QtGlobal>

namespace {
Platform g_platform;
bool g_installed = false;
} // namespace

const Platform &Platform::current()
{
    if (!g_installed)
        qFatal("Platform::current() used before Platform::install()");
    return g_platform;
}

bool Platform::isInstalled()
{
    return g_installed;
}

void Platform::install(const Platform &platform)
{
    g_platform = platform;
    g_installed = true;
}

struct Platform::Installation::Previous
{
    Platform platform;
    bool installed;
};

Platform::Installation::Installation(const Platform &platform)
    : m_previous(new Previous { g_platform, g_installed })
{
    install(platform);
}

Platform::Installation::~Installation()
{
    g_platform = m_previous->platform;
    g_installed = m_previous->installed;
    delete m_previous;
}
