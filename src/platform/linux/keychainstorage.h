#pragma once

#include "platform/securestorage.h"

// Secure storage in the desktop's Secret Service (gnome-keyring, KWallet) through QtKeychain.
class KeychainStorage : public SecureStorage
{
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<> remove(QString service, QString account) override;
};
