#pragma once

#include <QString>

#include <optional>

// What the development backend does as the package's systemd user service: it listens on a port
// of its own, kept across restarts where it is free, and names it in a file in the user's runtime
// folder, where only that user (and so only that user's Corvelle) reads it; systemd learns when
// it is ready.
namespace devbackend::userservice {

// The port the file names; none when it is absent or names none.
std::optional<quint16> readPortFile(const QString &path);
// Replaces the file with one naming `port`, readable by its owner only.
bool writePortFile(const QString &path, quint16 port, QString *error);
// Removes the file if it still names `port` (a newer instance's file is left alone).
void removePortFile(const QString &path, quint16 port);
// Where the port of the last run is remembered, beside the port file (empty without one): a
// clean stop removes the port file, for a stopped service names no port, but not this.
QString lastPortFile(const QString &portFile);
// Tells the service manager that started us that we serve (sd_notify's READY=1); a no-op
// without one.
void notifyReady();

} // namespace devbackend::userservice
