#pragma once

#include <QAnyStringView>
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

// Every diagnostic line is a Qt message of one of the categories above; the console's message
// handler writes the lines of these categories to the sink as they are (no category or level is
// added), so tests can read them. Lines never carry a token, a code, a password or a URL query:
// callers pass descriptions, not payloads.

// A class's lines: its tag in brackets, a space and the text, in the class's category. The tag is
// written once, where the file declares the class's LogTag, not in each line:
//     constexpr LogTag portalLog { "PortalRemoteDesktop", lcPlatform };
//     portalLog.warning(u"The desktop took no keyboard");
//     portalLog.debug(u"Read %1 characters", count); // each argument fills the next %n, as arg()
// A line whose level is off costs one check: its text is neither formatted nor sent.
class LogTag
{
public:
    using Category = const QLoggingCategory &(*)();
    constexpr LogTag(const char *tag, Category category)
        : m_tag(tag)
        , m_category(category)
    {
    }

    template <typename... Args> void info(QAnyStringView text, const Args &...args) const
    {
        if (m_category().isInfoEnabled())
            write(QtInfoMsg, format(text, args...));
    }
    // Something failed.
    template <typename... Args> void warning(QAnyStringView text, const Args &...args) const
    {
        if (m_category().isWarningEnabled())
            write(QtWarningMsg, format(text, args...));
    }
    // Detail, off by default.
    template <typename... Args> void debug(QAnyStringView text, const Args &...args) const
    {
        if (m_category().isDebugEnabled())
            write(QtDebugMsg, format(text, args...));
    }

private:
    template <typename... Args> static QString format(QAnyStringView text, const Args &...args)
    {
        QString line = text.toString();
        ((line = line.arg(args)), ...);
        return line;
    }
    void write(QtMsgType level, const QString &text) const;

    const char *m_tag;
    Category m_category;
};

// Makes the console's handler Qt's message handler: the lines of the categories above go to the
// sink, every other message to the handler that was installed before. Returns that handler.
QtMessageHandler installConsoleHandler();

using ConsoleSink = std::function<void(const QString &)>;
// Replaces the sink (stderr, each line written through at once, by default); returns the
// previous one.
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
    QtMessageHandler m_previousHandler;
    bool m_everything;
};
