#pragma once

#include "platform/localservicehost.h"

// The local service as the Debian package installs it: a systemd user unit that names its port
// in $XDG_RUNTIME_DIR/corvelle-devbackend.port; listeners are looked up in the kernel's table.
class SystemdLocalService : public LocalServiceHost
{
public:
    static constexpr const char *unit = "corvelle-devbackend.service";

    // `runtimeDir`: the user's runtime folder (XDG_RUNTIME_DIR); empty when it is not set.
    explicit SystemdLocalService(QString runtimeDir);

    QString portFile() const override;
    std::optional<QByteArray> readPortFile() const override;
    Listener listenerAt(quint16 port) const override;
    uid_t user() const override;
    bool startService(int timeoutMs, QString *error) override;

private:
    QString m_runtimeDir;
};
