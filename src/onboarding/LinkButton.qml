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
    Accessible.onPressAction: root.clicked()
    activeFocusOnTab: visible && enabled
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    Keys.onSpacePressed: root.clicked()
    FocusRing { controlRadius: 2 }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.clicked() }
}
