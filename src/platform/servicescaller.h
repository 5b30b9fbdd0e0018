#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

// The calling side of the services entry (see ServicesEntry): hands a text, a start or URLs to
// the running instance, as another program of the user would.
class ServicesCaller
{
public:
    struct Reply
    {
        enum class Status {
            Accepted, // the instance took the text on
            Declined, // the instance answered with a reason
            NoInstance, // nobody holds the entry's name
            Failed, // no usable answer (no bus, refused, time-out)
        };
        Status status = Status::Failed;
        QString reason; // the instance's reason, or what went wrong
    };

    virtual ~ServicesCaller() = default;
    virtual QCoro::Task<Reply> improvePrompt(QString text) = 0;
    // Asks the running instance to read the selection itself and improve it.
    virtual QCoro::Task<Reply> improveSelection() = 0;
    // Hands the running instance a plain start ("re-open") or URLs to open.
    virtual QCoro::Task<Reply> activate() = 0;
    virtual QCoro::Task<Reply> open(QStringList uris) = 0;
};
