import QtQuick
import Corvelle

// One tab of the navigation bar: its symbol (filled while selected) on a rounded background.
Item {
    id: root

    property string title
    property string symbol
    property string selectedSymbol
    property bool isSelected: false
    readonly property bool isHovered: hover.hovered
    signal clicked()

    implicitWidth: 32
    implicitHeight: 28

    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.selected: isSelected
    Accessible.onPressAction: root.clicked()

    Rectangle {
        objectName: "tabFill"
        anchors.fill: parent
        radius: 4
        antialiasing: true
        color: root.isSelected ? DSColors.surfaceTertiary
             : root.isHovered ? DSColors.surfaceMuted : "transparent"
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }
    DSIcon {
        anchors.centerIn: parent
        name: root.isSelected ? root.selectedSymbol : root.symbol
        size: 14
        strokeWidth: root.isSelected ? 2.25 : 1.75
        color: root.isSelected ? DSColors.textPrimary : DSColors.textTertiary
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.clicked() }
}
