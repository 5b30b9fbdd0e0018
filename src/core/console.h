#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Every diagnostic line goes through here so tests can read them. Lines never carry a token,
// a code, a password or a URL query: callers pass descriptions, not payloads.
void consoleLine(const QString &line);

using ConsoleSink = std::function<void(const QString &)>;
// Replaces the sink (stderr by default); returns the previous one.
ConsoleSink setConsoleSink(ConsoleSink sink);

// Collects lines for the lifetime of the object (tests).
class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    QStringList lines;
    bool contains(const QString &line) const { return lines.contains(line); }
    int countStartingWith(const QString &prefix) const;

private:
    ConsoleSink m_previous;
};
