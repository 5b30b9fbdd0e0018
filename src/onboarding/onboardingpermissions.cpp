/*
 * Backs the QML permissions step. The QML constructor builds the dependencies from the current
 * Platform: a new status checker, the settings panes, and a callback that starts the accessibility
 * request. The second constructor takes ownership of the checker by reparenting it and relays its
 * accessibility change as `canFinishChanged`. Each grant method either runs that callback or opens
 * a settings pane, and does nothing when its dependency is absent.
 */
#include "onboarding/onboardingpermissions.h"

#include "core/permissionstatuschecker.h"
#include "platform/platform.h"
#include "platform/settingspanes.h"
#include "selection/accessibilitymanager.h"

#include <QCoroTask>

namespace {

QCoro::Task<> askForAccessibility()
{
    co_await AccessibilityManager::shared().requestAccessibility();
}

} // namespace

// The callback does not await the task, so `grantAccessibility` returns before the request
// completes.
OnboardingPermissions::OnboardingPermissions(QObject *parent)
    : OnboardingPermissions(Dependencies { new PermissionStatusChecker(
                                               Platform::current().permissions, Platform::current().clock),
                                Platform::current().settingsPanes, [] { askForAccessibility(); } },
        parent)
{
}

OnboardingPermissions::OnboardingPermissions(Dependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Reparenting ties the checker's lifetime to this object; a checker passed in must not also be
    // owned elsewhere.
    m_deps.checker->setParent(this);
    connect(m_deps.checker, &PermissionStatusChecker::accessibilityGrantedChanged, this,
        &OnboardingPermissions::canFinishChanged);
}

bool OnboardingPermissions::canFinish() const
{
    // Only accessibility gates finishing; the keyboard and microphone states never do.
    return m_deps.checker->accessibilityGranted();
}

void OnboardingPermissions::startMonitoring()
{
    m_deps.checker->startMonitoring();
}

void OnboardingPermissions::stopMonitoring()
{
    m_deps.checker->stopMonitoring();
}

void OnboardingPermissions::grantAccessibility()
{
    if (m_deps.requestAccessibility)
        m_deps.requestAccessibility();
}

void OnboardingPermissions::grantInputMonitoring()
{
    // Global shortcuts are bound in the desktop's keyboard settings when the portal asks.
    if (m_deps.panes)
        m_deps.panes->open(SettingsPane::Keyboard);
}

void OnboardingPermissions::grantMicrophone()
{
    if (m_deps.panes)
        m_deps.panes->open(SettingsPane::Microphone);
}
