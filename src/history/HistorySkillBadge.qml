import QtQuick
import Corvelle

// The skill's name in a small capsule.
Rectangle {
    id: root

    property alias text: label.text

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    antialiasing: true
    color: DSColors.surfaceTertiary

    Text {
        id: label
        objectName: "skillBadge"
        anchors.centerIn: parent
        font: DSFonts.caption
        color: DSColors.textTertiary
        textFormat: Text.PlainText
    }
}
