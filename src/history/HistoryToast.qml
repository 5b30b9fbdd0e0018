import QtQuick
import Corvelle

// The screen's short message at the bottom centre. It slides in from the bottom edge while
// fading in, and leaves the same way.
Item {
    id: root

    property string message
    readonly property bool shown: message !== ""
    // The last text, kept while the toast leaves.
    property string shownText

    onMessageChanged: if (message !== "") shownText = message

    Rectangle {
        id: toast
        objectName: "toast"
        anchors.horizontalCenter: parent.horizontalCenter
        y: root.shown ? root.height - height - 20 : root.height
        opacity: root.shown ? 1 : 0
        visible: opacity > 0
        // As wide as the message, up to the screen's width less a margin; longer ones wrap.
        width: Math.min(label.implicitWidth, root.width - 72) + 32
        height: label.height + 24
        radius: 4
        antialiasing: true
        color: DSColors.surface
        border.width: 0.5
        border.color: DSColors.border

        Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

        Accessible.role: Accessible.StatusBar
        Accessible.name: label.text

        Text {
            id: label
            objectName: "toastText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, root.width - 72)
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            text: root.shownText
            font: DSFonts.body
            color: DSColors.textPrimary
            textFormat: Text.PlainText
        }
    }
}
