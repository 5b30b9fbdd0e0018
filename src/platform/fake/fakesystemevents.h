#pragma once

#include "platform/systemevents.h"

// Power events on demand: wake() is the machine waking up.
class FakeSystemEvents : public SystemEvents
{
    Q_OBJECT
public:
    using SystemEvents::SystemEvents;
    bool start() override { return available; }
    void wake() { emit didWake(); }

    bool available = true;
};
