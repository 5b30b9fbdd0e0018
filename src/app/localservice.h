#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

struct Config;

// The development backend that the Debian package ships as a systemd user service. Each user
// runs their own: it listens on a loopback port of its own, names it in the user's runtime
// folder and serves that user's programs only; the configured default (127.0.0.1:8787) stands
// for it. The program starts it (a no-op when it runs, as it does from each login), finds its
// port and checks that the program listening there is its user's.
namespace LocalService {

inline constexpr const char *serviceUnit = "corvelle-devbackend.service";
inline constexpr int configuredPort = 8787;

// The unit file the package installs, relative to the program's folder (bin/).
QString unitFile(const QString &programDir);
// Whether `config` points at that service and the unit is installed beside the program.
bool applies(const Config &config, const QString &programDir);
// Where the running service names its port: in the user's runtime folder, which only they read.
QString portFile(const QString &runtimeDir);
// The user whose program listens on 127.0.0.1:port (or on any address at that port), from the
// kernel's table of TCP sockets; none when nothing listens there.
std::optional<uid_t> listenerOwner(quint16 port, const QString &table = QStringLiteral("/proc/net/tcp"));

struct Found
{
    std::optional<quint16> port; // none: not running, or not ours
    QString problem; // why not, for the console
};
// The running service's port, once its file names one and this user's program listens there.
Found find(const QString &runtimeDir, uid_t user, const QString &table = QStringLiteral("/proc/net/tcp"));
// The service found running, else started (waiting at most `timeoutMs` for systemd) and found.
Found start(const QString &runtimeDir, int timeoutMs = 10000);
// `config` with the URLs that stand for the local service on `port` (0: nothing answers, so
// every request says the service is not running).
Config pointedAt(const Config &config, quint16 port);
// Where the codes of `config`'s authentication service are when it sends no e-mail, as the
// code screens say it: the packaged service's journal (`packaged`: applies() held before the
// service's port was put in), or the terminal of a development service on this computer.
// Empty for a service elsewhere, which e-mails them.
QString codePlace(const Config &config, bool packaged);

} // namespace LocalService
