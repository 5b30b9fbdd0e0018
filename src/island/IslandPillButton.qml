import QtQuick
import Corvelle

// A capsule button of the result views: symbol and title in white on a colour that changes
// while the pointer is over it.
Item {
    id: root

    property string symbol
    property string title
    property color color: DSColors.accent
    property color hoverColor: color

    signal clicked()

    readonly property bool hovered: hover.hovered

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 24

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: root.clicked()

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: height / 2
        antialiasing: true
        color: root.hovered ? root.hoverColor : root.color
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        DSIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: root.symbol
            size: 11
            color: "white"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: DSFonts.system(13, Font.Medium)
            color: "white"
            textFormat: Text.PlainText
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.clicked() }
}
