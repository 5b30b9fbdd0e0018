pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// The busy indicator: a 3 x 3 grid in which a bright run of five pixels travels a snake path,
// one step every 0.11 s, only while the loader is visible in a window.
Item {
    id: root

    enum Size { Small, Medium, Large }

    property int size: PixelLoaderView.Medium
    property color color: DSColors.textPrimary

    readonly property real pixel: [2.5, 3.5, 5][size]
    readonly property real gap: [1, 1, 1.5][size]
    readonly property real side: 2 * gap + 3 * pixel
    readonly property alias currentFrame: ticker.currentFrame

    implicitWidth: side
    implicitHeight: side

    PixelLoaderTicker {
        id: ticker
        running: root.visible && root.Window.window !== null
    }

    Grid {
        anchors.centerIn: parent
        rows: 3
        columns: 3
        spacing: root.gap

        Repeater {
            model: 9
            Rectangle {
                required property int index
                width: root.pixel
                height: root.pixel
                color: root.color
                opacity: ticker.pixelOpacity(ticker.pathPosition(Math.floor(index / 3), index % 3), ticker.currentFrame)
            }
        }
    }
}
