#include "ui/kit/kitclock.h"

#include "platform/linux/systemclock.h"
#include "platform/platform.h"

Clock &kitClock()
{
    if (Platform::isInstalled() && Platform::current().clock)
        return *Platform::current().clock;
    static SystemClock fallback;
    return fallback;
}
