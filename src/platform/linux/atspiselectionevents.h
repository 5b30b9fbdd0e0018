#pragma once

#include "platform/selectionevents.h"

#include <QDBusMessage>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

// The applications' `object:text-selection-changed` events on the accessibility bus, on a
// connection of its own. The sender's process id is asked of the bus once per application;
// every request is asynchronous with a time-out.
class AtSpiSelectionEvents : public SelectionEvents
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds CallTimeout { 3000 };

    explicit AtSpiSelectionEvents(QObject *parent = nullptr);
    ~AtSpiSelectionEvents() override;

    bool start() override;
    void stop() override;

private slots:
    void selectionChanged(const QDBusMessage &message);

private:
    void connectTo(const QString &address);
    void deliver(const QString &service, const QString &path, qint64 pid);

    QString m_connectionName;
    bool m_running = false;
    bool m_connected = false;
    quint64 m_generation = 0; // a stop and a new start drop answers meant for the old run
    QHash<QString, qint64> m_pidOfService;
    // Applications whose process id is being asked, with their latest element meanwhile.
    QHash<QString, QString> m_waitingPath;
};
