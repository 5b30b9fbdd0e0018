#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class Clock;

struct ClipboardFormat
{
    QString mimeType;
    QByteArray data;
    // The type's name as its owner gave it where that is not UTF-8 (a Wayland type is any bytes;
    // mimeType then holds replacement characters): it is asked for and offered by these bytes.
    QByteArray rawName = {};
    QByteArray name() const { return rawName.isEmpty() ? mimeType.toUtf8() : rawName; }
    bool operator==(const ClipboardFormat &) const = default;
};

// Everything the clipboard held at one moment, format by format, in the owner's order.
struct ClipboardSnapshot
{
    QList<ClipboardFormat> formats;
    // False when a format was left out (over the size cap, a transfer that stopped, the read's
    // time ran out) or the clipboard changed while it was read: such a snapshot cannot be put
    // back exactly. A format its owner offers but refuses or never delivers is no loss: it is
    // left out, and the snapshot is complete.
    bool complete = true;

    bool isEmpty() const { return formats.isEmpty(); }
    QString text() const;
    bool operator==(const ClipboardSnapshot &) const = default;
};

// The CLIPBOARD (copy and paste) and the PRIMARY selection (what the user last selected).
//
// Every change of CLIPBOARD, ours or another client's, moves serial(). Our writes return the
// serial they produced, so a caller can later tell "still ours" from "someone copied since".
// Transient writes (text we put there only to paste it, or the empty ownership taken before a
// synthetic copy) carry transientMarks() for clipboard histories, and record when another client
// fetched them.
class Clipboard : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *SecretHintFormat = "x-kde-passwordManagerHint";
    // The formats by which clipboard histories know content not to keep: KDE's password hint,
    // by its bare name (Klipper, newer CopyQ, several Wayland histories) and as a MIME type
    // (what some applications and histories use instead), and CopyQ's own hidden and secret
    // flags (CopyQ 6 honours only the hidden one). GPaste, diodon and xfce4-clipman honour
    // none: on X11 they get no content of a transient write at all (see TransientSelection).
    static const QList<ClipboardFormat> &transientMarks();
    static bool isTransientMark(const QString &mimeType);
    static constexpr qsizetype SnapshotCapBytes = 32 * 1024 * 1024;

    using QObject::QObject;

    // Reads every format without blocking the calling thread (another client serves the data,
    // and it may be slow or hung). Incomplete when the clipboard changed meanwhile.
    QCoro::Task<ClipboardSnapshot> snapshot();
    virtual QString text() = 0;
    // Each write of ours ends a restore's guard (see restoreGuarded): the clipboard holds what
    // we put there now.
    // A write the user keeps (e.g. a Copy button): not marked, not tracked.
    quint64 setText(const QString &text);
    // Text put there only to be pasted into the window `targetWindow`: only that window's
    // fetch counts as fetched (clipboard histories fetch every change too). 0: anyone's.
    quint64 setTransientText(const QString &text, quint64 targetWindow = 0);
    // Takes ownership with nothing on it, so the copy that follows shows up as a change.
    quint64 clearTransient();
    // Puts a snapshot back as it was; an empty snapshot leaves the clipboard empty.
    quint64 write(const ClipboardSnapshot &snapshot);
    virtual quint64 serial() const = 0;
    // Moves at every write of ours (not at other clients' changes).
    quint64 writeCount() const { return m_writes; }
    // Whether the change that made `serial` was another client's write made by the client (the
    // X connection) that made top-level window `window`, so that a copy asked of that
    // application is not mistaken for someone else's meanwhile.
    virtual bool isChangeBy(quint64 serial, quint64 window) const = 0;
    // Whether another client has fetched the data of our transient write `serial`.
    virtual bool wasFetched(quint64 serial) const = 0;

    virtual QString selectionText() = 0;
    // Moves whenever another client takes the PRIMARY selection.
    virtual quint64 selectionSerial() const = 0;
    // Whether PRIMARY is owned now by the application that made top-level window `window`: its
    // client (X connection) or another connection of the same process. An application owns its
    // selection with a window of its own, never that one.
    virtual bool isSelectionOwnedBy(quint64 window) const = 0;

    // The waits end early, reporting false, when the clipboard or `context` (the object that
    // waits) is destroyed.
    // Resumes when our write `serial` has been fetched (true) or after `timeout` (false).
    QCoro::Task<bool> waitForFetch(
        quint64 serial, Clock &clock, std::chrono::milliseconds timeout, QObject *context = nullptr);
    // Resumes once the paste of our write `serial` has ended: it was fetched within
    // `fetchTimeout`, and then its target asked nothing more for `quiet` (a paste can ask for
    // the type list and the text more than once), or `ceiling` passed since the first fetch.
    // True when it was fetched. Ends early when another write replaces ours.
    QCoro::Task<bool> waitForPasteEnd(quint64 serial, Clock &clock, std::chrono::milliseconds fetchTimeout,
        std::chrono::milliseconds quiet, std::chrono::milliseconds ceiling, QObject *context = nullptr);
    // Resumes when the clipboard changes after `serial` (true) or after `timeout` (false).
    QCoro::Task<bool> waitForChange(
        quint64 serial, Clock &clock, std::chrono::milliseconds timeout, QObject *context = nullptr);
    // Resumes when PRIMARY changes hands after `serial` (true) or after `timeout` (false).
    QCoro::Task<bool> waitForSelectionChange(
        quint64 serial, Clock &clock, std::chrono::milliseconds timeout, QObject *context = nullptr);
    // Puts `snapshot` back unless someone changed the clipboard after `serial`.
    bool restoreIfUnchanged(const ClipboardSnapshot &snapshot, quint64 serial);

    // How long after a restore a clipboard manager's late take-over is undone (a busy machine
    // can keep one from running for seconds), and how often.
    static constexpr std::chrono::milliseconds RestoreGuardTime { 3000 };
    static constexpr int RestoreGuardRepeats = 2;
    // The same, where the restore goes over `replaced`, text we put there or had an application
    // put there (our transient rewrite, a copied selection). A clipboard manager that took that
    // text in before the restore may take the clipboard over with it after the restore (a busy
    // machine schedules it late), leaving it there in place of the user's content. So for
    // RestoreGuardTime another client's change that holds exactly `replaced` gets `snapshot`
    // back, RestoreGuardRepeats times at most. The guard ends at a change with other content
    // (the user's own copy, or the manager taking our restore over), at a change by the client
    // of `window` (the user copying there), at a write of ours, and with the clipboard. A
    // manager that took `replaced` over before the restore (the clipboard moved since `serial`)
    // is judged the same way. True when restored at once.
    bool restoreGuarded(const ClipboardSnapshot &snapshot, quint64 serial, const QString &replaced,
        quint64 window, Clock &clock);
    // A synthetic copy given up on (the application had not copied within the wait) may still
    // come, and would stay on the clipboard in place of the user's content. For LateCopyGuardTime
    // the first change after `serial`, when it is the copy (made by the client of `window`),
    // gets `snapshot` back as restoreGuarded puts it; any other change first ends the guard, as
    // does a write of ours or a newer copy asked of the same client (its change is that copy's
    // to judge: the application answered nothing because nothing was selected, and the user has
    // selected since).
    static constexpr std::chrono::milliseconds LateCopyGuardTime { 10000 };
    void undoLateCopy(const ClipboardSnapshot &snapshot, quint64 serial, quint64 window, Clock &clock);
    // The second half of a transient paste: once the target fetched our write `serial` (or the
    // time-out passed), restore `snapshot`, never over a newer change. True when restored.
    QCoro::Task<bool> restoreAfterFetch(
        ClipboardSnapshot snapshot, quint64 serial, Clock &clock, std::chrono::milliseconds timeout);

    // The user's content `user`, displaced until a restore puts it back: by our write `serial`,
    // or by the copy asked of the client of `window` after `serial` (its first change then).
    // Any write of ours settles it (the restore is one). Should the process end first,
    // settleForExit() puts it back.
    void oweAfterWrite(const ClipboardSnapshot &user, quint64 serial);
    void oweAfterCopy(const ClipboardSnapshot &user, quint64 serial, quint64 window);
    // As the process ends (quit, a signal, the session's end): puts owed content back where
    // what displaced it is still there, then hands what we hold to a process that outlives
    // ours, so that the user's clipboard does not end with us. False when it could not be kept.
    bool settleForExit();

protected:
    // The content as read, format by format; incomplete when anything could not be read whole.
    virtual QCoro::Task<ClipboardSnapshot> readSnapshot() = 0;
    // The writes themselves (see the public ones), each returning the serial it made.
    virtual quint64 putText(const QString &text) = 0;
    virtual quint64 putTransientText(const QString &text, quint64 targetWindow) = 0;
    virtual quint64 putTransientMarks() = 0;
    virtual quint64 putSnapshot(const ClipboardSnapshot &snapshot) = 0;
    // Counts changes that are on their way still (settleForExit judges them).
    virtual void catchUp() { }
    // Hands what we hold on the clipboard to a process that outlives ours; true when nothing
    // of ours is lost. A copy asked of the application of `lateCopyWindow` (0: none) had not
    // come: should it come within LateCopyGuardTime, that process puts its content back once.
    virtual bool keepAfterExit(quint64 lateCopyWindow)
    {
        Q_UNUSED(lateCopyWindow)
        return true;
    }

private:
    QCoro::Task<> guardLateCopy(ClipboardSnapshot saved, quint64 serial, quint64 window, Clock &clock);
    // Judges every change after `from`.
    QCoro::Task<> guardRestore(
        ClipboardSnapshot saved, QString replaced, quint64 window, quint64 from, Clock &clock);

    // Moves at every write of ours: a guard started before it has ended.
    quint64 m_writes = 0;
    // The last copy asked (oweAfterCopy): its client and a count that moves with each.
    quint64 m_copyWindow = 0;
    quint64 m_copiesAsked = 0;
    struct Owed
    {
        ClipboardSnapshot user;
        quint64 serial = 0;
        quint64 copyWindow = 0; // 0: displaced by our write
    };
    std::optional<Owed> m_owed;

signals:
    void changed();
    void fetched(quint64 serial);
    // The target of our transient write `serial` asked for something (the type list, the text,
    // a mark); histories' requests do not count.
    void requested(quint64 serial);
    void selectionChanged();
    // Putting the user's content back was refused: another program kept the clipboard.
    void restoreRefused();
};
