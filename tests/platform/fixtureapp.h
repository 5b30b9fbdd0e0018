#pragma once

// Drives tests/e2e/fixture: starts it, waits for READY, and exchanges command lines while
// our own event loop keeps running (so our clipboard data stays served meanwhile).
#include "buildpath.h"
#include "stepceiling.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>

class FixtureApp
{
public:
    explicit FixtureApp(QStringList args = {})
    {
        m_process.setProgram(buildPath(CORVELLE_FIXTURE_PATH));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        const QString ready = waitFor(QStringLiteral("READY"), 60000); // a loaded machine starts it slowly
        m_pid = ready.section(' ', 1, 1).toLongLong();
    }
    ~FixtureApp()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_pid), SIGCONT);
        m_process.write("quit\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool isReady() const { return m_pid > 0; }
    qint64 pid() const { return m_pid; }

    // Sends a command and returns the first reply line that starts with `reply`. Every command
    // is answered, a clipboard read only once the owner has answered the fixture: a reply given
    // up on early would be taken by the next ask of the same kind as its own.
    QString ask(const QString &command, const QString &reply, int timeoutMs = 60000)
    {
        m_process.write(command.toUtf8() + '\n');
        return waitFor(reply, timeoutMs);
    }
    QString text(const QString &field)
    {
        const QString line = ask(QStringLiteral("texts"), QStringLiteral("TEXTS "));
        return QJsonDocument::fromJson(line.mid(6).toUtf8()).object().value(field).toString();
    }
    quint64 windowId(const QString &field) { return ask("winid " + field, "WINID ").mid(6).toULongLong(); }
    QRect geometry(const QString &field)
    {
        const QStringList p = ask("geometry " + field, "GEOMETRY ").mid(9).split(' ');
        return p.size() == 4 ? QRect(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt()) : QRect();
    }
    QString keys() { return ask(QStringLiteral("keys"), QStringLiteral("KEYS")).mid(5); }
    // The chords reported from now on until they make `expected` or differ from it: on a loaded
    // machine the fixture takes its time to handle them. A chord sent last, after others that
    // should not have come, is a marker: seen alone, none came before it.
    QString keysSeen(const QString &expected)
    {
        QStringList seen;
        (void)QTest::qWaitFor(
            [&] {
                if (const QString now = keys(); !now.isEmpty())
                    seen << now;
                const QString all = seen.join(QLatin1Char(','));
                return all == expected || !expected.startsWith(all);
            },
            StepCeilingMs);
        return seen.join(QLatin1Char(','));
    }
    // `field` holding `text` with the keyboard in it: its window activated (xdotool waits for the
    // window manager), then the field focused. Empty when done, else the step that failed.
    QString focusField(const QString &field, const QString &text)
    {
        if (ask("set " + field + ' ' + text, QStringLiteral("OK")).isEmpty())
            return QStringLiteral("the fixture did not set the text");
        const quint64 id = windowId(field);
        if (!id)
            return QStringLiteral("the fixture named no window");
        QProcess activate;
        activate.start(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(id) });
        if (!QTest::qWaitFor([&] { return activate.state() == QProcess::NotRunning; }, StepCeilingMs)
            || activate.exitStatus() != QProcess::NormalExit || activate.exitCode() != 0)
            return QStringLiteral("xdotool windowactivate %1: %2 %3")
                .arg(id)
                .arg(activate.exitCode())
                .arg(QString::fromUtf8(activate.readAllStandardError()));
        if (ask("focus " + field, QStringLiteral("FOCUSED")).isEmpty())
            return QStringLiteral("the fixture did not focus the field");
        return {};
    }
    void close()
    {
        m_process.write("quit\n");
        (void)QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 5000);
    }

private:
    QString waitFor(const QString &prefix, int timeoutMs)
    {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }

    QProcess m_process;
    qint64 m_pid = 0;
};
