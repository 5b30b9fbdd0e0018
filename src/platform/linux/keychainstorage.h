#pragma once

#include "platform/securestorage.h"

#include <QDBusConnection>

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
class KeychainStorage : public SecureStorage
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds UnlockHint { 1000 };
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

    QDBusConnection m_bus;

    int m_running = 0;
};
