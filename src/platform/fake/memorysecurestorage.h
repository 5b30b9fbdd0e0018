#pragma once

#include "platform/securestorage.h"

#include <QCoroSignal>
#include <QHash>
#include <QStringList>

// In-memory keychain. `available = false` makes every call fail, as a keychain that refuses;
// `missing = true` as a desktop with none at all (hasKeychain() turns false).
class MemorySecureStorage : public SecureStorage
{
    Q_OBJECT
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override
    {
        calls << QStringLiteral("read %1/%2").arg(service, account);
        co_await unlocking();
        check();
        const auto it = items.constFind(key(service, account));
        co_return it == items.cend() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    QCoro::Task<> write(QString service, QString account, QByteArray secret) override
    {
        calls << QStringLiteral("write %1/%2").arg(service, account);
        co_await unlocking();
        setKeepsWrites(available && !missing);
        check();
        items.insert(key(service, account), secret);
        co_return;
    }
    QCoro::Task<> remove(QString service, QString account) override
    {
        calls << QStringLiteral("remove %1/%2").arg(service, account);
        check();
        items.remove(key(service, account));
        co_return;
    }

    static QString key(const QString &service, const QString &account) { return service + '/' + account; }

    QHash<QString, QByteArray> items; // "service/account" -> secret
    QStringList calls;
    bool available = true;
    bool missing = false;

    // A keychain found after none was (as a silent one's background ping finds it): calls
    // reach it from now on.
    void appear()
    {
        missing = false;
        available = true;
        setKeepsWrites(true);
        setHasKeychain(true);
    }

    // Locked, reads and writes wait (as on the desktop's unlock prompt) until unlock().
    void lock() { m_locked = true; }
    void unlock()
    {
        m_locked = false;
        emit unlocked();
    }

signals:
    void unlocked();

private:
    QCoro::Task<> unlocking()
    {
        if (!m_locked)
            co_return;
        setWaitingForUnlock(true);
        co_await qCoro(this, &MemorySecureStorage::unlocked);
        setWaitingForUnlock(false);
    }

    bool m_locked = false;

    void check()
    {
        setHasKeychain(!missing);
        if (missing)
            throw SecureStorageError(QStringLiteral("No keychain"));
        if (!available)
            throw SecureStorageError(QStringLiteral("No secret service"));
    }
};
