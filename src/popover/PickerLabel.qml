import QtQuick
import Corvelle

// The label of the skill and model menus: the current title and an up-down chevron.
Item {
    id: root

    property string title
    signal clicked()

    implicitWidth: Math.max(100, row.implicitWidth + 16)
    implicitHeight: 28

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: title
    Accessible.onPressAction: root.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 4
        antialiasing: true
        color: hover.hovered ? DSColors.surfaceMuted : "transparent"
    }
    Row {
        id: row
        x: 8
        width: Math.min(implicitWidth, root.width - 16)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, root.width - 16 - 14)
            text: root.title
            font: DSFonts.bodyMedium
            color: DSColors.textPrimary
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        DSIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevrons-up-down"
            size: 10
            color: DSColors.textSecondary
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.clicked() }
}
