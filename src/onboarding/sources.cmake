# The onboarding window's steps.
target_sources(corvelle PRIVATE
    onboarding/onboardingwelcome.h onboarding/onboardingwelcome.cpp
    onboarding/onboardingtutorial.h onboarding/onboardingtutorial.cpp
    onboarding/onboardingpermissions.h onboarding/onboardingpermissions.cpp
    onboarding/brandmark.h onboarding/brandmark.cpp)
list(APPEND CORVELLE_QML_FILES
    onboarding/OnboardingView.qml
    onboarding/OnboardingWelcomeView.qml
    onboarding/OnboardingCard.qml
    onboarding/LinkButton.qml
    onboarding/ErrorRow.qml
    onboarding/CodeHeaderIcon.qml
    onboarding/OnboardingOAuthButton.qml
    onboarding/StepIndicator.qml
    onboarding/LayeredShadow.qml
    onboarding/OnboardingTutorialView.qml
    onboarding/TutorialSelectTextMockup.qml
    onboarding/TutorialBannerMockup.qml
    onboarding/TutorialBeforeAfterMockup.qml
    onboarding/TutorialReplaceSuccessMockup.qml
    onboarding/OnboardingPermissionsView.qml
    onboarding/PermissionRowView.qml)

# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/onboarding)
