#pragma once

#include "platform/securestorage.h"

#include <QDBusConnection>
#include <QTimer>

#include <chrono>

namespace QKeychain {
class Job;
}

// Secure storage in the desktop's Secret Service (gnome-keyring, KWallet) through QtKeychain.
// A call that runs longer than UnlockHint while the Secret Service's default collection is
// locked (or that cannot be asked) is waiting on the desktop's unlock prompt: it says so
// until the calls end.
//
// Each call first asks `bus` whether a keychain answers there or can be started (the Secret
// Service, or KWallet, which QtKeychain prefers on Plasma): with none, QtKeychain would wait out
// D-Bus's 25 s time-out, so the call fails at once and hasKeychain() turns false. `bus` is the
// session bus QtKeychain reaches; tests hand a private one.
//
// A keychain that is there but does not answer (its daemon is to be started on demand and never
// comes up, or it hangs) would hold each call for D-Bus's 25 s time-out, and the sign-in pages
// with it. So until one has answered, a call first pings it for at most AnswerCeiling; one that
// stays silent is taken as no keychain for the rest of the session (each call fails at once,
// hasKeychain() turns false) and pinged again in the background until it answers. A locked
// keychain answers the ping: only its unlock prompt is waited for.
class KeychainStorage : public SecureStorage
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds UnlockHint { 1000 };
    // Far above what a keychain started on demand takes to answer; short enough for a start to
    // say at once that none does.
    static constexpr std::chrono::milliseconds AnswerCeiling { 1500 };
    // Between a silent keychain's pings in the background; each waits as long as D-Bus lets a
    // daemon take to start.
    static constexpr std::chrono::milliseconds RetryInterval { 10000 };
    static constexpr std::chrono::milliseconds RetryCeiling { 25000 };
    static inline const QString NoKeychainMessage = QStringLiteral("No keychain on this desktop");

    explicit KeychainStorage(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> remove(QString service, QString account) override;

private:
    QCoro::Task<> run(QKeychain::Job *job);
    // Throws SecureStorageError when no keychain is on the bus.
    QCoro::Task<> requireKeychain();
    QCoro::Task<bool> keychainOnBus();
    void checkLocked();
    // Once silent, pinged until it answers (or is gone).
    QCoro::Task<> retry();

    enum class Answer { Unknown, Answers, Silent };
    void settle(Answer answer);

    QDBusConnection m_bus;
    Answer m_answer = Answer::Unknown;
    QTimer m_retry;

    int m_running = 0;
};
