import QtQuick
import Corvelle

// "Got it" on a coach-mark card: by pointer, and by keyboard (Tab reaches it; Return, Enter
// and Space press it) with the focus ring around it.
Rectangle {
    id: root

    signal pressed()

    width: label.implicitWidth + 24
    height: label.implicitHeight + 8
    radius: 4
    antialiasing: true
    color: Qt.rgba(1, 1, 1, activeFocus ? 0.3 : 0.2)
    activeFocusOnTab: true
    Keys.onReturnPressed: root.pressed()
    Keys.onEnterPressed: root.pressed()
    Keys.onSpacePressed: root.pressed()
    Accessible.role: Accessible.Button
    Accessible.name: "Got it"
    Accessible.onPressAction: root.pressed()

    Text {
        id: label
        anchors.centerIn: parent
        text: qsTr("Got it")
        font: DSFonts.system(12, Font.Medium)
        color: "white"
        textFormat: Text.PlainText
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.pressed()
    }
    FocusRing { objectName: "focusRing"; controlRadius: root.radius }
}
