import QtQuick
import Corvelle

// A text field without chrome of its own: 11 px text on a rounded fill, with a placeholder.
Item {
    id: root

    property alias text: input.text
    property string placeholder
    property real verticalPadding: 4
    property color textColor
    property color placeholderColor
    property color fill
    readonly property alias input: input

    signal edited(string text)
    signal accepted()

    implicitHeight: input.implicitHeight + 2 * verticalPadding

    Rectangle {
        anchors.fill: parent
        radius: 4
        antialiasing: true
        color: root.fill
    }
    TextInput {
        id: input
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        verticalAlignment: TextInput.AlignVCenter
        font: DSFonts.system(11)
        color: root.textColor
        selectionColor: DSColors.accent
        selectedTextColor: "white"
        clip: true
        activeFocusOnTab: true
        onTextEdited: root.edited(text)
        onAccepted: root.accepted()
    }
    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text === ""
        text: root.placeholder
        font: input.font
        color: root.placeholderColor
        textFormat: Text.PlainText
    }
    FocusRing { visible: input.activeFocus; controlRadius: 4 }
}
