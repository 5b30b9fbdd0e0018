import QtQuick
import QtQuick.Layouts
import Corvelle

// The header of an account screen: a tinted circle with a symbol (none without one), the title
// and subtitle.
ColumnLayout {
    id: root
    property string symbol
    property color tint: DSColors.primary
    property string title
    property string subtitle
    property string detail

    Layout.fillWidth: true
    spacing: 12

    Rectangle {
        visible: root.symbol !== ""
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 72
        implicitHeight: 72
        radius: 36
        color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.15)
        DSIcon { anchors.centerIn: parent; name: root.symbol; size: 28; color: root.tint }
    }
    Text {
        objectName: "screenTitle"
        Layout.alignment: Qt.AlignHCenter
        text: root.title
        font: DSFonts.title2
        color: DSColors.textPrimary
        textFormat: Text.PlainText
    }
    Text {
        Layout.fillWidth: true
        visible: root.subtitle !== ""
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.subtitle
        font: DSFonts.body
        color: DSColors.textSecondary
        textFormat: Text.PlainText
    }
    Text {
        Layout.alignment: Qt.AlignHCenter
        visible: root.detail !== ""
        text: root.detail
        font: DSFonts.bodyMedium
        color: DSColors.textPrimary
        textFormat: Text.PlainText
    }
}
