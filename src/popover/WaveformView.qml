pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// A live level meter: `barCount` bars whose heights follow `level` (0...1), each with its own
// phase so the row moves while sound comes in. Silence gives flat 3-point bars. The bars sit in
// the middle of whatever frame the view is given.
Item {
    id: root

    property real level: 0
    property int barCount: 5

    implicitWidth: bars.implicitWidth
    implicitHeight: 16

    Row {
        id: bars
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            model: Math.max(0, root.barCount)
            Rectangle {
                required property int index
                objectName: "waveformBar"
                anchors.verticalCenter: parent.verticalCenter
                width: 2
                height: 3 + 13 * root.level * (0.6 + 0.4 * Math.sin(5 * root.level + 0.8 * index))
                radius: 1
                antialiasing: true
                color: DSColors.destructive
                Behavior on height { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
            }
        }
    }
}
