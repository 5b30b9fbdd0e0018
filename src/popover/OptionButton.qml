import QtQuick
import Corvelle

// One choice of a select question: accent with a check mark when it is the answer.
Item {
    id: root

    property string text
    property bool isSelected: false
    readonly property bool isHovered: hover.hovered
    signal tapped()

    objectName: "option"
    implicitWidth: label.implicitWidth + 48
    implicitHeight: label.implicitHeight + 16

    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checked: isSelected
    Accessible.onPressAction: root.tapped()

    Rectangle {
        anchors.fill: parent
        radius: 4
        antialiasing: true
        color: root.isSelected ? DSColors.accent : root.isHovered ? DSColors.surfaceTertiary : DSColors.surfaceSecondary
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    Text {
        id: label
        x: 12
        width: parent.width - 44
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        font: DSFonts.body
        color: root.isSelected ? "white" : DSColors.textPrimary
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    DSIcon {
        visible: root.isSelected
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "check"
        size: 12
        strokeWidth: 2.5
        color: "white"
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
}
