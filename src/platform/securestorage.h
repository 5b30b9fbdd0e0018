#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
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

class SecureStorage : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SecureStorage() override = default;
    // nullopt when no item exists.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) = 0;
    virtual QCoro::Task<> write(QString service, QString account, QByteArray secret) = 0;
    // Removing an item that does not exist succeeds.
    virtual QCoro::Task<> remove(QString service, QString account) = 0;

    // True while a call waits for the desktop to unlock the keychain (its unlock prompt is up,
    // maybe behind other windows): until then no call of ours ends.
    bool isWaitingForUnlock() const { return m_waitingForUnlock; }
    // False once a write was refused (no secret service, or no keyring to keep it in and none
    // could be made: its prompt could not open): what was written lasts only while we run. True
    // again after a write that was kept.
    bool keepsWrites() const { return m_keepsWrites; }
    // False once a call found no keychain on this desktop at all (nothing to ask, none to
    // start): that call, and each one after it while none comes, failed at once. Locked or
    // refusing is not missing. True again once a call finds one.
    bool hasKeychain() const { return m_hasKeychain; }

signals:
    void waitingForUnlockChanged();
    void keepsWritesChanged();
    void hasKeychainChanged();

protected:
    void setWaitingForUnlock(bool waiting)
    {
        if (waiting == m_waitingForUnlock)
            return;
        m_waitingForUnlock = waiting;
        emit waitingForUnlockChanged();
    }

    void setKeepsWrites(bool keeps)
    {
        if (keeps == m_keepsWrites)
            return;
        m_keepsWrites = keeps;
        emit keepsWritesChanged();
    }

    void setHasKeychain(bool has)
    {
        if (has == m_hasKeychain)
            return;
        m_hasKeychain = has;
        emit hasKeychainChanged();
    }

private:
    bool m_waitingForUnlock = false;
    bool m_keepsWrites = true;
    bool m_hasKeychain = true;
};
