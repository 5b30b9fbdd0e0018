/*
 * A color scheme that a test sets by hand; setScheme() emits schemeChanged() only when the value
 * differs, so repeated sets stay silent.
 */
#pragma once

#include "platform/colorschemesource.h"

class FakeColorSchemeSource : public ColorSchemeSource
{
    Q_OBJECT
public:
    using ColorSchemeSource::ColorSchemeSource;
    Scheme scheme() const override { return m_scheme; }
    void setScheme(Scheme scheme)
    {
        if (scheme == m_scheme)
            return;
        m_scheme = scheme;
        emit schemeChanged();
    }

private:
    Scheme m_scheme = Scheme::Unknown;
};
