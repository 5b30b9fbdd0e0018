import QtQuick
import Corvelle

// The chip that opens the skill or target-model menu: its label and an up-down chevron.
Item {
    id: root

    property string text
    property color textColor
    property color chevronColor
    property color chipColor
    signal clicked()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: text
    Accessible.onPressAction: root.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: root.chipColor
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: DSFonts.system(12, Font.Medium)
            color: root.textColor
            textFormat: Text.PlainText
            maximumLineCount: 1
        }
        DSIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevrons-up-down"
            size: 9
            strokeWidth: 2
            color: root.chevronColor
        }
    }
    TapHandler { onTapped: root.clicked() }
}
