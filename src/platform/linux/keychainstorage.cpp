#include "platform/linux/keychainstorage.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>
#include <qt6keychain/keychain.h>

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

} // namespace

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
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 5000), this);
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
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(secret);
    QPointer<KeychainStorage> self(this);
    co_await run(job.get());
    if (self)
        setKeepsWrites(job->error() == QKeychain::NoError);
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainStorage::remove(QString service, QString account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}
