#pragma once

#include <QObject>

// The desktop's question whether Corvelle may type into its windows (the remote-desktop
// portal's "Allow remote interaction"), while it is on screen: a paste waits for the answer
// there, and the user should know that it does. Main thread only.
class TypingConsent : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // True from the moment the desktop was asked to put the question until it answered.
    virtual bool isAsking() const = 0;

signals:
    void askingChanged();
};
