#pragma once

// Real input and window queries on the x11 harness, through xdotool.

#include "stepceiling.h"

#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// Runs xdotool to its end with the event loop turning meanwhile, as it would for real input: a
// window of this process answers the X server while xdotool waits on it (`--sync`, a selection),
// and nothing sleeps here, so a benchmark can time what follows. Whether it ran and succeeded;
// `output`, when given, gets what it printed.
inline bool xdotool(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(StepCeilingMs, &loop, &QEventLoop::quit);
    p.start(QStringLiteral("xdotool"), args);
    if (p.state() != QProcess::NotRunning)
        loop.exec();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    const bool done = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = done ? QString::fromUtf8(p.readAllStandardOutput()).trimmed() : QString();
    return done;
}
