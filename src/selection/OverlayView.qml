pragma ComponentBehavior: Bound
import QtQuick

// The status toast's content: an icon and one line of text on a rounded, coloured plate.
Item {
    id: root
    property string status: "idle"   // idle, processing, success, error
    property string message: ""

    function fadeIn() { fade.restart() }

    implicitWidth: 300
    implicitHeight: 60

    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 6
        clip: true
        opacity: 0
        color: root.status === "processing" ? "#0A84FF"
             : root.status === "success" ? "#30A14E"
             : root.status === "error" ? "#E5484D" : "transparent"

        NumberAnimation { id: fade; target: plate; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }

        Row {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            spacing: 12

            Item {
                id: icon
                width: 22; height: 22
                anchors.verticalCenter: parent.verticalCenter

                // Spinner: eight dots of rising opacity, turning.
                Item {
                    id: spinner
                    anchors.fill: parent
                    visible: root.status === "processing"
                    Repeater {
                        model: 8
                        Rectangle {
                            required property int index
                            width: 4; height: 4; radius: 2
                            color: "white"
                            opacity: (index + 1) / 8
                            x: spinner.width / 2 - 2 + Math.cos(index * Math.PI / 4) * 8
                            y: spinner.height / 2 - 2 + Math.sin(index * Math.PI / 4) * 8
                        }
                    }
                    RotationAnimator on rotation {
                        from: 0; to: 360; duration: 900; loops: Animation.Infinite
                        running: spinner.visible
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "white"
                    visible: root.status === "success" || root.status === "error"
                    Text {
                        anchors.centerIn: parent
                        text: root.status === "success" ? "\u2713" : "\u2715"
                        color: plate.color
                        font.pixelSize: 14
                        font.bold: true
                    }
                }
            }

            Text {
                objectName: "message"
                width: parent.width - icon.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: root.message
                color: "white"
                font.pixelSize: 14
                font.weight: Font.Medium
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
