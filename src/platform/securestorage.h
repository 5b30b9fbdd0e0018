#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

// The keychain: secrets by service and account. There is no insecure fallback: when no
// secret service is reachable every call fails with SecureStorageError.
class SecureStorageError : public std::runtime_error
{
public:
    explicit SecureStorageError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
};

class SecureStorage
{
public:
    virtual ~SecureStorage() = default;
    // nullopt when no item exists.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) = 0;
    virtual QCoro::Task<> write(QString service, QString account, QByteArray secret) = 0;
    // Removing an item that does not exist succeeds.
    virtual QCoro::Task<> remove(QString service, QString account) = 0;
};
