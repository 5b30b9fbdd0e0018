import QtQuick
import Corvelle

// One choice of a "select" question.
Item {
    id: root

    property string text
    property bool isSelected: false
    property color chipBackground
    property color chipBackgroundHover
    property color textPrimary
    signal tapped()

    readonly property bool isHovered: hover.hovered

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 8

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: root.tapped()
    activeFocusOnTab: true
    Keys.onReturnPressed: root.tapped()
    Keys.onEnterPressed: root.tapped()
    Keys.onSpacePressed: root.tapped()

    Rectangle {
        anchors.fill: parent
        radius: 4
        antialiasing: true
        color: root.isSelected ? DSColors.accent : root.isHovered ? root.chipBackgroundHover : root.chipBackground
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: DSFonts.system(11, Font.Medium)
        color: root.isSelected ? "white" : root.textPrimary
        textFormat: Text.PlainText
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
    FocusRing { controlRadius: 4 }
}
