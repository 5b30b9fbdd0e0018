/*
 * Holds the first-run state behind a QML singleton. The current onboarding page lives only in
 * memory. Three flags are read from the settings store once, at construction. nextStep walks the
 * pages, and on the last page it completes onboarding, which raises the completion flag and
 * returns the page to Welcome. Every flag goes through raiseFlag, which writes true to the store
 * and notifies only when the flag turns from false to true.
 */
#include "core/onboardingmanager.h"

#include "core/sharedlookup.h"
#include "platform/settingsstore.h"

#include <QJSEngine>

OnboardingManager::OnboardingManager(SettingsStore *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    Q_ASSERT(m_settings);
    m_isOnboardingComplete = m_settings->boolValue(hasCompletedKey);
    m_hasSeenPopoverCoachMarks = m_settings->boolValue(hasSeenPopoverCoachMarksKey);
    m_hasSeenBannerTooltip = m_settings->boolValue(hasSeenBannerTooltipKey);
}

OnboardingManager *OnboardingManager::shared()
{
    return &SharedLookup<OnboardingManager>::get();
}

OnboardingManager *OnboardingManager::create(QQmlEngine *, QJSEngine *)
{
    OnboardingManager *instance = shared();
    // CppOwnership stops the QML engine from deleting the instance that shared() hands out when
    // the engine is torn down.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void OnboardingManager::nextStep()
{
    switch (m_currentStep) {
    case OnboardingStep::Welcome:
        setCurrentStep(OnboardingStep::Tutorial);
        break;
    case OnboardingStep::Tutorial:
        setCurrentStep(OnboardingStep::Permissions);
        break;
    case OnboardingStep::Permissions:
        completeOnboarding();
        break;
    }
}

void OnboardingManager::completeOnboarding()
{
    raiseFlag(m_isOnboardingComplete, hasCompletedKey, &OnboardingManager::isOnboardingCompleteChanged);
    // Completing onboarding from any page resets to Welcome, so the window starts from its first
    // page if it is shown again.
    setCurrentStep(OnboardingStep::Welcome);
}

void OnboardingManager::markPopoverCoachMarksSeen()
{
    raiseFlag(m_hasSeenPopoverCoachMarks, hasSeenPopoverCoachMarksKey,
        &OnboardingManager::hasSeenPopoverCoachMarksChanged);
}

void OnboardingManager::markBannerTooltipSeen()
{
    raiseFlag(
        m_hasSeenBannerTooltip, hasSeenBannerTooltipKey, &OnboardingManager::hasSeenBannerTooltipChanged);
}

void OnboardingManager::setCurrentStep(OnboardingStep step)
{
    if (m_currentStep == step)
        return;
    m_currentStep = step;
    emit currentStepChanged();
}

void OnboardingManager::raiseFlag(bool &flag, const QString &key, void (OnboardingManager::*changed)())
{
    // Example: if the flag is already true, the store is written again but no signal is emitted.
    // If it was false, the store is written and the signal fires once.
    const bool wasRaised = flag;
    flag = true;
    // Stored every time, as asked; only true is ever written.
    m_settings->setValue(key, true);
    if (!wasRaised)
        emit(this->*changed)();
}
