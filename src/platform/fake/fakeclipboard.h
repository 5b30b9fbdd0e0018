#pragma once

#include "platform/clipboard.h"
#include "platform/clock.h"

#include <QHash>
#include <QStringList>

#include <chrono>

// In-memory clipboard. Tests play the other clients: foreignCopy() is another application
// taking the clipboard, fetchCurrent() is the paste target asking for our data.
class FakeClipboard : public Clipboard
{
    Q_OBJECT
public:
    using Clipboard::Clipboard;

    QString text() override { return content.text(); }
    quint64 serial() const override { return m_serial; }
    bool isChangeBy(quint64 serial, quint64 window) const override
    {
        return window != 0 && m_changeOwners.value(serial) == window;
    }
    bool wasFetched(quint64 serial) const override { return m_fetchedSerials.contains(serial); }
    QString selectionText() override { return selection; }
    quint64 selectionSerial() const override { return m_selectionSerial; }
    // Here each window is a client of its own.
    bool isSelectionOwnedBy(quint64 window) const override
    {
        return selectionOwner != 0 && selectionOwner == window;
    }

    // Another application copies (or clears, with an empty snapshot), with a window of its own.
    void foreignCopy(const ClipboardSnapshot &snapshot, quint64 ownerWindow = 0)
    {
        content = snapshot;
        transient = false;
        ++m_serial;
        m_changeOwners.insert(m_serial, ownerWindow);
        emit changed();
    }
    void foreignCopyText(const QString &text, quint64 ownerWindow = 0)
    {
        foreignCopy({ { { "text/plain", text.toUtf8() } } }, ownerWindow);
    }
    // The paste target reads the current content.
    void fetchCurrent()
    {
        if (!transient)
            return;
        if (!m_fetchedSerials.contains(m_serial)) {
            m_fetchedSerials << m_serial;
            emit fetched(m_serial);
        }
        emit requested(m_serial);
    }
    // The paste target asks for something other than the text (the type list).
    void askCurrent()
    {
        if (transient)
            emit requested(m_serial);
    }
    // Another application takes PRIMARY with a window of its own.
    void foreignSelect(const QString &text, quint64 ownerWindow = 0)
    {
        selection = text;
        selectionOwner = ownerWindow;
        ++m_selectionSerial;
        emit selectionChanged();
    }

    ClipboardSnapshot content;
    // A slow owner: a snapshot takes this long on `clock`, and holds what was there when it
    // began. `readUnfinished` makes it end as a read that timed out.
    Clock *clock = nullptr;
    std::chrono::milliseconds readTime { 0 };
    bool readUnfinished = false;
    bool transient = false;
    QString selection;
    quint64 selectionOwner = 0;
    QStringList calls;

protected:
    quint64 putText(const QString &text) override
    {
        calls << QStringLiteral("setText %1").arg(text);
        return replace({ { { "text/plain", text.toUtf8() } } }, false);
    }
    quint64 putTransientText(const QString &text, quint64 targetWindow) override
    {
        calls << QStringLiteral("setTransientText %1").arg(text);
        transientTarget = targetWindow;
        return replace(
            { QList<ClipboardFormat> { { "text/plain", text.toUtf8() } } + transientMarks() }, true);
    }
    quint64 putTransientMarks() override
    {
        calls << QStringLiteral("clearTransient");
        return replace({ transientMarks() }, true);
    }
    quint64 putSnapshot(const ClipboardSnapshot &snapshot) override
    {
        calls << QStringLiteral("write %1 formats").arg(snapshot.formats.size());
        return replace(snapshot, false);
    }
    QCoro::Task<ClipboardSnapshot> readSnapshot() override
    {
        calls << QStringLiteral("snapshot");
        ClipboardSnapshot read = content;
        if (clock && readTime.count() > 0)
            co_await clock->sleep(readTime, this);
        if (readUnfinished) {
            read.formats.clear();
            read.complete = false;
        }
        co_return read;
    }

private:
    quint64 replace(const ClipboardSnapshot &snapshot, bool isTransient)
    {
        content = snapshot;
        transient = isTransient;
        ++m_serial;
        emit changed();
        return m_serial;
    }
    quint64 m_serial = 0;
    quint64 m_selectionSerial = 0;
    QList<quint64> m_fetchedSerials;
    QHash<quint64, quint64> m_changeOwners; // serial -> the window that made that change

public:
    quint64 transientTarget = 0; // the window the last transient text was meant for
};
