#pragma once

#include "platform/localservicehost.h"

#include <QHash>

// The local service's system side as a test sets it: the port file's text, who listens on
// which port, and whether a start succeeds (it counts them).
class FakeLocalServiceHost : public LocalServiceHost
{
public:
    QString portFilePath = QStringLiteral("/run/user/1000/corvelle-devbackend.port");
    std::optional<QByteArray> portFileText;
    QHash<quint16, Listener> listeners; // a port not here: nothing listens
    uid_t uid = 1000;
    bool startSucceeds = false;
    int starts = 0;

    QString portFile() const override { return portFilePath; }
    std::optional<QByteArray> readPortFile() const override
    {
        return portFilePath.isEmpty() ? std::nullopt : portFileText;
    }
    Listener listenerAt(quint16 port) const override
    {
        return listeners.value(port, Listener { Listener::Kind::Nothing, 0 });
    }
    uid_t user() const override { return uid; }
    bool startService(int, QString *error) override
    {
        ++starts;
        if (!startSucceeds && error)
            *error = QStringLiteral("Failed to connect to bus: No medium found");
        return startSucceeds;
    }
};
