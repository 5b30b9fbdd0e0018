import QtQuick
import QtQuick.Shapes
import Corvelle

// The wand tile: a white wand on a diagonal accent gradient, 32 x 32, corner radius 8.
Item {
    id: root

    implicitWidth: 32
    implicitHeight: 32

    readonly property color accent: DSColors.accent

    Shape {
        anchors.fill: parent
        antialiasing: true

        ShapePath {
            strokeWidth: 0
            strokeColor: "transparent"
            fillGradient: LinearGradient {
                x1: 0; y1: 0
                x2: 32; y2: 32
                GradientStop { position: 0; color: root.accent }
                GradientStop { position: 1; color: Qt.rgba(root.accent.r, root.accent.g, root.accent.b, 0.8) }
            }
            startX: 8; startY: 0
            PathLine { x: 24; y: 0 }
            PathArc { x: 32; y: 8; radiusX: 8; radiusY: 8 }
            PathLine { x: 32; y: 24 }
            PathArc { x: 24; y: 32; radiusX: 8; radiusY: 8 }
            PathLine { x: 8; y: 32 }
            PathArc { x: 0; y: 24; radiusX: 8; radiusY: 8 }
            PathLine { x: 0; y: 8 }
            PathArc { x: 8; y: 0; radiusX: 8; radiusY: 8 }
        }
    }

    DSIcon {
        anchors.centerIn: parent
        name: "wand-sparkles"
        size: 20
        strokeWidth: 2
        color: "white"
    }
}
