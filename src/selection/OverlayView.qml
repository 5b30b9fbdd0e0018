pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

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

                PixelLoaderView {
                    objectName: "loader"
                    anchors.centerIn: parent
                    visible: root.status === "processing"
                    size: PixelLoaderView.Medium
                    color: "white"
                }
                DSIcon {
                    objectName: "statusIcon"
                    anchors.centerIn: parent
                    visible: root.status === "success" || root.status === "error"
                    name: root.status === "success" ? "circle-check" : "circle-x"
                    size: 20
                    color: "white"
                }
            }

            Text {
                objectName: "message"
                width: parent.width - icon.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                text: root.message
                color: "white"
                font: DSFonts.bodyMedium
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }
}
