#pragma once

#include <QProcess>

// Ends a program a test started as a session's end would (SIGTERM), and waits for it; one that
// does not end within `ceilingMs` is killed, so that nothing of it outlives the case.
inline void endProcess(QProcess &process, int ceilingMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(ceilingMs)) {
        process.kill();
        process.waitForFinished(ceilingMs);
    }
}
