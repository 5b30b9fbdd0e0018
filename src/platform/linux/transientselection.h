#pragma once

#include <QObject>
#include <QThread>

// Owns CLIPBOARD with one piece of text, served from its own X connection on its own thread.
// Its own thread: Qt's clipboard in this process waits synchronously for the owner's answer
// (a text field checking whether it can paste is enough), so an owner served from the GUI
// thread would stall it. Its own connection: only the owner sees who asks (the requestor), so
// the paste target's fetch can be told from a clipboard history's.
class TransientSelection : public QObject
{
    Q_OBJECT
public:
    explicit TransientSelection(QObject *parent = nullptr);
    ~TransientSelection() override;

    // The owner window; 0 when there is no X display.
    unsigned long window() const { return m_window; }
    // Takes CLIPBOARD at server time `time` with `text`; true when it is ours. Only the client
    // (or the process) of `targetWindow` gets the text, and its fetch reports
    // `fetched(serial)` once it has taken the whole text (deleted the property it was given);
    // others get the list of formats only. 0: anyone gets it, and counts.
    bool own(const QString &text, unsigned long targetWindow, unsigned long time, quint64 serial);
    // Requests from the client of `window` (our own clipboard reader) never count as a fetch.
    void ignoreRequestor(unsigned long window);

signals:
    void fetched(quint64 serial);
    // Any request of the target's client (type lists included) while `serial` is ours.
    void requested(quint64 serial);
    // Another client (a clipboard history) asked for the text and got nothing.
    void refused(unsigned long requestor);

private:
    class Server;
    QThread m_thread;
    Server *m_server = nullptr;
    unsigned long m_window = 0;
};
