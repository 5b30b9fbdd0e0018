#pragma once

#include "core/serviceroute.h"

#include <QString>

#include <optional>

class LocalServiceHost;
struct Config;

// The development backend that the Debian package ships as a systemd user service. Each user
// runs their own: it listens on a loopback port of its own, names it in the user's runtime
// folder and serves that user's programs only; the configured default (127.0.0.1:8787) stands
// for it. The program starts it (a no-op when it runs, as it does from each login); each request
// then finds its port and checks that the program listening there is its user's.
namespace LocalService {

inline constexpr int configuredPort = 8787;

// The unit file the package installs, relative to the program's folder (bin/).
QString unitFile(const QString &programDir);
// Whether `url` is the configured default that stands for the service.
bool standsForService(const QUrl &url);
// Whether `config` points at that service and the unit is installed beside the program.
bool applies(const Config &config, const QString &programDir);

struct Found
{
    std::optional<quint16> port; // none: not running, or not ours
    QString problem; // why not, for the console
    QString advice; // what the user can do about it
};
// The running service's port, once its file names one and this user's program listens there:
// one small file read and one lookup in the kernel's socket table.
Found find(const LocalServiceHost &host);
// The service found running, else started (waiting at most `timeoutMs` for systemd) and found.
Found start(LocalServiceHost &host, int timeoutMs = 10000);
// Where the codes of `config`'s authentication service are when it sends no e-mail, as the
// code screens say it: the packaged service's journal (`packaged`: applies() held), or the
// terminal of a development service on this computer. Empty for a service elsewhere, which
// e-mails them.
QString codePlace(const Config &config, bool packaged);

} // namespace LocalService

// Sends each request that stands for the local service to where the service listens at that
// moment, or refuses it, saying why, when it cannot be used: a request never goes to a port that
// is free or another user's. Other addresses pass unchanged.
class LocalServiceRouter : public ServiceRouter
{
public:
    // `told`: what the console was told of the service last (by LocalService::start).
    explicit LocalServiceRouter(const LocalServiceHost &host, LocalService::Found told = {});
    ServiceRoute route(const QUrl &url) const override;

private:
    const LocalServiceHost &m_host;
    mutable LocalService::Found m_told; // what the console said last: a change is said once
};
