import QtQuick
import Corvelle

// One cell of the code input.
Item {
    id: root

    property string digit
    property bool isFocused: false
    property bool hasError: false
    property bool isDisabled: false

    implicitWidth: 36
    implicitHeight: 48

    Rectangle {
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: DSColors.surfaceTertiary
        opacity: root.isDisabled ? 0.5 : 1
    }

    Text {
        anchors.centerIn: parent
        text: root.digit
        font: DSFonts.monospaced(20, Font.DemiBold)
        color: DSColors.textPrimary
        textFormat: Text.PlainText
    }

    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: "transparent"
        border.width: root.isFocused ? 2 : 1
        border.color: root.hasError ? DSColors.destructive : root.isFocused ? DSColors.primary : DSColors.border

        Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        Behavior on border.width { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    }
}
