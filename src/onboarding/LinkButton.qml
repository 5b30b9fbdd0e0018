import QtQuick
import Corvelle

// A text button without chrome, in the link colour.
Text {
    id: root
    signal clicked()
    font: DSFonts.calloutMedium
    color: DSColors.primary
    Accessible.role: Accessible.Button
    Accessible.name: text
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.clicked() }
}
