import QtQuick
import Corvelle

// The small button that opens a text in a window of its own.
Item {
    id: root

    property string help
    property HelpTipLayer helpLayer
    signal clicked()

    implicitWidth: 22
    implicitHeight: 22

    Accessible.role: Accessible.Button
    Accessible.name: help
    Accessible.onPressAction: root.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 4
        antialiasing: true
        color: hover.hovered ? DSColors.surfaceMuted : "transparent"
    }
    DSIcon {
        anchors.centerIn: parent
        name: "maximize-2"
        size: 12
        color: DSColors.textSecondary
    }
    HelpTip { text: root.help; tipLayer: root.helpLayer }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.clicked() }
}
