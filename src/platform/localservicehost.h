#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// The operating system's side of the user's own local service (the development backend that the
// package runs as a systemd user service): the file in the user's runtime folder where it names
// its port, who listens on a loopback port, and the service manager that starts it. Each call
// asks the system anew; nothing is remembered.
class LocalServiceHost
{
public:
    struct Listener
    {
        enum class Kind {
            User, // the program of `uid` listens there
            Nothing, // nothing listens there
            Unknown, // whose it is cannot be told
        };
        Kind kind = Kind::Unknown;
        uid_t uid = 0;
    };

    virtual ~LocalServiceHost() = default;

    // Where the running service names its port; empty when the user's runtime folder is unknown.
    virtual QString portFile() const = 0;
    // The start of that file; none when it cannot be read (the service is not running).
    virtual std::optional<QByteArray> readPortFile() const = 0;
    // Who listens where a connection to 127.0.0.1:`port` would arrive.
    virtual Listener listenerAt(quint16 port) const = 0;
    // The user we run as.
    virtual uid_t user() const = 0;
    // Asks the service manager to start the service, waiting at most `timeoutMs`; false, with
    // what it said, when it did not.
    virtual bool startService(int timeoutMs, QString *error) = 0;
};
