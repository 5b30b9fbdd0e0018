#pragma once

#include "platform/securestorage.h"

#include <chrono>

namespace QKeychain {
class Job;
}

// Secure storage in the desktop's Secret Service (gnome-keyring, KWallet) through QtKeychain.
// A call that runs longer than UnlockHint while the Secret Service's default collection is
// locked (or that cannot be asked) is waiting on the desktop's unlock prompt: it says so
// until the calls end.
class KeychainStorage : public SecureStorage
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds UnlockHint { 1000 };

    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> remove(QString service, QString account) override;

private:
    QCoro::Task<> run(QKeychain::Job *job);
    void checkLocked();

    int m_running = 0;
};
