import QtQuick
import QtQuick.Window
import Corvelle

// The improved prompt as it was when the window opened, with its length and a Copy button.
// Done closes it and asks for the popover again.
Window {
    id: root

    required property PopoverViewModel viewModel
    // A copy: later results do not change this window.
    required property string text

    title: "Improved prompt"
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
            objectName: "expandedOutput"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: footer.top
            padding: 16
            readOnly: true
            font: DSFonts.mono
            text: root.text
        }

        Rectangle {
            id: footer
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 64
            color: DSColors.surfaceSecondary

            Text {
                objectName: "characterCount"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: root.viewModel.charactersText(root.text)
                font: DSFonts.calloutMedium
                color: DSColors.textSecondary
                textFormat: Text.PlainText
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                DSButton {
                    objectName: "copyButton"
                    title: "Copy"
                    icon: "copy"
                    variant: DSButton.Secondary
                    size: DSButton.Small
                    action: () => IslandViewSupport.copyText(root.text)
                }
                DSButton {
                    objectName: "doneButton"
                    title: "Done"
                    size: DSButton.Small
                    action: root.done
                }
            }
        }
    }
}
