#pragma once

#include "platform/accessibility.h"

#include <QObject>

// Selection changes that applications announce themselves, element by element: the road to
// selections where no global pointer stream exists (native Wayland windows). Our own
// process's announcements never leave it.
class SelectionEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // False when the announcements cannot be received here (no accessibility bus).
    virtual bool start() = 0;
    virtual void stop() = 0;

signals:
    // `element`'s selection changed (grew, moved or went) in the application with process id
    // `pid` (0 when the bus does not say).
    void textSelectionChanged(AccessibleRef element, qint64 pid);
};
