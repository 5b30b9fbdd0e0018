pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The first-run card under the collapsed island, pointing up at it. Fixed colours: it looks the
// same in light and dark.
Item {
    id: root

    property color bgColor: Qt.rgba(0.15, 0.15, 0.15, 1)
    signal dismiss()

    implicitWidth: 280
    implicitHeight: column.implicitHeight

    // Shadow, 4 down: widening translucent layers stand in for a blur.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: card.x - 2 * index
            y: column.y + card.y + 4 - 2 * index
            width: card.width + 4 * index
            height: card.height + 4 * index
            radius: 8 + 2 * index
            color: Qt.rgba(0, 0, 0, 0.4 / (index + 2))
        }
    }

    Column {
        id: column
        width: root.width

        ArrowShape {
            objectName: "pointer"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 14
            height: 7
            direction: ArrowDirection.Up
            color: root.bgColor
        }

        Rectangle {
            id: card
            objectName: "card"
            width: parent.width
            height: content.implicitHeight + 32
            radius: 8
            antialiasing: true
            color: root.bgColor

            ColumnLayout {
                id: content
                x: 16
                y: 16
                width: parent.width - 32
                spacing: 8

                Text {
                    text: qsTr("This is the Corvelle Banner")
                    font: DSFonts.system(13, Font.DemiBold)
                    color: "white"
                    textFormat: Text.PlainText
                }
                Text {
                    objectName: "description"
                    Layout.fillWidth: true
                    text: qsTr("It appears when you select text in any app. Hover to see skill and model options, or click Improve to enhance instantly.")
                    font: DSFonts.system(12)
                    color: Qt.rgba(1, 1, 1, 0.75)
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                }
                Text {
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    text: qsTr("You can mute this banner anytime from the \u2715 menu")
                    font: DSFonts.system(11)
                    color: Qt.rgba(1, 1, 1, 0.5)
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: gotIt.height

                    CoachMarkGotIt {
                        id: gotIt
                        objectName: "gotItButton"
                        anchors.right: parent.right
                        onPressed: root.dismiss()
                    }
                }
            }
        }
    }
}
