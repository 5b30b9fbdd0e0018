import QtQuick
import Corvelle

// A symbol that acts as a plain button.
Item {
    id: root
    property string symbol
    property color tint: DSColors.textSecondary
    property real size: 14
    property bool usable: true
    signal clicked()

    implicitWidth: size + 4
    implicitHeight: size + 4
    Accessible.role: Accessible.Button
    Accessible.name: symbol
    Accessible.onPressAction: if (root.usable) root.clicked()
    activeFocusOnTab: visible && usable
    Keys.onReturnPressed: if (root.usable) root.clicked()
    Keys.onEnterPressed: if (root.usable) root.clicked()
    Keys.onSpacePressed: if (root.usable) root.clicked()
    FocusRing { controlRadius: 2 }

    DSIcon { anchors.centerIn: parent; name: root.symbol; size: root.size; color: root.tint; opacity: root.usable ? 1 : 0.4 }
    MouseArea {
        anchors.fill: parent
        anchors.margins: -4
        enabled: root.usable
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
