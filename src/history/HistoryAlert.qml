import QtQuick
import QtQuick.Layouts
import Corvelle

// A confirmation over the whole screen: title, text, "Cancel" and one destructive button.
// Escape and "Cancel" only close it.
Item {
    id: root

    property string title
    property string message
    property string confirmTitle
    property bool open: false

    signal confirmed()

    function cancel() { open = false }

    visible: open
    focus: open

    Keys.onEscapePressed: cancel()

    Accessible.role: Accessible.AlertMessage
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, DSColors.isDark ? 0.45 : 0.25)
        // Swallows clicks: the screen below waits for an answer.
        MouseArea { anchors.fill: parent }
    }

    Rectangle {
        id: card
        objectName: "alertCard"
        anchors.centerIn: parent
        width: Math.min(320, root.width - 48)
        height: column.implicitHeight + 40
        radius: 10
        antialiasing: true
        color: DSColors.surface
        border.width: 0.5
        border.color: DSColors.border

        ColumnLayout {
            id: column
            x: 20
            y: 20
            width: card.width - 40
            spacing: 8

            Text {
                objectName: "alertTitle"
                Layout.fillWidth: true
                text: root.title
                font: DSFonts.headline
                color: DSColors.textPrimary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Text {
                objectName: "alertMessage"
                Layout.fillWidth: true
                text: root.message
                font: DSFonts.body
                color: DSColors.textSecondary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 12
                spacing: 8

                DSButton {
                    objectName: "alertCancel"
                    title: "Cancel"
                    variant: DSButton.Secondary
                    size: DSButton.Small
                    action: function() { root.cancel() }
                }
                DSButton {
                    objectName: "alertConfirm"
                    title: root.confirmTitle
                    variant: DSButton.Destructive
                    size: DSButton.Small
                    action: function() {
                        root.open = false
                        root.confirmed()
                    }
                }
            }
        }
    }
}
