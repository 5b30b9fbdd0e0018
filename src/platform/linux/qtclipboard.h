#pragma once

#include "platform/clipboard.h"
#include "platform/linux/selectionreader.h"

#include <QHash>
#include <QList>

#include <chrono>
#include <functional>
#include <memory>

typedef struct _XDisplay Display;
class QSocketNotifier;

// CLIPBOARD and PRIMARY through QClipboard (X11 selections; Qt watches owners with XFIXES).
class QtClipboard : public Clipboard
{
    Q_OBJECT
public:
    explicit QtClipboard(QObject *parent = nullptr);
    ~QtClipboard() override;

    QString text() override;
    quint64 serial() const override { return m_serial; }
    bool isChangeBy(quint64 serial, quint64 window) const override;
    bool wasFetched(quint64 serial) const override { return m_fetched.contains(serial); }
    QString selectionText() override;
    quint64 selectionSerial() const override { return m_selectionSerial; }
    bool isSelectionOwnedBy(quint64 window) const override;
    // How long another owner may take to answer; tests shorten it.
    void setSnapshotLimits(SelectionReader::Limits limits) { m_limits = limits; }
    // The program that keeps what we hold on the clipboard once we end (see
    // clipboardkeeper.h); none: it ends with us.
    void setKeeperProgram(const QString &program) { m_keeperProgram = program; }

    // Qt stamps selection ownership with the time of the last X event it saw. An idle tray
    // application's time can be older than the current owner's, and the server then ignores
    // our claim silently (ICCCM): our text would never reach the clipboard. Brings Qt's time
    // up to date (to `serverTime`, else to a time Qt reads), and returns it.
    static unsigned long refreshXTime(unsigned long serverTime = 0);
    // Whether Qt's owner window holds CLIPBOARD now, as the server says; `owner` gets that
    // window when it does.
    static bool holdsClipboard(unsigned long *owner = nullptr);

protected:
    QCoro::Task<ClipboardSnapshot> readSnapshot() override;
    quint64 putText(const QString &text) override;
    quint64 putTransientText(const QString &text, quint64 targetWindow) override;
    quint64 putTransientMarks() override;
    quint64 putSnapshot(const ClipboardSnapshot &snapshot) override;
    // Between reading the server time and claiming the clipboard with it: where another
    // client's claim overtakes ours. Tests take the clipboard there.
    virtual void beforeClaim() { }
    // Just after our claim held: where a clipboard manager takes our write over at once.
    virtual void afterClaim() { }
    void catchUp() override;
    bool keepAfterExit(quint64 lateCopyWindow) override;

private:
    ClipboardSnapshot localSnapshot();
    class TrackedMimeData;
    // Claims CLIPBOARD with what `make` builds (nothing: clears it); false when another client
    // kept it.
    bool install(const std::function<class QMimeData *()> &make);
    // The server's time now, read on our own connection; 0 without one.
    unsigned long serverTime();
    void markFetched(quint64 serial);
    void drain();
    // `owner`: the window our claim made the owner (0: a clear).
    void noteOwnWrite(unsigned long owner);
    void announceForeignChange();
    bool ownTransient(const QString &text, quint64 targetWindow);
    static constexpr int QtCatchUpMs = 100;
    static constexpr int ClaimAttempts = 3;
    // How long a keeper may take to start and take the clipboard (a loaded machine).
    static constexpr std::chrono::milliseconds KeeperWait { 20000 };

    quint64 m_serial = 0;
    quint64 m_selectionSerial = 0;
    QList<quint64> m_fetched;
    bool m_writing = false;
    int m_reading = 0;
    // Our own watch on selection owners (XFIXES), independent of Qt's.
    Display *m_display = nullptr;
    int m_xfixesEvent = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    unsigned long m_ownOwner = 0; // the owner window our last write left (0 after a clear)
    unsigned long m_qtOwnerWindow = 0; // the window Qt owns selections with, once seen
    unsigned long m_lastWriteTime = 0;
    unsigned long m_timeWindow = 0; // its property changes stamp the time
    bool m_foreignChangePending = false;
    // The owners that took CLIPBOARD in the change being announced, and in the latest changes
    // announced (by serial).
    QList<unsigned long> m_pendingChangeOwners;
    QHash<quint64, QList<unsigned long>> m_changeOwners;
    // Transient text is served by our own owner, not by Qt: only the owner sees who asks for
    // it (the requestor), so a clipboard history's fetch is not taken for the paste target's.
    std::unique_ptr<class TransientSelection> m_transient;
    // Another owner's content is read on a thread of its own, with deadlines.
    std::unique_ptr<SelectionReader> m_reader;
    SelectionReader::Limits m_limits;
    QString m_keeperProgram;
};
