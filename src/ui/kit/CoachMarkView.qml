pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// The dark card of a coach-mark step: title, explanation, "n of N" and "Got it".
Item {
    id: root

    property string title
    property string description
    property int stepIndex: 0
    property int totalSteps: 1
    property int arrowDirection: ArrowDirection.Up
    property color bgColor: Qt.rgba(0.15, 0.15, 0.15, 1)

    signal dismiss()

    // Puts the keyboard on "Got it", where Return, Enter or Space takes the card away.
    function focusGotIt() { gotIt.forceActiveFocus() }

    width: 220
    implicitWidth: 220
    implicitHeight: column.implicitHeight

    // A soft shadow, 4 down: Qt 6.4 has no blur effect without extra modules, so a few widening
    // translucent layers stand in for it.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            x: body.x - 2 * index
            y: column.y + body.y + 4 - 2 * index
            width: body.width + 4 * index
            height: body.height + 4 * index
            radius: 8 + 2 * index
            color: Qt.rgba(0, 0, 0, 0.3 / (index + 2))
        }
    }

    Column {
        id: column
        width: parent.width

        ArrowShape {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.arrowDirection === ArrowDirection.Up
            direction: ArrowDirection.Up
            color: root.bgColor
        }

        Rectangle {
            id: body
            width: parent.width
            height: content.implicitHeight + 24
            radius: 8
            antialiasing: true
            color: root.bgColor

            Column {
                id: content
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                Text {
                    text: root.title
                    font: DSFonts.system(13, Font.DemiBold)
                    color: "white"
                    textFormat: Text.PlainText
                }
                Text {
                    width: parent.width
                    text: root.description
                    font: DSFonts.system(12)
                    color: Qt.rgba(1, 1, 1, 0.75)
                    wrapMode: Text.WordWrap
                    textFormat: Text.PlainText
                }
                Item {
                    width: parent.width
                    height: gotIt.height + 4

                    Text {
                        objectName: "counter"
                        anchors.left: parent.left
                        anchors.verticalCenter: gotIt.verticalCenter
                        text: (root.stepIndex + 1) + " of " + root.totalSteps
                        font: DSFonts.system(11)
                        color: Qt.rgba(1, 1, 1, 0.5)
                        textFormat: Text.PlainText
                    }
                    CoachMarkGotIt {
                        id: gotIt
                        objectName: "gotIt"
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        onPressed: root.dismiss()
                    }
                }
            }
        }

        ArrowShape {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.arrowDirection === ArrowDirection.Down
            direction: ArrowDirection.Down
            color: root.bgColor
        }
    }
}
