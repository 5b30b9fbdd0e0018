#pragma once

// What a program started by a test writes to its console, a line each, read as it comes: the
// account a failed step prints, and the lines that are themselves the behaviour (what the user
// is told, what must never be logged).
#include <QProcess>
#include <QStringList>

#include <algorithm>

class ProcessLog
{
public:
    explicit ProcessLog(QProcess &process)
        : m_process(process)
    {
    }

    // Every whole line written so far.
    const QStringList &lines()
    {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
        // What an ended program wrote last, with no line end after it.
        if (m_process.state() == QProcess::NotRunning && m_process.bytesAvailable() > 0)
            m_lines << QString::fromUtf8(m_process.readAll()).trimmed();
        return m_lines;
    }
    QString text() { return lines().join(QLatin1Char('\n')); }
    bool contains(const QString &line) { return lines().contains(line); }
    // Whether `line` was written at or after line `from`.
    bool containsFrom(const QString &line, qsizetype from) { return lines().indexOf(line, from) >= 0; }
    // Whether a line written at or after line `from` holds `words` (a line that goes on after them).
    bool mentions(const QString &words, qsizetype from = 0)
    {
        const QStringList &all = lines();
        return std::any_of(all.begin() + std::min(from, all.size()), all.end(),
            [&](const QString &line) { return line.contains(words); });
    }

    // The current step's lines start here.
    qsizetype mark()
    {
        m_mark = lines().size();
        return m_mark;
    }
    QStringList sinceMark() { return lines().mid(m_mark); }
    QString textSinceMark() { return sinceMark().join(QLatin1Char('\n')); }
    // The step's lines printed, but for those starting with `quiet` (a chatty part's).
    void printSinceMark(const QString &quiet)
    {
        for (const QString &line : sinceMark()) {
            if (!line.startsWith(quiet))
                qInfo("app: %s", qPrintable(line));
        }
    }
    // A new start of the program: nothing written yet.
    void clear()
    {
        m_lines.clear();
        m_mark = 0;
    }

private:
    QProcess &m_process;
    QStringList m_lines;
    qsizetype m_mark = 0;
};
