/*
 * Implements KeychainStorage on QtKeychain. Each read, write or remove first runs requireKeychain,
 * which asks the bus whether any keychain name is owned or activatable. Until a keychain has
 * answered, it then pings all the names at once and settles m_answer as Answers or Silent. A
 * Silent answer arms m_retry, whose retry() pings again in the background, and settle() passes the
 * outcome on to hasKeychain and keepsWrites. Every job here goes through run(), which counts the
 * jobs in flight and flags a wait on the unlock prompt. Coroutines keep a QPointer to this and a
 * copy of the bus, because the storage may be destroyed while they wait.
 */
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

// Auto-delete is off because the unique_ptr owns the job and its error is read after it finishes.
// The insecure fallback is off, so QtKeychain's non-keychain storage is not used. The account
// becomes the entry's key.
template <typename Job> std::unique_ptr<Job> makeJob(const QString &service, const QString &account)
{
    auto job = std::make_unique<Job>(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Carries QtKeychain's numeric error code and its text, so the caller sees both.
[[noreturn]] void fail(const QKeychain::Job &job)
{
    throw SecureStorageError(QStringLiteral("Keychain error %1: %2").arg(job.error()).arg(job.errorString()));
}

// The names QtKeychain's back ends answer on.
const QStringList kKeychainNames { QStringLiteral("org.freedesktop.secrets"),
    QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5") };
// Time-out for each question to the bus daemon and for the lock query, well under D-Bus's 25 s
// default.
constexpr int kBusCallMs = 5000;

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), method);
}

// Answer: some keychain replied or refused. Silence: a ping timed out. Nothing: no name could be
// reached or started.
enum class Heard { Answer, Silence, Nothing };

// Any reply counts as an answer, as does any error outside the time-out and absence lists below.
Heard heard(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Heard::Answer;
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return Heard::Silence;
    // Not there, or it could not be started: no daemon to wait for.
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
        || error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return Heard::Nothing;
    return Heard::Answer; // the owner refused the ping: it answers
}

// Pings each keychain name at once (one to be started is started, as a call of QtKeychain's
// would): one that answers within `ceilingMs` is enough.
QCoro::Task<Heard> pingKeychains(QDBusConnection bus, int ceilingMs)
{
    QList<QDBusPendingCall> pings;
    for (const QString &name : kKeychainNames) {
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            name, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        pings << bus.asyncCall(ping, ceilingMs);
    }
    // Silence outranks Nothing, and Answer returns at once. For example, replies of
    // ServiceUnknown, Timeout and NameHasNoOwner give Silence; if the second had been a reply,
    // Answer would be returned without waiting for the third.
    Heard result = Heard::Nothing;
    for (QDBusPendingCall &ping : pings) {
        // All pings were sent before the first await, so waiting on them in turn takes about
        // ceilingMs in all, not once per name.
        const QDBusMessage reply = co_await ping;
        const Heard one = heard(reply);
        if (one == Heard::Answer)
            co_return Heard::Answer;
        if (one == Heard::Silence)
            result = Heard::Silence;
    }
    co_return result;
}

} // namespace

// The retry timer is single-shot: retry() re-arms it only after a ping that is still silent.
KeychainStorage::KeychainStorage(QDBusConnection bus, QObject *parent)
    : SecureStorage(parent)
    , m_bus(std::move(bus))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(RetryInterval);
    connect(&m_retry, &QTimer::timeout, this, [this] { retry(); });
}

// Returns true when any name has an owner or is activatable, and also whenever the bus daemon
// gives no proper reply. Only a clear "none" from the bus fails a call early, e.g. no name owned
// and none of the three in the activatable list gives false.
QCoro::Task<bool> KeychainStorage::keychainOnBus()
{
    // Only the copy from here on: the storage may be gone when a reply arrives.
    QDBusConnection bus = m_bus;
    // A disconnected bus counts as no keychain.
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

// Silent throws at once with no bus traffic. Otherwise the presence check runs on every call and
// updates hasKeychain. Answers skips the ping, and only Unknown pings, for at most AnswerCeiling.
QCoro::Task<> KeychainStorage::requireKeychain()
{
    QPointer<KeychainStorage> self(this);
    // A silent keychain is asked again in the background only.
    if (m_answer == Answer::Silent)
        throw SecureStorageError(NoKeychainMessage);
    // After each await, self is checked because the storage may be gone. It throws rather than
    // returns, so callers never go on to a job on a destroyed storage.
    const bool present = co_await keychainOnBus();
    if (!self)
        throw SecureStorageError(NoKeychainMessage);
    setHasKeychain(present);
    if (!present)
        throw SecureStorageError(NoKeychainMessage);
    if (m_answer == Answer::Answers)
        co_return;
    QDBusConnection bus = m_bus;
    const Heard first = co_await pingKeychains(bus, int(AnswerCeiling.count()));
    if (!self)
        throw SecureStorageError(NoKeychainMessage);
    // Nothing heard at all (it cannot be started): QtKeychain says why. A call beside this one
    // may have decided already.
    if (m_answer == Answer::Unknown && first != Heard::Nothing)
        settle(first == Heard::Answer ? Answer::Answers : Answer::Silent);
    // Checked after settle. This also catches a call beside this one that settled Silent during
    // this one's ping.
    if (m_answer == Answer::Silent)
        throw SecureStorageError(NoKeychainMessage);
}

// Repeats are ignored, so the timer and flags change only on a new answer. Silent arms the retry
// and clears hasKeychain. Unknown only stops the timer, leaving hasKeychain to the next bus check.
// Answers stops it and sets both flags.
void KeychainStorage::settle(Answer answer)
{
    if (answer == m_answer)
        return;
    m_answer = answer;
    if (answer == Answer::Silent) {
        m_retry.start();
        setHasKeychain(false);
        return;
    }
    m_retry.stop();
    if (answer == Answer::Answers) {
        // Nothing was refused by this keychain: the writes meanwhile never reached it.
        setKeepsWrites(true);
        setHasKeychain(true);
    }
}

// Uses the long RetryCeiling so a daemon slow to start can still answer. The result is dropped if
// the storage is gone or the state is no longer Silent.
QCoro::Task<> KeychainStorage::retry()
{
    QPointer<KeychainStorage> self(this);
    QDBusConnection bus = m_bus;
    const Heard again = co_await pingKeychains(bus, int(RetryCeiling.count()));
    if (!self || m_answer != Answer::Silent)
        co_return;
    // Only another time-out re-arms the timer. Nothing settles Unknown, so the next call repeats
    // the bus check and the ping.
    if (again == Heard::Silence) {
        m_retry.start();
        co_return;
    }
    // Gone since (nothing to start): the next call looks on the bus as the first did.
    settle(again == Heard::Answer ? Answer::Answers : Answer::Unknown);
}

// m_running counts jobs in flight across calls. The hint timer is local to this frame, so it dies
// when the job finishes first, and fast jobs never trigger checkLocked.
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
    // Cleared only when the last job ends: with two jobs, the first brings the count to 1 and the
    // flag stays; the second brings it to 0 and clears it.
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
        // m_running is checked again because the jobs may have ended during the query, which can
        // take up to kBusCallMs.
        if (m_running > 0 && locked)
            setWaitingForUnlock(true);
    });
}

// EntryNotFound means no secret stored and becomes nullopt; any other error throws.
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

// Any failure, including having no keychain, clears keepsWrites, and a successful write sets it
// again.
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

// Removing an absent entry counts as success.
QCoro::Task<> KeychainStorage::remove(QString service, QString account)
{
    co_await requireKeychain();
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}
