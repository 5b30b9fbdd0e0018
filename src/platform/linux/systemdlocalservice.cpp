/*
 * Finds and starts the local service: the port is read from a file in the runtime folder, the
 * listener on that loopback port is looked up in the kernel's socket table, and the user unit is
 * started through systemctl.
 */
#include "platform/linux/systemdlocalservice.h"

#include "platform/linux/socketowner.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

SystemdLocalService::SystemdLocalService(QString runtimeDir)
    : m_runtimeDir(std::move(runtimeDir))
{
}

QString SystemdLocalService::portFile() const
{
    return m_runtimeDir.isEmpty() ? QString() : m_runtimeDir + QStringLiteral("/corvelle-devbackend.port");
}

std::optional<QByteArray> SystemdLocalService::readPortFile() const
{
    QFile file(portFile());
    if (portFile().isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 16 bytes are read; an empty runtime folder names no file, so there is no value.
    return file.read(16);
}

LocalServiceHost::Listener SystemdLocalService::listenerAt(quint16 port) const
{
    constexpr quint32 loopback = 0x7f000001; // 127.0.0.1
    const socketowner::Owner owner = socketowner::listenerAt(loopback, port);
    switch (owner.kind) {
    case socketowner::Owner::Kind::User:
        return { Listener::Kind::User, owner.uid };
    case socketowner::Owner::Kind::NoSocket:
        return { Listener::Kind::Nothing, 0 };
    case socketowner::Owner::Kind::Unknown:
        break;
    }
    // An owner the kernel cannot name gives a default-built Listener.
    return {};
}

uid_t SystemdLocalService::user() const
{
    return ::getuid();
}

bool SystemdLocalService::startService(int timeoutMs, QString *error)
{
    QProcess systemctl;
    systemctl.setProcessChannelMode(QProcess::MergedChannels);
    systemctl.start(QStringLiteral("systemctl"),
        { QStringLiteral("--user"), QStringLiteral("start"), QString::fromLatin1(unit) });
    const bool started = systemctl.waitForFinished(timeoutMs)
        && systemctl.exitStatus() == QProcess::NormalExit && systemctl.exitCode() == 0;
    // A systemctl that never ran reports Qt's reason; otherwise its merged output, trimmed to 300
    // characters, is the error.
    if (!started && error)
        *error = systemctl.error() == QProcess::FailedToStart
            ? systemctl.errorString()
            : QString::fromLocal8Bit(systemctl.readAll()).trimmed().left(300);
    return started;
}
