#pragma once

#include "platform/systemevents.h"

// Power events on demand: wake() is the machine waking up, shutDown() its shutdown.
class FakeSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    using SystemEvents::SystemEvents;
    bool start() override { return available; }
    void wake() { emit didWake(); }
    void shutDown() { emit shuttingDown(); }

    bool available = true;
};
