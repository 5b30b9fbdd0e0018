import QtQuick
import Corvelle

// An empty or failed list: a large symbol, a title, an optional description and, when both a
// title and an action are given, a button.
Item {
    id: root

    property string icon
    property string title
    property string description
    property string actionTitle
    property var action: null

    readonly property bool hasButton: actionTitle !== "" && typeof action === "function"

    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 48

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 16

        DSIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: root.icon
            size: 48
            strokeWidth: 1.5
            color: DSColors.textTertiary
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.title
                font: DSFonts.title3
                color: DSColors.textSecondary
                textFormat: Text.PlainText
            }
            Text {
                objectName: "description"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.description !== ""
                width: root.width > 48 ? Math.min(implicitWidth, root.width - 48) : implicitWidth
                text: root.description
                font: DSFonts.body
                color: DSColors.textTertiary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
            }
        }

        DSButton {
            objectName: "actionButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.hasButton
            title: root.actionTitle
            variant: DSButton.Secondary
            size: DSButton.Medium
            action: root.action
        }
    }
}
