import QtQuick
import QtQuick.Layouts
import Corvelle

// An error or success line: a symbol and the message, shown only while there is a message.
RowLayout {
    id: root
    property string text
    property bool isError: true
    property font font: DSFonts.calloutMedium

    visible: text !== ""
    Layout.fillWidth: true
    spacing: 12

    DSIcon {
        name: root.isError ? "triangle-alert" : "circle-check"
        size: 14
        color: root.isError ? DSColors.destructive : DSColors.success
    }
    Text {
        objectName: root.isError ? "errorLine" : "successLine"
        Layout.fillWidth: true
        text: root.text
        font: root.font
        color: root.isError ? DSColors.destructive : DSColors.success
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
