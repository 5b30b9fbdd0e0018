/*
 * Chooses the kit's clock: the handed-over one first, then the installed platform's, and otherwise
 * stops the program with qFatal.
 */
#include "ui/kit/kitclock.h"

#include "platform/platform.h"

#include <QtGlobal>

namespace {
Clock *g_handed = nullptr;
} // namespace

void setKitClock(Clock *clock)
{
    g_handed = clock;
}

Clock &kitClock()
{
    if (g_handed)
        return *g_handed;
    if (Platform::isInstalled() && Platform::current().clock)
        return *Platform::current().clock;
    qFatal("kitClock: no clock was handed to the kit (setKitClock) and the platform has none");
}
