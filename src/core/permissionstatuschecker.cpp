#include "core/permissionstatuschecker.h"

#include "log/console.h"
#include "platform/clock.h"
#include "platform/permissions.h"
#include "platform/platform.h"

PermissionStatusChecker::PermissionStatusChecker(QObject *parent)
    : PermissionStatusChecker(Platform::current().permissions, Platform::current().clock, parent)
{
}

PermissionStatusChecker::PermissionStatusChecker(Permissions *permissions, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_permissions(permissions)
    , m_clock(clock)
{
    if (!usable()) {
        // Release builds included: a checker without its ports says so and stays inert.
        qCCritical(lcPlatform,
            "PermissionStatusChecker: no permissions port or clock installed; "
            "permissions read as not granted and are never checked");
        return;
    }
    checkPermissions();
}

// The timer is owned here, so destroying the checker stops the polling.
PermissionStatusChecker::~PermissionStatusChecker() = default;

void PermissionStatusChecker::startMonitoring()
{
    if (!usable())
        return;
    const bool wasMonitoring = isMonitoring();
    m_timer.reset();
    checkPermissions();
    m_timer = m_clock->createTimer();
    m_timer->setSingleShot(false);
    connect(m_timer.get(), &Timer::timeout, this, &PermissionStatusChecker::checkPermissions);
    m_timer->start(checkInterval);
    if (!wasMonitoring)
        emit monitoringChanged();
}

void PermissionStatusChecker::stopMonitoring()
{
    if (!m_timer)
        return;
    m_timer.reset();
    emit monitoringChanged();
}

void PermissionStatusChecker::checkPermissions()
{
    if (!usable())
        return;
    // Queued on this object: a check posted before the checker dies never runs.
    QMetaObject::invokeMethod(this, &PermissionStatusChecker::runCheck, Qt::QueuedConnection);
}

void PermissionStatusChecker::runCheck()
{
    const bool trusted = m_permissions->accessibilityTrusted();
    // Once for the first check and then on each change: a shown screen polls every second.
    if (!m_probeLogged || trusted != m_accessibilityGranted) {
        qCInfo(lcPlatform).noquote() << QStringLiteral("🔐 AXIsProcessTrusted() = ")
                + (trusted ? QStringLiteral("true") : QStringLiteral("false"));
        m_probeLogged = true;
    }
    m_accessibilityGranted = trusted;
    emit accessibilityGrantedChanged();
    m_inputMonitoringGranted = m_permissions->inputMonitoringGranted();
    emit inputMonitoringGrantedChanged();
    m_microphoneGranted = m_permissions->microphoneGranted();
    emit microphoneGrantedChanged();
}
