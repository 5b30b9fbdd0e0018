#pragma once

#include "platform/servicesentry.h"

// The services entry without a bus: call() is another program of the same user calling in.
class FakeServicesEntry : public ServicesEntry
{
    Q_OBJECT
public:
    using ServicesEntry::ServicesEntry;
    bool start() override
    {
        started = available;
        return available;
    }
    QString call(const QString &text) { return dispatch(text); }
    QCoro::Task<QString> callImproveSelection() { return dispatchSelection(); }

    bool available = true;
    bool started = false;
};
