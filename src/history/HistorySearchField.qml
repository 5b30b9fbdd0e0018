import QtQuick
import QtQuick.Layouts
import Corvelle

// The history search: a magnifier, the text and, while there is text, a clear button. Return
// does nothing of its own; the screen searches once the text settles.
Rectangle {
    id: root

    property string text
    readonly property alias input: input
    readonly property bool focused: input.activeFocus

    signal edited(string text)
    signal cleared()

    implicitWidth: 240
    implicitHeight: 32
    radius: 6
    antialiasing: true
    color: DSColors.surfaceTertiary
    border.width: 1
    border.color: focused ? DSColors.textTertiary : DSColors.borderSubtle
    Behavior on border.color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }

    onTextChanged: if (input.text !== text) input.text = text

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        DSIcon {
            Layout.alignment: Qt.AlignVCenter
            name: "search"
            size: 14
            strokeWidth: 2.25
            color: DSColors.textTertiary
        }

        TextInput {
            id: input
            objectName: "searchInput"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            font: DSFonts.body
            color: DSColors.textPrimary
            selectionColor: DSColors.accent
            selectedTextColor: "white"
            selectByMouse: true
            clip: true
            Accessible.role: Accessible.EditableText
            Accessible.name: "Search history"
            onTextEdited: root.edited(text)

            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.text.length === 0
                text: "Search history..."
                font: input.font
                color: DSColors.textTertiary
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }

        HistoryIconButton {
            objectName: "clearSearchButton"
            Layout.alignment: Qt.AlignVCenter
            visible: root.text.length > 0
            icon: "circle-x"
            color: DSColors.textTertiary
            accessibleName: "Clear search"
            onClicked: root.cleared()
        }
    }
}
