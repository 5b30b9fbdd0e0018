#include "log/console.h"

#include <cstdio>
#include <cstring>
#include <mutex>

Q_LOGGING_CATEGORY(lcApp, "corvelle.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcApi, "corvelle.api", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "corvelle.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSelection, "corvelle.selection", QtInfoMsg)
Q_LOGGING_CATEGORY(lcIsland, "corvelle.island", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "corvelle.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVoice, "corvelle.voice", QtInfoMsg)

namespace {
// Lines come from every thread (the input monitor and the readers log too).
std::mutex sinkMutex;

ConsoleSink &sink()
{
    static ConsoleSink s = [](const QString &line) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
    };
    return s;
}

bool isOurs(const char *category)
{
    return category && std::strncmp(category, "corvelle.", 9) == 0;
}

// Where the messages of other categories (Qt's own) go: the handler before ours.
QtMessageHandler otherMessages = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!isOurs(context.category)) {
        if (otherMessages)
            otherMessages(type, context, message);
        return;
    }
    const std::lock_guard lock(sinkMutex);
    sink()(message);
}

// Captures that want every line, whatever the rules (nested captures count), and the filter
// that was there before the first of them.
int everythingCaptures = 0;
QLoggingCategory::CategoryFilter filterBefore = nullptr;

void enableEverything(QLoggingCategory *category)
{
    if (filterBefore)
        filterBefore(category);
    if (isOurs(category->categoryName())) {
        for (QtMsgType level : { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg })
            category->setEnabled(level, true);
    }
}
} // namespace

void LogTag::write(QtMsgType level, const QString &text) const
{
    const QString line = QLatin1Char('[') + QLatin1String(m_tag) + QLatin1String("] ") + text;
    // nospace: the text is written as it is, a trailing space included.
    switch (level) {
    case QtDebugMsg:
        qCDebug(m_category).noquote().nospace() << line;
        break;
    case QtInfoMsg:
        qCInfo(m_category).noquote().nospace() << line;
        break;
    default:
        qCWarning(m_category).noquote().nospace() << line;
        break;
    }
}

QtMessageHandler installConsoleHandler()
{
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    if (previous != handleMessage)
        otherMessages = previous;
    return previous;
}

ConsoleSink setConsoleSink(ConsoleSink newSink)
{
    const std::lock_guard lock(sinkMutex);
    ConsoleSink previous = std::move(sink());
    sink() = std::move(newSink);
    return previous;
}

ConsoleCapture::ConsoleCapture(Lines which)
    : m_everything(which == Lines::everything)
{
    m_previous = setConsoleSink([this](const QString &line) { lines << line; });
    // A test runs without the application's start: the capture hears the lines itself.
    m_previousHandler = installConsoleHandler();
    if (m_everything && everythingCaptures++ == 0)
        filterBefore = QLoggingCategory::installFilter(enableEverything);
}

ConsoleCapture::~ConsoleCapture()
{
    if (m_everything && --everythingCaptures == 0)
        QLoggingCategory::installFilter(filterBefore);
    qInstallMessageHandler(m_previousHandler);
    setConsoleSink(std::move(m_previous));
}

int ConsoleCapture::countStartingWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}
