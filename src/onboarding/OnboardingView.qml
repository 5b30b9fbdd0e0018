import QtQuick
import Corvelle

// The onboarding window's content. Emits completed() once the user finishes the last step,
// after onboarding has been stored as complete.
Rectangle {
    id: root
    signal completed()

    implicitWidth: 520
    implicitHeight: 600
    color: DSColors.surface

    DSButton {
        anchors.centerIn: parent
        title: "Finish"
        onClicked: {
            OnboardingManager.completeOnboarding()
            root.completed()
        }
    }
}
