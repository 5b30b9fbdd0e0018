#pragma once

// Looking at the real `corvelle` binary from a test on the x11 harness: its visible windows (by
// xdotool), screenshots, the environment that points it at the development backend, and a signed-in
// session stored where it looks at start.

#include "core/auth/authclient.h"
#include "core/auth/authtypes.h"
#include "endprocess.h"
#include "platform/linux/keychainstorage.h"
#include "stepceiling.h"
#include "xdotool.h"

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

#include <algorithm>
#include <optional>

namespace appbinary {

// How long a start, a hand-over to the running instance or a quit of the binary may take: generous,
// as the sanitizer build on a loaded machine (leak check at exit included) takes seconds for each.
constexpr int kProcessCeiling = 60000;

// Ends a running application as a session's end would, and waits for it: a busy machine may
// need seconds to put the clipboard back. One that does not end by the ceiling is killed, so
// that the next start finds no instance still running.
inline void stop(QProcess &app)
{
    endProcess(app, kProcessCeiling);
}

struct Window
{
    QString id;
    QString name;
    QRect geometry;
};

// The visible top-level windows of `pid`; with `namedOnly` false also those without a title
// (the island's menus).
inline QList<Window> visibleWindows(qint64 pid, bool namedOnly = true)
{
    QList<Window> result;
    // One program for the search and what it found: on a busy machine each start of xdotool
    // takes long, and the island goes 5 s after it shows when nothing touches it. Names come
    // first, then a WINDOW=... block for each in the same order.
    if (namedOnly) {
        QString printed;
        const bool chained = xdotool(
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(pid), QStringLiteral("--name"), QStringLiteral("."),
                QStringLiteral("getwindowname"), QStringLiteral("%@"), QStringLiteral("getwindowgeometry"),
                QStringLiteral("--shell"), QStringLiteral("%@") },
            &printed);
        const QStringList lines = printed.split(QLatin1Char('\n'));
        const qsizetype names = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QLatin1String("WINDOW="));
        }) - lines.begin();
        QHash<QString, int> v;
        for (qsizetype i = names; chained && i < lines.size(); ++i) {
            v.insert(lines.at(i).section(QLatin1Char('='), 0, 0),
                lines.at(i).section(QLatin1Char('='), 1).toInt());
            if (!lines.at(i).startsWith(QLatin1String("SCREEN=")))
                continue;
            if (result.size() < names)
                result << Window { QString::number(v.value("WINDOW")), lines.at(result.size()),
                    QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT")) };
            v.clear();
        }
        if (chained && result.size() == names)
            return result;
        result.clear(); // a window went during the search: one at a time below
    }
    // A window that goes while xdotool walks the tree (a menu, a tooltip) makes the whole search
    // fail with nothing printed: search again rather than report no windows.
    QString found;
    bool ok = false;
    QStringList search { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
        QString::number(pid) };
    if (namedOnly)
        search << QStringLiteral("--name") << QStringLiteral(".");
    for (int attempt = 0; attempt < 5 && !ok; ++attempt)
        ok = xdotool(search, &found);
    for (const QString &id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QHash<QString, int> v;
        QString shape, name;
        const bool shaped
            = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id }, &shape);
        const bool named = xdotool({ QStringLiteral("getwindowname"), id }, &name);
        if (!shaped || (namedOnly && !named))
            continue; // gone since the search
        for (const QString &line : shape.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        result << Window { id, name, QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT")) };
    }
    return result;
}

// A property of the window as xprop prints it (its first bytes), e.g. "_NET_WM_STATE(ATOM) = ...";
// "... not found." when it is not set.
inline QString windowProperty(const QString &id, const QString &name)
{
    QProcess p;
    p.start(QStringLiteral("xprop"),
        { QStringLiteral("-len"), QStringLiteral("64"), QStringLiteral("-id"), id, name });
    if (!p.waitForFinished(10000))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Whether the window stays out of the taskbar and the pager.
inline bool skipsTaskbar(const QString &id)
{
    const QString state = windowProperty(id, QStringLiteral("_NET_WM_STATE"));
    return state.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR"))
        && state.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER"));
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
