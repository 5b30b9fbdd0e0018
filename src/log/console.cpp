#include "log/console.h"

#include <cstdio>

Q_LOGGING_CATEGORY(lcApp, "corvelle.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApi, "corvelle.api", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "corvelle.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSelection, "corvelle.selection", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIsland, "corvelle.island", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "corvelle.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVoice, "corvelle.voice", QtInfoMsg)

namespace {
ConsoleSink &sink()
{
    static ConsoleSink s = [](const QString &line) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    };
    return s;
}

// Captures that want every line, whatever the rules (nested captures count).
int everythingCaptures = 0;

void write(const QLoggingCategory &category, QtMsgType level, const QString &line)
{
    if (everythingCaptures > 0 || category.isEnabled(level))
        sink()(line);
}
} // namespace

void consoleLine(const QLoggingCategory &category, const QString &line)
{
    write(category, QtInfoMsg, line);
}

void consoleWarning(const QLoggingCategory &category, const QString &line)
{
    write(category, QtWarningMsg, line);
}

void consoleDebug(const QLoggingCategory &category, const QString &line)
{
    write(category, QtDebugMsg, line);
}

void consoleLine(const QString &line)
{
    write(lcApp(), QtInfoMsg, line);
}

ConsoleSink setConsoleSink(ConsoleSink newSink)
{
    ConsoleSink previous = std::move(sink());
    sink() = std::move(newSink);
    return previous;
}

ConsoleCapture::ConsoleCapture(Lines which)
    : m_everything(which == Lines::everything)
{
    m_previous = setConsoleSink([this](const QString &line) { lines << line; });
    if (m_everything)
        ++everythingCaptures;
}

ConsoleCapture::~ConsoleCapture()
{
    if (m_everything)
        --everythingCaptures;
    setConsoleSink(std::move(m_previous));
}

int ConsoleCapture::countStartingWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}
