import QtQuick
import QtQuick.Window
import Corvelle

// The prompt in a window of its own, edited together with the popover's input box. It shows the
// limit but neither blocks nor cuts a longer text. Done closes it and asks for the popover again.
Window {
    id: root

    required property PopoverViewModel viewModel

    title: "Your prompt"
    width: 700
    height: 500
    minimumWidth: 400
    minimumHeight: 300
    color: DSColors.surface

    function done() {
        root.close()
        root.viewModel.finishExpandedWindow()
    }

    Item {
        anchors.fill: parent

        ScrollingTextArea {
            id: editor
            objectName: "expandedEditor"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: footer.top
            padding: 16
            font: DSFonts.mono
            text: root.viewModel.inputText
            onEdited: text => root.viewModel.inputText = text
        }

        Rectangle {
            id: footer
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 64
            color: DSColors.surfaceSecondary

            Row {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                DSIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.viewModel.isInputTooLong
                    name: "triangle-alert"
                    size: 10
                    strokeWidth: 2.5
                    color: DSColors.destructive
                }
                Text {
                    objectName: "expandedCounter"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.viewModel.inputCounterText
                    font: DSFonts.calloutMedium
                    color: root.viewModel.isInputTooLong ? DSColors.destructive : DSColors.textSecondary
                    textFormat: Text.PlainText
                }
            }
            DSButton {
                objectName: "doneButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                title: "Done"
                size: DSButton.Small
                action: root.done
            }
        }
    }
}
