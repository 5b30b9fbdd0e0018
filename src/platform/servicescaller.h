#pragma once

#include <QString>
#include <QCoroTask>

// The calling side of the services entry (see ServicesEntry): hands a text to the running
// instance, as another program of the user would.
class ServicesCaller
{
public:
    struct Reply
    {
        enum class Status {
            Accepted,   // the instance took the text on
            Declined,   // the instance answered with a reason
            NoInstance, // nobody holds the entry's name
            Failed,     // no usable answer (no bus, refused, time-out)
        };
        Status status = Status::Failed;
        QString reason; // the instance's reason, or what went wrong
    };

    virtual ~ServicesCaller() = default;
    virtual QCoro::Task<Reply> improvePrompt(QString text) = 0;
};
