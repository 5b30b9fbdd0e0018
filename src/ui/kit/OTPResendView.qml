import QtQuick
import Corvelle

// "Didn't receive the code?" with a countdown that starts when the view is shown and again after
// every resend; "Resend code" appears when it runs out and fires `resend()`.
Column {
    id: root

    property int cooldownSeconds: 60
    readonly property int remainingSeconds: countdown.remainingSeconds
    readonly property alias countdown: countdown

    signal resend()

    spacing: 8

    Component.onCompleted: countdown.start()

    ResendCountdown {
        id: countdown
        cooldownSeconds: root.cooldownSeconds
    }

    Text {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Didn't receive the code?"
        font: DSFonts.calloutMedium
        color: DSColors.textSecondary
        textFormat: Text.PlainText
    }

    Text {
        objectName: "countdownText"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.remainingSeconds > 0
        text: "Resend in " + root.remainingSeconds + "s"
        font: DSFonts.calloutMedium
        color: DSColors.textTertiary
        textFormat: Text.PlainText
    }

    Text {
        objectName: "resendButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.remainingSeconds <= 0
        text: "Resend code"
        font: DSFonts.calloutMedium
        color: DSColors.primary
        textFormat: Text.PlainText
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: root.press()
        activeFocusOnTab: visible
        Keys.onReturnPressed: root.press()
        Keys.onEnterPressed: root.press()
        Keys.onSpacePressed: root.press()
        FocusRing { controlRadius: 2 }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.press()
        }
    }

    function press() {
        resend()
        countdown.start()
    }
}
