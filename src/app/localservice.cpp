#include "app/localservice.h"

#include "core/config.h"
#include "log/console.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

constexpr LogTag applicationLog { "Application", lcApp };

namespace LocalService {

QString unitFile(const QString &programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../lib/systemd/user/") + QLatin1String(socketUnit));
}

bool applies(const Config &config, const QString &programDir)
{
    return Config::isLoopbackHost(config.apiBaseUrl.host()) && config.apiBaseUrl.port() == port
        && QFileInfo::exists(unitFile(programDir));
}

bool start(const Config &config, const QString &programDir, int timeoutMs)
{
    if (!applies(config, programDir))
        return false;
    QProcess systemctl;
    systemctl.setProcessChannelMode(QProcess::MergedChannels);
    systemctl.start(QStringLiteral("systemctl"),
        { QStringLiteral("--user"), QStringLiteral("start"), QString::fromLatin1(socketUnit) });
    const bool started = systemctl.waitForFinished(timeoutMs)
        && systemctl.exitStatus() == QProcess::NormalExit && systemctl.exitCode() == 0;
    if (!started)
        applicationLog.warning(
            QStringLiteral("The local service could not be started (systemctl --user start %1): %2")
                .arg(QLatin1String(socketUnit),
                    QString::fromLocal8Bit(systemctl.readAll()).trimmed().left(300)));
    return started;
}

} // namespace LocalService
