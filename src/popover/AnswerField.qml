import QtQuick
import Corvelle

// A plain one-line field on a tertiary rounded rectangle, with a placeholder.
Rectangle {
    id: root

    property alias text: input.text
    property string placeholder
    property real verticalPadding: 8
    readonly property alias input: input
    signal accepted()
    signal textEdited()

    implicitHeight: input.implicitHeight + 2 * verticalPadding
    radius: 4
    antialiasing: true
    color: DSColors.surfaceTertiary

    TextInput {
        id: input
        x: 12
        width: root.width - 24
        anchors.verticalCenter: parent.verticalCenter
        font: DSFonts.body
        color: DSColors.textPrimary
        selectByMouse: true
        clip: true
        selectionColor: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.35)
        onAccepted: root.accepted()
        onTextEdited: root.textEdited()
    }
    Text {
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: input.text === ""
        text: root.placeholder
        font: DSFonts.body
        color: DSColors.textTertiary
        textFormat: Text.PlainText
    }
    TapHandler { onTapped: input.forceActiveFocus() }
}
