#pragma once

// A program or file of this build that a test names: CMake's corvelle_test_paths() gives it
// relative to the test program's own folder, so that no folder of the checkout is compiled in.

#include <QCoreApplication>
#include <QDir>
#include <QString>

inline QString buildPath(const char *relative)
{
    return QDir::cleanPath(
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromUtf8(relative));
}
