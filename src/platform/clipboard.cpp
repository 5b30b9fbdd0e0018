#include "platform/clipboard.h"

#include "platform/clock.h"
#include "platform/wakeup.h"

#include <QPointer>

QString ClipboardSnapshot::text() const
{
    for (const ClipboardFormat &f : formats) {
        if (f.mimeType == QLatin1String("text/plain"))
            return QString::fromUtf8(f.data);
    }
    return {};
}

const QList<ClipboardFormat> &Clipboard::transientMarks()
{
    static const QList<ClipboardFormat> marks {
        { QString::fromLatin1(SecretHintFormat), QByteArrayLiteral("secret") },
        { QStringLiteral("application/x-kde-passwordManagerHint"), QByteArrayLiteral("secret") },
        { QStringLiteral("application/x-copyq-hidden"), QByteArrayLiteral("1") },
        { QStringLiteral("application/x-copyq-secret"), QByteArrayLiteral("1") },
    };
    return marks;
}

bool Clipboard::isTransientMark(const QString &mimeType)
{
    for (const ClipboardFormat &mark : transientMarks()) {
        if (mark.mimeType == mimeType)
            return true;
    }
    return false;
}

QCoro::Task<ClipboardSnapshot> Clipboard::snapshot()
{
    QPointer<Clipboard> self(this);
    const quint64 before = serial();
    ClipboardSnapshot snap = co_await readSnapshot();
    // Part old, part new, or old content that a restore would put over the newer.
    if (!self || serial() != before)
        snap.complete = false;
    co_return snap;
}

quint64 Clipboard::setText(const QString &text)
{
    ++m_writes;
    m_owed.reset();
    return putText(text);
}

quint64 Clipboard::setTransientText(const QString &text, quint64 targetWindow)
{
    ++m_writes;
    m_owed.reset();
    return putTransientText(text, targetWindow);
}

quint64 Clipboard::clearTransient()
{
    ++m_writes;
    m_owed.reset();
    return putTransientMarks();
}

quint64 Clipboard::write(const ClipboardSnapshot &snapshot)
{
    ++m_writes;
    m_owed.reset();
    return putSnapshot(snapshot);
}

QCoro::Task<bool> Clipboard::waitForFetch(
    quint64 serial, Clock &clock, std::chrono::milliseconds timeout, QObject *context)
{
    if (wasFetched(serial))
        co_return true;
    QPointer<Clipboard> self(this);
    QPointer<QObject> waiter(context);
    Wakeup wakeup { this, context };
    std::unique_ptr<Timer> timer = clock.createTimer();
    connect(this, &Clipboard::fetched, &wakeup, [&wakeup, serial](quint64 s) {
        if (s == serial)
            emit wakeup.fire();
    });
    // Once another write replaced ours nothing can fetch it any more.
    connect(this, &Clipboard::changed, &wakeup, &Wakeup::fire);
    connect(timer.get(), &Timer::timeout, &wakeup, &Wakeup::fire);
    timer->start(timeout);
    co_await wakeup;
    co_return self && (!context || waiter) && wasFetched(serial);
}

QCoro::Task<bool> Clipboard::waitForPasteEnd(quint64 serial, Clock &clock,
    std::chrono::milliseconds fetchTimeout, std::chrono::milliseconds quiet,
    std::chrono::milliseconds ceiling, QObject *context)
{
    if (!co_await waitForFetch(serial, clock, fetchTimeout, context))
        co_return false;
    QPointer<Clipboard> self(this);
    QPointer<QObject> waiter(context);
    Wakeup wakeup { this, context };
    std::unique_ptr<Timer> silence = clock.createTimer();
    std::unique_ptr<Timer> limit = clock.createTimer();
    Timer *silenceTimer = silence.get();
    connect(this, &Clipboard::requested, &wakeup, [silenceTimer, serial, quiet](quint64 s) {
        if (s == serial)
            silenceTimer->start(quiet);
    });
    connect(this, &Clipboard::changed, &wakeup, &Wakeup::fire);
    connect(silenceTimer, &Timer::timeout, &wakeup, &Wakeup::fire);
    connect(limit.get(), &Timer::timeout, &wakeup, &Wakeup::fire);
    silenceTimer->start(quiet);
    limit->start(ceiling);
    co_await wakeup;
    co_return self && (!context || waiter);
}

QCoro::Task<bool> Clipboard::waitForChange(
    quint64 serial, Clock &clock, std::chrono::milliseconds timeout, QObject *context)
{
    if (this->serial() != serial)
        co_return true;
    QPointer<Clipboard> self(this);
    QPointer<QObject> waiter(context);
    Wakeup wakeup { this, context };
    std::unique_ptr<Timer> timer = clock.createTimer();
    connect(this, &Clipboard::changed, &wakeup, &Wakeup::fire);
    connect(timer.get(), &Timer::timeout, &wakeup, &Wakeup::fire);
    timer->start(timeout);
    co_await wakeup;
    co_return self && (!context || waiter) && this->serial() != serial;
}

QCoro::Task<bool> Clipboard::waitForSelectionChange(
    quint64 serial, Clock &clock, std::chrono::milliseconds timeout, QObject *context)
{
    if (selectionSerial() != serial)
        co_return true;
    QPointer<Clipboard> self(this);
    QPointer<QObject> waiter(context);
    Wakeup wakeup { this, context };
    std::unique_ptr<Timer> timer = clock.createTimer();
    connect(this, &Clipboard::selectionChanged, &wakeup, &Wakeup::fire);
    connect(timer.get(), &Timer::timeout, &wakeup, &Wakeup::fire);
    timer->start(timeout);
    co_await wakeup;
    co_return self && (!context || waiter) && selectionSerial() != serial;
}

bool Clipboard::restoreIfUnchanged(const ClipboardSnapshot &snapshot, quint64 serial)
{
    if (this->serial() != serial)
        return false;
    write(snapshot);
    return true;
}

bool Clipboard::restoreGuarded(
    const ClipboardSnapshot &snapshot, quint64 serial, const QString &replaced, quint64 window, Clock &clock)
{
    if (!restoreIfUnchanged(snapshot, serial)) {
        // A manager quick enough to take what we replaced over before the restore: the guard
        // judges the changes since, as it judges later ones.
        if (!replaced.isEmpty())
            guardRestore(snapshot, replaced, window, serial, clock);
        return false;
    }
    if (!replaced.isEmpty())
        guardRestore(snapshot, replaced, window, this->serial(), clock);
    return true;
}

void Clipboard::undoLateCopy(const ClipboardSnapshot &snapshot, quint64 serial, quint64 window, Clock &clock)
{
    guardLateCopy(snapshot, serial, window, clock);
}

QCoro::Task<> Clipboard::guardLateCopy(ClipboardSnapshot saved, quint64 serial, quint64 window, Clock &clock)
{
    QPointer<Clipboard> self(this);
    const quint64 writes = m_writes;
    const quint64 copies = m_copiesAsked;
    Wakeup wakeup { this };
    std::unique_ptr<Timer> deadline = clock.createTimer();
    connect(this, &Clipboard::changed, &wakeup, &Wakeup::fire);
    connect(deadline.get(), &Timer::timeout, &wakeup, &Wakeup::fire);
    deadline->start(LateCopyGuardTime);
    while (this->serial() == serial) {
        if (!deadline->isActive())
            co_return;
        co_await wakeup;
        if (!self || m_writes != writes)
            co_return;
    }
    // The application's next change answers the newer copy, which puts the clipboard back
    // itself; undone here, it would read nothing.
    if (m_copiesAsked != copies && m_copyWindow == window)
        co_return;
    const quint64 copy = serial + 1;
    if (!isChangeBy(copy, window))
        co_return; // someone else's change: theirs to keep
    // A manager that took the copy over at once holds the same text: restoreGuarded judges the
    // changes after the copy by it.
    restoreGuarded(saved, copy, text(), window, clock);
}

QCoro::Task<> Clipboard::guardRestore(
    ClipboardSnapshot saved, QString replaced, quint64 window, quint64 from, Clock &clock)
{
    QPointer<Clipboard> self(this);
    const quint64 writes = m_writes;
    quint64 seen = from;
    int repeats = 0;
    Wakeup wakeup { this };
    std::unique_ptr<Timer> deadline = clock.createTimer();
    connect(this, &Clipboard::changed, &wakeup, &Wakeup::fire);
    connect(deadline.get(), &Timer::timeout, &wakeup, &Wakeup::fire);
    deadline->start(RestoreGuardTime);
    for (;;) {
        if (serial() == seen) {
            if (!deadline->isActive())
                co_return;
            co_await wakeup;
            if (!self || m_writes != writes)
                co_return;
            continue;
        }
        // The application copying again is the user's doing (their own Ctrl+C there).
        for (quint64 s = seen + 1; s <= serial(); ++s) {
            if (isChangeBy(s, window))
                co_return;
        }
        const quint64 change = serial();
        const ClipboardSnapshot there = co_await snapshot();
        if (!self || m_writes != writes)
            co_return;
        if (serial() != change)
            continue; // judged with the changes that came meanwhile
        seen = change;
        // Only what was read whole, and is exactly what we replaced, is the manager's late
        // take-over; anything else is someone's content to keep.
        if (!there.complete || there.text() != replaced || ++repeats > RestoreGuardRepeats)
            co_return;
        putSnapshot(saved);
        seen = serial();
    }
}

QCoro::Task<bool> Clipboard::restoreAfterFetch(
    ClipboardSnapshot snapshot, quint64 serial, Clock &clock, std::chrono::milliseconds timeout)
{
    QPointer<Clipboard> self(this);
    co_await waitForFetch(serial, clock, timeout);
    if (!self)
        co_return false;
    co_return restoreIfUnchanged(snapshot, serial);
}

void Clipboard::oweAfterWrite(const ClipboardSnapshot &user, quint64 serial)
{
    m_owed = Owed { user, serial, 0 };
}

void Clipboard::oweAfterCopy(const ClipboardSnapshot &user, quint64 serial, quint64 window)
{
    m_owed = Owed { user, serial, window };
    m_copyWindow = window;
    ++m_copiesAsked;
}

bool Clipboard::settleForExit()
{
    catchUp();
    quint64 lateCopyWindow = 0;
    if (const std::optional<Owed> owed = std::exchange(m_owed, std::nullopt)) {
        if (owed->copyWindow && serial() == owed->serial) {
            // The copy asked of the application has not come; it may still, after our end, and
            // take the user's content's place. Held by us, then kept, that content comes back.
            write(owed->user);
            lateCopyWindow = owed->copyWindow;
        } else {
            // Another client's change since is theirs to keep, as a restore would judge it.
            const bool displaced = owed->copyWindow
                ? serial() > owed->serial && isChangeBy(owed->serial + 1, owed->copyWindow)
                : serial() == owed->serial;
            if (displaced)
                write(owed->user);
        }
    }
    return keepAfterExit(lateCopyWindow);
}
