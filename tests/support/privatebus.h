#pragma once

#include "endprocess.h"
#include "stepceiling.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A message bus of the test's own, as a session bus on a desktop that installed nothing: it
// can start only the services the test describes in it (addActivatable), and none is running.
// Ended with the object.
class PrivateBus
{
public:
    PrivateBus()
    {
        m_dir.setAutoRemove(true);
        QDir(m_dir.path()).mkpath(QStringLiteral("services"));
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                .arg(m_dir.path())
                .toUtf8());
        config.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(StepCeilingMs)
            || !QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, StepCeilingMs))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        if (!m_name.isEmpty())
            QDBusConnection::disconnectFromBus(m_name);
        endProcess(m_daemon, StepCeilingMs);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    QString address() const { return m_address; }
    // A connection of the test's to the bus; not connected when the bus did not start.
    QDBusConnection connection()
    {
        if (m_name.isEmpty() && !m_address.isEmpty()) {
            m_name = QStringLiteral("private-bus-%1").arg(quintptr(this));
            QDBusConnection::connectToBus(m_address, m_name);
        }
        return QDBusConnection(m_name);
    }
    // Describes a service the bus may start by `name`: the bus lists it as activatable. A call
    // to the name starts `program` (by default one that fails at once).
    bool addActivatable(const QString &name, const QString &program = QStringLiteral("/bin/false"))
    {
        QFile file(m_dir.filePath(QStringLiteral("services/%1.service").arg(name)));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, program).toUtf8());
        file.close();
        // The bus reads its service folder again when told to.
        QDBusMessage reload = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("ReloadConfig"));
        return connection().call(reload, QDBus::Block, StepCeilingMs).type() == QDBusMessage::ReplyMessage;
    }

    // As a daemon that is started for `name` and never comes up (it hangs before it claims the
    // name): a call to the name waits, unanswered, for as long as the bus lets a start take. The
    // program watches the bus, so it ends with it.
    bool addSilentActivatable(const QString &name)
    {
        QFile program(m_dir.filePath(QStringLiteral("never-ready")));
        if (!program.open(QIODevice::WriteOnly))
            return false;
        program.write("#!/bin/sh\nexec dbus-monitor --address \"$DBUS_STARTER_ADDRESS\" >/dev/null 2>&1\n");
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return addActivatable(name, program.fileName());
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_name;
};
