#include "platform/linux/keychainstorage.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <algorithm>
#include <memory>

namespace {

template <typename Job> std::unique_ptr<Job> makeJob(const QString &service, const QString &account)
{
    auto job = std::make_unique<Job>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    throw SecureStorageError(QStringLiteral("Keychain error %1: %2").arg(job.error()).arg(job.errorString()));
}

// The names QtKeychain's back ends answer on.
const QStringList kKeychainNames { QStringLiteral("org.freedesktop.secrets"),
    QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5") };
constexpr int kBusCallMs = 5000;

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
}

} // namespace

KeychainStorage::KeychainStorage(QDBusConnection bus, QObject *parent)
    : SecureStorage(parent)
    , m_bus(std::move(bus))
{
}

QCoro::Task<bool> KeychainStorage::keychainOnBus()
{
    // Only the copy from here on: the storage may be gone when a reply arrives.
    QDBusConnection bus = m_bus;
    if (!bus.isConnected())
        co_return false;
    for (const QString &name : kKeychainNames) {
        QDBusMessage ask = busCall(QStringLiteral("NameHasOwner"));
        ask << name;
        const QDBusMessage owned = co_await bus.asyncCall(ask, kBusCallMs);
        // A bus that does not answer says nothing about the keychain: QtKeychain decides.
        if (owned.type() != QDBusMessage::ReplyMessage || owned.arguments().value(0).toBool())
            co_return true;
    }
    const QDBusMessage listed
        = co_await bus.asyncCall(busCall(QStringLiteral("ListActivatableNames")), kBusCallMs);
    if (listed.type() != QDBusMessage::ReplyMessage)
        co_return true;
    const QStringList activatable = listed.arguments().value(0).toStringList();
    co_return std::any_of(kKeychainNames.cbegin(), kKeychainNames.cend(),
        [&activatable](const QString &name) { return activatable.contains(name); });
}

QCoro::Task<> KeychainStorage::requireKeychain()
{
    QPointer<KeychainStorage> self(this);
    const bool present = co_await keychainOnBus();
    if (!self)
        throw SecureStorageError(NoKeychainMessage);
    setHasKeychain(present);
    if (!present)
        throw SecureStorageError(NoKeychainMessage);
}

QCoro::Task<> KeychainStorage::run(QKeychain::Job *job)
{
    QPointer<KeychainStorage> self(this);
    ++m_running;
    QTimer hint;
    hint.setSingleShot(true);
    connect(&hint, &QTimer::timeout, this, &KeychainStorage::checkLocked);
    hint.start(UnlockHint);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (!self)
        co_return;
    if (--m_running == 0)
        setWaitingForUnlock(false);
}

void KeychainStorage::checkLocked()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kBusCallMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // A keychain that does not say (KWallet) and still has not answered is taken as
        // waiting for its password too.
        const bool locked = reply.isError() || reply.value().variant().toBool();
        if (m_running > 0 && locked)
            setWaitingForUnlock(true);
    });
}

QCoro::Task<std::optional<QByteArray>> KeychainStorage::read(QString service, QString account)
{
    co_await requireKeychain();
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->binaryData();
}

QCoro::Task<> KeychainStorage::write(QString service, QString account, QByteArray secret)
{
    QPointer<KeychainStorage> self(this);
    QCoro::Task<> looking = requireKeychain();
    try {
        co_await std::move(looking);
    } catch (const SecureStorageError &) {
        if (self)
            setKeepsWrites(false);
        throw;
    }
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(secret);
    co_await run(job.get());
    if (self)
        setKeepsWrites(job->error() == QKeychain::NoError);
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainStorage::remove(QString service, QString account)
{
    co_await requireKeychain();
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}
