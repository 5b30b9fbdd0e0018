import QtQuick
import QtQuick.Shapes
import Corvelle

// The pointer of a card: a triangle with a 12-wide base centred in its frame.
Shape {
    id: root

    property int direction: ArrowDirection.Up
    property color color: "black"

    readonly property bool up: direction === ArrowDirection.Up
    readonly property real mx: width / 2

    implicitWidth: 14
    implicitHeight: 7

    ShapePath {
        fillColor: root.color
        strokeColor: "transparent"
        strokeWidth: 0
        startX: root.mx - 6
        startY: root.up ? root.height : 0
        PathLine { x: root.mx; y: root.up ? 0 : root.height }
        PathLine { x: root.mx + 6; y: root.up ? root.height : 0 }
        PathLine { x: root.mx - 6; y: root.up ? root.height : 0 }
    }
}
