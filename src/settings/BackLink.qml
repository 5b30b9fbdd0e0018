import QtQuick
import QtQuick.Layouts
import Corvelle

// "Back" / "Back to Sign In" under an account screen.
Item {
    id: root
    property string title
    property bool arrow: false
    signal clicked()

    Layout.alignment: Qt.AlignHCenter
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: root.clicked()
    activeFocusOnTab: visible
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()
    Keys.onSpacePressed: root.clicked()
    FocusRing { controlRadius: 2 }

    Row {
        id: row
        spacing: 4
        DSIcon { visible: root.arrow; anchors.verticalCenter: parent.verticalCenter; name: "arrow-left"; size: 14; color: DSColors.primary }
        Text { text: root.title; font: DSFonts.body; color: root.arrow ? DSColors.primary : DSColors.textSecondary; textFormat: Text.PlainText }
    }
    MouseArea { anchors.fill: parent; anchors.margins: -4; cursorShape: Qt.PointingHandCursor; onClicked: root.clicked() }
}
