#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>

class Clock;
class Permissions;
class Timer;

// Tells a permission screen whether accessibility, input monitoring and the microphone are
// available. Each screen owns its own instance and polls while it is shown.
class PermissionStatusChecker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY accessibilityGrantedChanged)
    Q_PROPERTY(bool inputMonitoringGranted READ inputMonitoringGranted NOTIFY inputMonitoringGrantedChanged)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(bool monitoring READ isMonitoring NOTIFY monitoringChanged)

public:
    static constexpr std::chrono::milliseconds checkInterval { 1000 };

    // Takes the ports from the installed Platform (how QML creates it). Without a permissions
    // port or a clock the checker logs an error and stays inert: nothing granted, no polling.
    explicit PermissionStatusChecker(QObject *parent = nullptr);
    PermissionStatusChecker(Permissions *permissions, Clock *clock, QObject *parent = nullptr);
    ~PermissionStatusChecker() override;

    bool accessibilityGranted() const { return m_accessibilityGranted; }
    bool inputMonitoringGranted() const { return m_inputMonitoringGranted; }
    bool microphoneGranted() const { return m_microphoneGranted; }
    bool isMonitoring() const { return m_timer != nullptr; }

    // Restarts the polling: one check now, then one every checkInterval.
    Q_INVOKABLE void startMonitoring();
    Q_INVOKABLE void stopMonitoring();
    // Posts one check; the flags change on a later turn of the event loop.
    Q_INVOKABLE void checkPermissions();

signals:
    // Emitted on every check, changed or not, so a screen can tell a check ran.
    void accessibilityGrantedChanged();
    void inputMonitoringGrantedChanged();
    void microphoneGrantedChanged();
    void monitoringChanged();

private:
    void runCheck();
    bool usable() const { return m_permissions && m_clock; }

    Permissions *m_permissions;
    Clock *m_clock;
    std::unique_ptr<Timer> m_timer;
    bool m_probeLogged = false;
    bool m_accessibilityGranted = false;
    bool m_inputMonitoringGranted = false;
    bool m_microphoneGranted = false;
};
