#include "app/localservice.h"

#include "core/config.h"
#include "log/console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <arpa/inet.h>
#include <unistd.h>

constexpr LogTag applicationLog { "Application", lcApp };

namespace LocalService {

QString unitFile(const QString &programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../lib/systemd/user/") + QLatin1String(serviceUnit));
}

namespace {

bool standsForService(const QUrl &url)
{
    return Config::isLoopbackHost(url.host()) && url.port() == configuredPort;
}

} // namespace

bool applies(const Config &config, const QString &programDir)
{
    return standsForService(config.apiBaseUrl) && QFileInfo::exists(unitFile(programDir));
}

QString portFile(const QString &runtimeDir)
{
    return runtimeDir.isEmpty() ? QString() : runtimeDir + QStringLiteral("/corvelle-devbackend.port");
}

std::optional<uid_t> listenerOwner(quint16 port, const QString &table)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.readLine(); // the heading
    // "sl local_address rem_address st ... uid ...": addresses in hex, 0A a listening socket.
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 8 || fields[3] != "0A")
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        bool ok = false;
        if (local.size() != 2 || local[1].toUInt(&ok, 16) != port || !ok)
            continue;
        // The address as the kernel holds it (network order), printed as a native number.
        const quint32 address = ntohl(local[0].toUInt(&ok, 16));
        if (!ok || (address != 0 && (address >> 24) != 127))
            continue;
        const uint uid = fields[7].toUInt(&ok);
        if (ok)
            return uid_t(uid);
    }
    return std::nullopt;
}

Found find(const QString &runtimeDir, uid_t user, const QString &table)
{
    const QString path = portFile(runtimeDir);
    if (path.isEmpty())
        return { std::nullopt, QStringLiteral("XDG_RUNTIME_DIR is not set") };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { std::nullopt, QStringLiteral("%1 names no port: the service is not running").arg(path) };
    bool ok = false;
    const uint port = file.read(16).trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return { std::nullopt, QStringLiteral("%1 names no port").arg(path) };
    const std::optional<uid_t> owner = listenerOwner(quint16(port), table);
    if (!owner)
        return { std::nullopt,
            QStringLiteral("nothing listens on port %1: the service is not running").arg(port) };
    // Never send this user's account, codes or prompts to another user's program.
    if (*owner != user)
        return { std::nullopt,
            QStringLiteral("port %1 is held by another user's program (uid %2)").arg(port).arg(*owner) };
    return { quint16(port), QString() };
}

QString codePlace(const Config &config, bool packaged)
{
    if (!Config::isLoopbackHost(config.authUrl.host()))
        return {};
    if (packaged)
        return QStringLiteral("Corvelle's service on this computer sends no email: the code is in its "
                              "log. Show it with: journalctl --user -u corvelle-devbackend -f");
    return QStringLiteral("The development service on this computer sends no email: the code is in "
                          "the terminal it runs in.");
}

namespace {

Found startService(const QString &runtimeDir, int timeoutMs)
{
    QProcess systemctl;
    systemctl.setProcessChannelMode(QProcess::MergedChannels);
    systemctl.start(QStringLiteral("systemctl"),
        { QStringLiteral("--user"), QStringLiteral("start"), QString::fromLatin1(serviceUnit) });
    const bool started = systemctl.waitForFinished(timeoutMs)
        && systemctl.exitStatus() == QProcess::NormalExit && systemctl.exitCode() == 0;
    if (!started)
        applicationLog.warning(
            QStringLiteral("The local service could not be started (systemctl --user start %1): %2")
                .arg(QLatin1String(serviceUnit),
                    QString::fromLocal8Bit(systemctl.readAll()).trimmed().left(300)));
    return find(runtimeDir, ::getuid());
}

} // namespace

Found start(const QString &runtimeDir, int timeoutMs)
{
    // From each login it runs already: no systemctl on the way to the tray then.
    Found found = find(runtimeDir, ::getuid());
    if (!found.port)
        found = startService(runtimeDir, timeoutMs);
    if (found.port)
        applicationLog.info(u"The local service listens on 127.0.0.1:%1", *found.port);
    else
        applicationLog.warning(QStringLiteral("The local service cannot be used: %1").arg(found.problem));
    return found;
}

Config pointedAt(const Config &config, quint16 port)
{
    Config pointed = config;
    for (QUrl *url : { &pointed.apiBaseUrl, &pointed.authUrl, &pointed.updateFeedUrl })
        if (standsForService(*url))
            url->setPort(port);
    return pointed;
}

} // namespace LocalService
