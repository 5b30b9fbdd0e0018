import QtQuick
import Corvelle

// A plain text button in the link colour.
Text {
    id: root
    signal clicked()
    font: DSFonts.calloutMedium
    color: DSColors.primary
    textFormat: Text.PlainText
    Accessible.role: Accessible.Button
    Accessible.name: text
    MouseArea {
        anchors.fill: parent
        anchors.margins: -4
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
