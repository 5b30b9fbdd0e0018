#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class SettingsStore;

namespace OnboardingSteps {
Q_NAMESPACE
QML_NAMED_ELEMENT(OnboardingStep)
// The pages of the onboarding window, in the order they are shown.
enum Step { Welcome, Tutorial, Permissions };
Q_ENUM_NS(Step)
} // namespace OnboardingSteps
using OnboardingStep = OnboardingSteps::Step;

// First-run state: the onboarding page shown now (memory only) and three flags kept in the
// settings store so each first-run element is shown once. Flags are only ever stored as true.
class OnboardingManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(OnboardingSteps::Step currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(bool isOnboardingComplete READ isOnboardingComplete NOTIFY isOnboardingCompleteChanged)
    Q_PROPERTY(
        bool hasSeenPopoverCoachMarks READ hasSeenPopoverCoachMarks NOTIFY hasSeenPopoverCoachMarksChanged)
    Q_PROPERTY(bool hasSeenBannerTooltip READ hasSeenBannerTooltip NOTIFY hasSeenBannerTooltipChanged)

public:
    static inline const QString hasCompletedKey = QStringLiteral("hasCompletedOnboarding");
    static inline const QString hasSeenPopoverCoachMarksKey = QStringLiteral("hasSeenPopoverCoachMarks");
    static inline const QString hasSeenBannerTooltipKey = QStringLiteral("hasSeenBannerTooltip");

    // Reads the three flags once, now.
    explicit OnboardingManager(SettingsStore *settings, QObject *parent = nullptr);

    // The instance QML sees: the one registered with SharedLookup (the application's own).
    static OnboardingManager *shared();
    static OnboardingManager *create(QQmlEngine *, QJSEngine *);

    OnboardingStep currentStep() const { return m_currentStep; }
    bool isOnboardingComplete() const { return m_isOnboardingComplete; }
    bool hasSeenPopoverCoachMarks() const { return m_hasSeenPopoverCoachMarks; }
    bool hasSeenBannerTooltip() const { return m_hasSeenBannerTooltip; }

    // welcome -> tutorial -> permissions; on permissions it completes onboarding instead.
    Q_INVOKABLE void nextStep();
    Q_INVOKABLE void completeOnboarding();
    Q_INVOKABLE void markPopoverCoachMarksSeen();
    Q_INVOKABLE void markBannerTooltipSeen();

signals:
    void currentStepChanged();
    void isOnboardingCompleteChanged();
    void hasSeenPopoverCoachMarksChanged();
    void hasSeenBannerTooltipChanged();

private:
    void setCurrentStep(OnboardingStep step);
    void raiseFlag(bool &flag, const QString &key, void (OnboardingManager::*changed)());

    SettingsStore *m_settings;
    OnboardingStep m_currentStep = OnboardingStep::Welcome;
    bool m_isOnboardingComplete = false;
    bool m_hasSeenPopoverCoachMarks = false;
    bool m_hasSeenBannerTooltip = false;
};
