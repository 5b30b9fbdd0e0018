/*
 * Keeps the service's port in a file only its owner may read, and sends the service manager a
 * readiness datagram.
 */
#include "userservice.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace devbackend::userservice {

std::optional<quint16> readPortFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // At most 16 bytes are read and trimmed, so "8787\n" gives 8787; 0 or anything above 65535
    // counts as no port.
    const uint port = file.read(16).trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

bool writePortFile(const QString &path, quint16 port, QString *error)
{
    // QSaveFile writes to a temporary file and swaps it in on commit, so readers never see half a
    // file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QByteArray::number(port) + '\n') < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void removePortFile(const QString &path, quint16 port)
{
    if (readPortFile(path) == port)
        QFile::remove(path);
}

QString lastPortFile(const QString &portFile)
{
    return portFile.isEmpty() ? QString() : portFile + QStringLiteral(".last");
}

void notifyReady()
{
    const QByteArray target = qgetenv("NOTIFY_SOCKET");
    if (target.isEmpty())
        return;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so the zeroed byte after it still ends it.
    if (size_t(target.size()) >= sizeof(address.sun_path))
        return;
    std::memcpy(address.sun_path, target.constData(), size_t(target.size()));
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0'; // an abstract socket
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    static constexpr char ready[] = "READY=1";
    ::sendto(fd, ready, sizeof(ready) - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&address),
        socklen_t(offsetof(sockaddr_un, sun_path) + size_t(target.size())));
    ::close(fd);
    // Unset so that processes started later do not notify as well.
    qunsetenv("NOTIFY_SOCKET");
}

} // namespace devbackend::userservice
