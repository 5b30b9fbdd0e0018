import QtQuick
import Corvelle

// A plain symbol button of the history screen: no frame or background, the symbol alone.
Item {
    id: root

    property string icon
    property color color: DSColors.textSecondary
    property real iconSize: 14
    property real iconStrokeWidth: 2
    property string accessibleName
    readonly property bool hovered: hover.hovered

    signal clicked()

    implicitWidth: iconSize + 6
    implicitHeight: iconSize + 6
    opacity: enabled ? 1 : 0.5

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (root.enabled) root.clicked()

    DSIcon {
        anchors.centerIn: parent
        name: root.icon
        size: root.iconSize
        strokeWidth: root.iconStrokeWidth
        color: root.color
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }

    MouseArea {
        anchors.fill: parent
        anchors.margins: -3
        onClicked: root.clicked()
    }
}
