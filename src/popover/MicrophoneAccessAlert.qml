import QtQuick
import Corvelle

// The alert that leads to the desktop's sound settings when voice input may not record. It
// covers the window it is shown in with a scrim and a card in the kit's colours.
Item {
    id: root

    property bool shown: false

    signal openSettings()
    signal cancelled()

    // Over the whole window, not inside the small control that owns it.
    readonly property Item host: owner.Window.window ? owner.Window.window.contentItem : null
    property Item owner

    parent: host
    anchors.fill: parent
    visible: shown && host !== null
    z: 1000

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, DSColors.isDark ? 0.5 : 0.3)
    }
    // Clicks on the scrim go nowhere.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Rectangle {
        objectName: "microphoneAlert"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 300)
        height: column.implicitHeight + 40
        radius: 12
        antialiasing: true
        color: DSColors.surface
        border.width: 1
        border.color: DSColors.border

        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - 40
            spacing: 10

            DSIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "mic"
                size: 28
                color: DSColors.accent
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Microphone Access Required"
                font: DSFonts.headline
                color: DSColors.textPrimary
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Please grant microphone access in System Settings to use voice input."
                font: DSFonts.body
                color: DSColors.textSecondary
                wrapMode: Text.Wrap
            }
            Item { width: 1; height: 4 }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                DSButton {
                    objectName: "alertCancel"
                    title: "Cancel"
                    variant: DSButton.Secondary
                    size: DSButton.Small
                    onClicked: root.cancelled()
                }
                DSButton {
                    objectName: "alertOpenSettings"
                    title: "Open Settings"
                    size: DSButton.Small
                    onClicked: root.openSettings()
                }
            }
        }
    }
}
