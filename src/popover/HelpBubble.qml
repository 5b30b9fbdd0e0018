import QtQuick
import Corvelle

// The hover help of a small button: a kit-coloured bubble above its parent, aligned to the
// parent's right edge (the voice control sits in the bottom-right corner of its host).
Rectangle {
    id: root

    property string text
    property bool shown: false

    visible: shown && text !== ""
    z: 100
    anchors.right: parent.right
    anchors.bottom: parent.top
    anchors.bottomMargin: 6
    width: label.implicitWidth + 16
    height: label.implicitHeight + 8
    radius: 5
    antialiasing: true
    color: DSColors.surface
    border.width: 1
    border.color: DSColors.border

    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: DSFonts.caption
        color: DSColors.textPrimary
        textFormat: Text.PlainText
    }
}
