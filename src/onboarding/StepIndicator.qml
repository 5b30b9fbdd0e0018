pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// How far the onboarding has come: one dot per step, the current one in the accent colour.
Row {
    id: root
    property int currentStep: 0
    property int totalSteps: 6
    spacing: 8

    Repeater {
        model: Math.max(0, root.totalSteps)
        Rectangle {
            required property int index
            objectName: "stepDot"
            width: 8; height: 8; radius: 4
            color: index === root.currentStep ? DSColors.accent : DSColors.textTertiary
            Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
        }
    }
}
