pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// A two-segment control ("All", "Saved"), 120 pixels wide.
Rectangle {
    id: root

    property var titles: []
    property int current: 0

    signal activated(int index)

    implicitWidth: 120
    implicitHeight: 26
    radius: 6
    antialiasing: true
    color: DSColors.surfaceTertiary
    border.width: 0.5
    border.color: DSColors.borderSubtle

    Accessible.role: Accessible.PageTabList

    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: root.titles

            Rectangle {
                id: segment
                required property int index
                required property string modelData
                readonly property bool selected: index === root.current

                objectName: "filterSegment" + index
                width: (root.width - 4) / Math.max(1, root.titles.length)
                height: parent.height
                radius: 5
                antialiasing: true
                color: selected ? DSColors.surface : "transparent"
                border.width: selected ? 0.5 : 0
                border.color: DSColors.border

                Accessible.role: Accessible.PageTab
                Accessible.name: modelData
                Accessible.checked: selected
                Accessible.onPressAction: root.activated(index)

                Text {
                    anchors.centerIn: parent
                    text: segment.modelData
                    font: DSFonts.calloutMedium
                    color: segment.selected ? DSColors.textPrimary : DSColors.textSecondary
                    textFormat: Text.PlainText
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.activated(segment.index)
                }
            }
        }
    }
}
