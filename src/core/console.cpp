/*
 * Routes every diagnostic line through one replaceable sink, by default written as UTF-8 to stderr
 * and flushed. ConsoleCapture swaps in a sink that appends to its lines and puts the previous sink
 * back when destroyed, so captures nest when destroyed in reverse order.
 */
#include "core/console.h"

#include <cstdio>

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
} // namespace

void consoleLine(const QString &line)
{
    sink()(line);
}

ConsoleSink setConsoleSink(ConsoleSink newSink)
{
    ConsoleSink previous = std::move(sink());
    sink() = std::move(newSink);
    return previous;
}

ConsoleCapture::ConsoleCapture()
{
    m_previous = setConsoleSink([this](const QString &line) { lines << line; });
}

ConsoleCapture::~ConsoleCapture()
{
    setConsoleSink(std::move(m_previous));
}

int ConsoleCapture::countStartingWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}
