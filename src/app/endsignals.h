#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, a service stop, a closed terminal) reach the
// event loop as received(), so that the application ends as Quit ends it: what must happen at
// the end (the user's clipboard put back and kept) happens. The handler only writes the
// signal's number into a socket the event loop watches. One instance at a time.
// The session bus going away (the session's end) is told as sessionBusLost().
class EndSignals : public QObject
{
    Q_OBJECT
public:
    explicit EndSignals(QObject *parent = nullptr);
    ~EndSignals() override;

signals:
    void received(int signal);
    void sessionBusLost();

private slots:
    void onBusDisconnected();

private:
    void drain();
    std::unique_ptr<QSocketNotifier> m_notifier;
};
