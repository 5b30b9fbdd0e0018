#pragma once

// Looking at the real `corvelle` binary from a test on the x11 harness: its visible windows (by
// xdotool), screenshots, the environment that points it at the development backend, and a signed-in
// session stored where it looks at start.

#include "core/auth/authclient.h"
#include "core/auth/authtypes.h"
#include "platform/linux/keychainstorage.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QUrl>

#include <optional>

namespace appbinary {

inline QString xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

struct Window
{
    QString id;
    QString name;
    QRect geometry;
};

// The visible top-level windows of `pid`.
inline QList<Window> visibleWindows(qint64 pid)
{
    QList<Window> result;
    const QStringList ids
        = xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                      QString::number(pid), QStringLiteral("--name"), QStringLiteral(".") })
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QHash<QString, int> v;
        const QString shape = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
        for (const QString &line : shape.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        result << Window { id, xdotool({ QStringLiteral("getwindowname"), id }),
            QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT")) };
    }
    return result;
}

// The popover is the one window of its size.
inline bool popoverShown(qint64 pid)
{
    const QList<Window> windows = visibleWindows(pid);
    return std::any_of(
        windows.begin(), windows.end(), [](const Window &w) { return w.geometry.size() == QSize(500, 520); });
}

// The island: a window of ours at the top centre of the 1280-wide test screen; its first-time
// tooltip hangs below it and the popover is the one window of 500x520.
inline std::optional<Window> islandWindow(qint64 pid)
{
    for (const Window &w : visibleWindows(pid))
        if (w.name == QLatin1String("Corvelle") && w.geometry.size() != QSize(500, 520)
            && w.geometry.top() < 40 && qAbs(w.geometry.center().x() - 640) < 40)
            return w;
    return std::nullopt;
}

// The whole screen as <CORVELLE_SCREENSHOT_DIR>/<name>.png (nothing when the folder is not set).
inline void saveScreen(const QString &name)
{
    const QString dir = qEnvironmentVariable("CORVELLE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// This process's environment with the services pointed at `backend`.
inline QProcessEnvironment environment(const QUrl &backend)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVELLE_API_BASE_URL"), backend.toString());
    env.insert(QStringLiteral("CORVELLE_AUTH_URL"), backend.toString());
    return env;
}

// Stores a session answer of the authentication service where the application looks for it at
// start, as a sign-in leaves it. False when the answer holds no usable session.
inline bool storeSession(const QJsonObject &session)
{
    const auto stored = AuthSession::fromJson(session, QDateTime::currentDateTimeUtc());
    if (!stored)
        return false;
    KeychainStorage keychain;
    const QByteArray bytes = QJsonDocument(stored->toJson()).toJson(QJsonDocument::Compact);
    QCoro::waitFor(keychain.write(QString::fromLatin1(AuthClient::kStorageService),
        QString::fromLatin1(AuthClient::kSessionAccount), bytes));
    return true;
}

} // namespace appbinary
