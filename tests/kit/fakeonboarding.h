#pragma once

#include <QObject>

// The first-run state as the coach-mark tour sees it: two flags and the "seen" call.
class FakeOnboarding : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasSeenPopoverCoachMarks MEMBER seen)
    Q_PROPERTY(bool isOnboardingComplete MEMBER complete NOTIFY isOnboardingCompleteChanged)
public:
    bool seen = false;
    bool complete = true;
    int markCalls = 0;
    Q_SIGNAL void isOnboardingCompleteChanged();
    Q_INVOKABLE void markPopoverCoachMarksSeen()
    {
        seen = true;
        ++markCalls;
    }
};
