import QtQuick
import Corvelle

// One question as a chip in the island's look: accent when answered, outlined while its editor
// is open.
Item {
    id: root

    property string title
    property bool isFilled: false
    property bool isSelected: false
    property color chipBackground
    property color chipBackgroundHover
    property color textPrimary
    signal tapped()

    readonly property bool isHovered: hover.hovered

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 12

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: root.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    Rectangle {
        objectName: "chipFill"
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: root.isFilled ? DSColors.accent
                             : (root.isSelected || root.isHovered) ? root.chipBackgroundHover : root.chipBackground
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    Rectangle {
        objectName: "chipBorder"
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: "transparent"
        border.width: 1.5
        border.color: root.isSelected ? DSColors.accent : "transparent"
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: DSFonts.system(12, Font.Medium)
            color: root.isFilled ? "white" : root.textPrimary
            textFormat: Text.PlainText
        }
        DSIcon {
            objectName: "checkmark"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.isFilled
            name: "check"
            size: 9
            strokeWidth: 3.5
            color: Qt.rgba(1, 1, 1, 0.8)
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
    FocusRing { objectName: "focusRing"; controlRadius: 6 }
}
