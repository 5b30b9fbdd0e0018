#pragma once

#include <QObject>

// Power events of the machine the session runs on.
class SystemEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts listening. False when the source cannot be reached (no system bus, no logind);
    // the application then runs without wake events.
    virtual bool start() = 0;

signals:
    // The machine woke from suspend or hibernation.
    void didWake();
    // The machine is about to shut down or restart. The source holds the shutdown back (within
    // the desktop's limit) until this process ends, so what must happen at the end can.
    void shuttingDown();
};
