#pragma once

#include "platform/typingconsent.h"

#include <utility>

// The desktop's question on demand: ask() puts it on screen, answer() takes it away.
class FakeTypingConsent : public TypingConsent
{
public:
    bool isAsking() const override { return m_asking; }
    void ask() { setAsking(true); }
    void answer() { setAsking(false); }

private:
    void setAsking(bool asking)
    {
        if (std::exchange(m_asking, asking) != asking)
            emit askingChanged();
    }
    bool m_asking = false;
};
