import QtQuick
import QtQuick.Layouts
import Corvelle

// The permissions step: the live state of the three capabilities, a way to ask for each, and
// the two ways out. Emits finished() from "Finish Setup" and "Configure later".
Item {
    id: root
    signal finished()
    readonly property OnboardingPermissions permissions: OnboardingPermissions {}
    readonly property PermissionStatusChecker checker: permissions.checker

    // Return is "Finish Setup" once it can be pressed.
    focus: true
    Keys.onReturnPressed: if (root.permissions.canFinish) root.finished()
    Keys.onEnterPressed: if (root.permissions.canFinish) root.finished()

    // Polls only while the page is on screen: not after setup, whose window is only hidden.
    Component.onCompleted: permissions.startMonitoring()
    Component.onDestruction: permissions.stopMonitoring()
    onFinished: permissions.stopMonitoring()

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.bottomMargin: 16
        spacing: 16

        // The top padding and the air above the header (16 each): the air gives way first when
        // long descriptions wrap and the notice shows, so the indicator stays inside the window.
        Item {
            Layout.fillHeight: true
            Layout.preferredHeight: 16
            Layout.maximumHeight: 16
            Layout.minimumHeight: 0
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 56; height: 56; radius: 28
                color: Qt.rgba(DSColors.success.r, DSColors.success.g, DSColors.success.b, 0.15)
                DSIcon { anchors.centerIn: parent; name: "shield-check"; size: 26; color: DSColors.success }
            }
            Text { Layout.alignment: Qt.AlignHCenter; text: "Permissions Setup"; font: DSFonts.title2; color: DSColors.textPrimary }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Grant the necessary permissions for full functionality"
                font: DSFonts.calloutMedium
                color: DSColors.textSecondary
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 40
            radius: 6
            color: DSColors.surfaceSecondary
            border.width: 0.5
            border.color: DSColors.border
            ColumnLayout {
                id: rows
                x: 20; y: 20
                width: parent.width - 40
                spacing: 12
                PermissionRowView {
                    objectName: "accessibilityRow"
                    title: "Accessibility"
                    description: "Required to read and replace selected text in any application"
                    isGranted: root.checker.accessibilityGranted
                    onGrant: root.permissions.grantAccessibility()
                }
                DSDivider { Layout.fillWidth: true }
                PermissionRowView {
                    objectName: "inputMonitoringRow"
                    title: "Input Monitoring"
                    description: "Required for global keyboard shortcuts to work"
                    isGranted: root.checker.inputMonitoringGranted
                    onGrant: root.permissions.grantInputMonitoring()
                }
                DSDivider { Layout.fillWidth: true }
                PermissionRowView {
                    objectName: "microphoneRow"
                    title: "Microphone"
                    description: "Optional - enables voice input feature"
                    isGranted: root.checker.microphoneGranted
                    isOptional: true
                    onGrant: root.permissions.grantMicrophone()
                }
            }
        }

        Rectangle {
            objectName: "accessibilityNotice"
            visible: !root.checker.accessibilityGranted
            Layout.fillWidth: true
            implicitHeight: notice.implicitHeight + 24
            radius: 6
            color: Qt.rgba(DSColors.warning.r, DSColors.warning.g, DSColors.warning.b, 0.1)
            RowLayout {
                id: notice
                x: 12; y: 12
                width: parent.width - 24
                spacing: 12
                DSIcon { name: "info"; size: 16; color: DSColors.warning }
                Text { Layout.fillWidth: true; text: "Accessibility permission is required to continue"; font: DSFonts.calloutMedium; color: DSColors.warning }
            }
        }

        Item { Layout.fillHeight: true }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12
            DSButton {
                objectName: "finishButton"
                Layout.fillWidth: true
                fullWidth: true
                title: "Finish Setup"; icon: "check"
                isDisabled: !root.permissions.canFinish
                onClicked: root.finished()
            }
            LinkButton {
                objectName: "configureLaterButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Configure later"
                color: DSColors.textSecondary
                onClicked: root.finished()
            }
        }

        StepIndicator {
            objectName: "stepIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            currentStep: 5
            totalSteps: 6
        }
    }
}
