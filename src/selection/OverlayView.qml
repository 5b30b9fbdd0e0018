pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// The status toast's content: an icon and the whole message on a rounded, coloured plate. The
// plate is as wide as the message on one line, up to maxWidth; a longer message wraps and the
// plate grows taller. The window takes the implicit size.
Item {
    id: root
    property string status: "idle"   // idle, processing, success, error
    property string message: ""
    readonly property int maxWidth: 480
    // The plate's margins, the icon and the space after it.
    readonly property int chrome: 16 + 16 + 22 + 12

    function fadeIn() { fade.restart() }

    implicitWidth: Math.max(300, Math.min(maxWidth, Math.ceil(oneLine.advanceWidth) + chrome + 1))
    implicitHeight: Math.max(60, Math.ceil(measure.implicitHeight) + 24)

    TextMetrics { id: oneLine; font: DSFonts.bodyMedium; text: root.message }
    // The message laid out at the width it gets, for the height (from the implicit width, not
    // the window's, so the size is known before the window takes it).
    Text {
        id: measure
        visible: false
        width: root.implicitWidth - root.chrome
        text: root.message
        font: DSFonts.bodyMedium
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }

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
                wrapMode: Text.Wrap
            }
        }
    }
}
