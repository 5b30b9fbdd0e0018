#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <functional>

// The subsystems' logging categories. Info and warning lines are on by default, debug lines
// (detail) off; QT_LOGGING_RULES changes either per category, e.g.
// QT_LOGGING_RULES="corvelle.auth.debug=true;corvelle.selection.info=false".
Q_DECLARE_LOGGING_CATEGORY(lcApp) // corvelle.app: start-up, deep links, windows, updates
Q_DECLARE_LOGGING_CATEGORY(lcApi) // corvelle.api: backend requests and the data they load
Q_DECLARE_LOGGING_CATEGORY(lcAuth) // corvelle.auth: session, sign-in, keychain
Q_DECLARE_LOGGING_CATEGORY(lcSelection) // corvelle.selection: gestures, hot keys, reading, pasting back
Q_DECLARE_LOGGING_CATEGORY(lcIsland) // corvelle.island: the floating island
Q_DECLARE_LOGGING_CATEGORY(lcPlatform) // corvelle.platform: permissions and desktop facilities
Q_DECLARE_LOGGING_CATEGORY(lcVoice) // corvelle.voice: recording and transcription

// Every diagnostic line goes through here so tests can read them. Lines never carry a token,
// a code, a password or a URL query: callers pass descriptions, not payloads. A line is written
// as it is (no category or level is added) when its category is enabled for its level.
void consoleLine(const QLoggingCategory &category, const QString &line); // info
void consoleWarning(const QLoggingCategory &category, const QString &line); // something failed
void consoleDebug(const QLoggingCategory &category, const QString &line); // detail, off by default
// A line without a category counts as the application's (corvelle.app, info).
void consoleLine(const QString &line);

using ConsoleSink = std::function<void(const QString &)>;
// Replaces the sink (stderr by default); returns the previous one.
ConsoleSink setConsoleSink(ConsoleSink sink);

// Collects lines for the lifetime of the object (tests): by default the lines the console
// would show under the current rules; with `everything`, every line of every category and
// level, whatever the rules say (for the checks that no line ever carries a secret).
class ConsoleCapture
{
public:
    enum class Lines { asShown, everything };
    explicit ConsoleCapture(Lines which = Lines::asShown);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    QStringList lines;
    bool contains(const QString &line) const { return lines.contains(line); }
    int countStartingWith(const QString &prefix) const;

private:
    ConsoleSink m_previous;
    bool m_everything;
};
