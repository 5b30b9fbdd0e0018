#pragma once

#include <QObject>

// The desktop's light/dark preference. Qt 6.4 has no colour-scheme API, so the desktop is asked
// through its own channel; `Unknown` means nobody answered and callers fall back to the palette.
class ColorSchemeSource : public QObject
{
    Q_OBJECT
public:
    enum class Scheme { Unknown, NoPreference, PreferDark, PreferLight };
    Q_ENUM(Scheme)

    using QObject::QObject;
    virtual Scheme scheme() const = 0;

signals:
    void schemeChanged();
};
