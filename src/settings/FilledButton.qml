import QtQuick
import QtQuick.Layouts
import Corvelle

// The full-width 44-high action of the account screens: white on a colour while usable,
// grey at half opacity while not, with the pixel loader while busy.
Rectangle {
    id: root
    property string title
    property bool usable: true
    property bool busy: false
    property color fill: DSColors.accent
    signal clicked()

    Layout.fillWidth: true
    implicitHeight: 44
    implicitWidth: 120
    radius: 8
    color: usable ? fill : Qt.rgba(0.56, 0.56, 0.58, 0.5)
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: if (root.usable) root.clicked()
    activeFocusOnTab: usable
    Keys.onReturnPressed: if (root.usable) root.clicked()
    Keys.onEnterPressed: if (root.usable) root.clicked()
    Keys.onSpacePressed: if (root.usable) root.clicked()
    FocusRing { controlRadius: root.radius }

    Row {
        anchors.centerIn: parent
        spacing: 8
        PixelLoaderView {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.busy
            size: PixelLoaderView.Small
            color: "white"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: DSFonts.bodyMedium
            color: "white"
            textFormat: Text.PlainText
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.usable
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
