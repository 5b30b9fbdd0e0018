# The onboarding window's screens.
list(APPEND CORVELLE_QML_FILES
    onboarding/OnboardingView.qml)
