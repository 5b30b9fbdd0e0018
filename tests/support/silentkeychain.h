#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <signal.h>

// The test desktop's keychain (the Secret Service's owner on the session bus) held stopped while
// the object lives: it keeps its name but answers nothing, as a keychain daemon that hangs.
// answerAgain() (or the object's end) lets it go on, and it answers what waited meanwhile.
class SilentKeychain
{
public:
    SilentKeychain()
    {
        const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("org.freedesktop.secrets"));
        if (owner.isValid() && owner.value() > 1 && ::kill(pid_t(owner.value()), SIGSTOP) == 0)
            m_pid = pid_t(owner.value());
    }
    ~SilentKeychain() { answerAgain(); }
    SilentKeychain(const SilentKeychain &) = delete;
    SilentKeychain &operator=(const SilentKeychain &) = delete;

    bool isSilent() const { return m_pid != 0; }
    void answerAgain()
    {
        if (m_pid != 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};
