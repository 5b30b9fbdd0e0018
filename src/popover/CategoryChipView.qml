import QtQuick
import Corvelle

// One question's chip: accent with a check mark once answered, outlined while its editor is open.
Item {
    id: root

    property string title
    property bool isAnswered: false
    property bool isSelected: false
    readonly property bool isHovered: hover.hovered
    signal tapped()

    objectName: "chip"
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.checked: isAnswered
    Accessible.onPressAction: root.tapped()

    Rectangle {
        objectName: "chipFill"
        anchors.fill: parent
        radius: height / 2
        antialiasing: true
        color: root.isAnswered ? DSColors.accent
             : (root.isSelected || root.isHovered) ? DSColors.surfaceTertiary : DSColors.surface
        border.width: root.isSelected ? 2 : 1
        border.color: root.isAnswered ? "transparent" : root.isSelected ? DSColors.accent : DSColors.border
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: DSFonts.calloutMedium
            color: root.isAnswered ? "white" : DSColors.textPrimary
            textFormat: Text.PlainText
        }
        DSIcon {
            objectName: "chipCheck"
            visible: root.isAnswered
            anchors.verticalCenter: parent.verticalCenter
            name: "check"
            size: 9
            strokeWidth: 3
            color: Qt.rgba(1, 1, 1, 0.8)
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
}
