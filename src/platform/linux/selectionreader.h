#pragma once

#include "platform/clipboard.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>

// Reads what the CLIPBOARD owner offers, format by format, on its own X connection and thread:
// the owner is another client that may be slow or hung, and every answer has a deadline.
// Formats are named and their bytes shaped as Qt names and shapes them, so a snapshot goes
// back through QClipboard as it was. Sizes are checked before anything is read: the size the
// owner advertises (the lower bound of an incremental transfer included), then every part as
// it streams in. Anything over the cap, a transfer that stops half-way, the read's deadline or a
// change meanwhile leaves the snapshot incomplete, and the read stops there. A format the owner
// offers and then refuses or never answers is left out: the snapshot is what it delivers. One
// that refused every format it offers holds nothing, and is read whole as empty.
class SelectionReader : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        // For each answer of the owner: the list of formats, a format, each part of an
        // incremental transfer.
        std::chrono::milliseconds perAnswer { 2000 };
        std::chrono::milliseconds overall { 6000 };
        qsizetype capBytes = Clipboard::SnapshotCapBytes;
    };

    explicit SelectionReader(QObject *parent = nullptr);
    ~SelectionReader() override;

    // The window the owner sees asking; 0 without an X display (every read is incomplete then).
    unsigned long window() const { return m_window; }
    QCoro::Task<ClipboardSnapshot> read(Limits limits);

signals:
    void finished(quint64 id);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    std::atomic<bool> m_stopping { false };
    unsigned long m_window = 0;
    quint64 m_lastId = 0;
    QHash<quint64, ClipboardSnapshot> m_results;
};
