import QtQuick
import QtQuick.Layouts
import Corvelle

// The form's error line: a warning triangle and the message, shown while there is one.
RowLayout {
    property alias text: message.text
    objectName: "errorRow"
    visible: message.text.length > 0
    Layout.fillWidth: true
    Layout.leftMargin: 4
    Layout.rightMargin: 4
    spacing: 12
    DSIcon { name: "triangle-alert"; size: 14; color: DSColors.destructive }
    Text { id: message; Layout.fillWidth: true; font: DSFonts.calloutMedium; color: DSColors.destructive; wrapMode: Text.WordWrap }
}
