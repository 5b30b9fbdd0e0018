#pragma once

#include <QString>

struct Config;

// The development backend that the Debian package ships as a systemd user service, started by
// its socket on 127.0.0.1:8787. sockets.target starts that socket at each login after the
// install; in the session the package was installed in, the program starts it itself.
namespace LocalService {

inline constexpr const char *socketUnit = "corvelle-devbackend.socket";
inline constexpr int port = 8787;

// The unit file the package installs, relative to the program's folder (bin/).
QString unitFile(const QString &programDir);
// Whether `config` points at that service and the unit is installed beside the program.
bool applies(const Config &config, const QString &programDir);
// Starts the socket (a no-op when it listens already) where it applies; waits at most
// `timeoutMs` for systemctl. True when systemctl said it started.
bool start(const Config &config, const QString &programDir, int timeoutMs = 3000);

} // namespace LocalService
