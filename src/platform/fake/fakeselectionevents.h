#pragma once

#include "platform/selectionevents.h"

// Announcements a test makes itself.
class FakeSelectionEvents : public SelectionEvents
{
public:
    bool available = true;
    bool running = false;
    bool start() override { return running = available; }
    void stop() override { running = false; }
    // An application's announcement, delivered only while started (as the bus would).
    void announce(const AccessibleRef &element, qint64 pid)
    {
        if (running)
            emit textSelectionChanged(element, pid);
    }
};
