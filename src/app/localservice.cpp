/*
 * Locates the local backend through a port file and a check of who listens on that port, starts
 * its user unit when it is not found, and routes requests meant for it to the checked address.
 * find() is the one check; start() runs it around one start attempt, and
 * LocalServiceRouter::route() repeats it for every request so a service that stopped or moved is
 * noticed, logging only when the answer changes.
 */
#include "app/localservice.h"

#include "core/config.h"
#include "core/errors.h"
#include "log/console.h"
#include "platform/localservicehost.h"

#include <QDir>
#include <QFileInfo>

constexpr LogTag applicationLog { "Application", lcApp };

namespace LocalService {

QString unitFile(const QString &programDir)
{
    // With programDir "/usr/bin" this gives "/usr/lib/systemd/user/" plus the unit's name;
    // applies() is true only where that file exists.
    return QDir::cleanPath(programDir + QStringLiteral("/../lib/systemd/user/corvelle-devbackend.service"));
}

bool standsForService(const QUrl &url)
{
    // Both must match: a loopback host on another port, or configuredPort on another host, is not
    // the local service.
    return Config::isLoopbackHost(url.host()) && url.port() == configuredPort;
}

bool applies(const Config &config, const QString &programDir)
{
    return standsForService(config.apiBaseUrl) && QFileInfo::exists(unitFile(programDir));
}

Found find(const LocalServiceHost &host)
{
    const QString start = QString::fromLatin1(kStartLocalServiceHint);
    const QString path = host.portFile();
    if (path.isEmpty())
        return { std::nullopt, QStringLiteral("XDG_RUNTIME_DIR is not set, so its port cannot be found"),
            QStringLiteral("Start Corvelle from your desktop session.") };
    const std::optional<QByteArray> text = host.readPortFile();
    if (!text)
        return { std::nullopt, QStringLiteral("it is not running (%1 names no port)").arg(path), start };
    bool ok = false;
    const uint port = text->trimmed().toUInt(&ok);
    // The trimmed text must be a decimal port from 1 to 65535; "0", "70000" or "abc" all report
    // that the file names no port.
    if (!ok || port == 0 || port > 65535)
        return { std::nullopt, QStringLiteral("%1 names no port").arg(path), start };
    const LocalServiceHost::Listener listener = host.listenerAt(quint16(port));
    using Kind = LocalServiceHost::Listener::Kind;
    if (listener.kind == Kind::Nothing)
        return { std::nullopt, QStringLiteral("it is not running (nothing listens on port %1)").arg(port),
            start };
    if (listener.kind == Kind::Unknown)
        return { std::nullopt, QStringLiteral("whose program listens on port %1 cannot be told").arg(port),
            start };
    // Never send this user's account, codes or prompts to another user's program.
    if (listener.uid != host.user())
        return { std::nullopt,
            QStringLiteral("port %1 is held by another user's program (uid %2)").arg(port).arg(listener.uid),
            start };
    return { quint16(port), {}, {} };
}

Found start(LocalServiceHost &host, int timeoutMs)
{
    // From each login it runs already: no systemctl on the way to the tray then.
    Found found = find(host);
    // A start is tried only when the first check finds nothing; a failed start is logged, and the
    // second find() still decides what is returned.
    if (!found.port) {
        QString error;
        if (!host.startService(timeoutMs, &error))
            applicationLog.warning(QStringLiteral("The local service could not be started (systemctl --user "
                                                  "start corvelle-devbackend): %1")
                                       .arg(error));
        found = find(host);
    }
    if (found.port)
        applicationLog.info(u"The local service listens on 127.0.0.1:%1", *found.port);
    else
        applicationLog.warning(QStringLiteral("The local service cannot be used: %1").arg(found.problem));
    return found;
}

QString codePlace(const Config &config, bool packaged)
{
    // Empty unless the auth URL's host is loopback, meaning a service on this computer that sends
    // no mail.
    if (!Config::isLoopbackHost(config.authUrl.host()))
        return {};
    if (packaged)
        return QStringLiteral("Corvelle's service on this computer sends no email: the code is in its "
                              "log. Show it with: journalctl --user -u corvelle-devbackend -f");
    return QStringLiteral("The development service on this computer sends no email: the code is in "
                          "the terminal it runs in.");
}

} // namespace LocalService

LocalServiceRouter::LocalServiceRouter(const LocalServiceHost &host, LocalService::Found told)
    : m_host(host)
    , m_told(std::move(told))
{
}

ServiceRoute LocalServiceRouter::route(const QUrl &url) const
{
    if (!LocalService::standsForService(url))
        return { url, {} };
    const LocalService::Found found = LocalService::find(m_host);
    // m_told holds the last answer logged, starting with the one given to the constructor, so a
    // request logs only when the port or problem changes.
    if (found.port != m_told.port || found.problem != m_told.problem) {
        if (found.port)
            applicationLog.info(u"The local service listens on 127.0.0.1:%1", *found.port);
        else
            applicationLog.warning(QStringLiteral("The local service cannot be used: %1").arg(found.problem));
        m_told = found;
    }
    // Such a route carries no URL, only a message joining the problem and its advice.
    if (!found.port)
        return { {},
            QStringLiteral("The Corvelle service on this computer cannot be used: %1. %2")
                .arg(found.problem, found.advice) };
    // Exactly where the listener was checked: "localhost" could be answered on [::1].
    QUrl routed = url;
    routed.setHost(QStringLiteral("127.0.0.1"));
    routed.setPort(*found.port);
    return { routed, {} };
}
