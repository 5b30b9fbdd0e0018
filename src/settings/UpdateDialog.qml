pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Corvelle

// The update check's dialog: the application's mark, what the check found and its buttons. A
// normal window (it has a taskbar entry); its size follows the text.
Window {
    id: root

    required property UpdaterManager updater

    readonly property bool checking: updater.checking
    readonly property bool available: updater.updateAvailable

    title: "Software Update"
    width: 440
    minimumWidth: width
    maximumWidth: width
    color: DSColors.surface

    // The height follows the text. The window manager holds a window to its size limits, so they
    // let the new height in before it is asked for and close on it after; limits bound to the
    // height itself kept the first one, and a shorter text left a strip nothing painted.
    readonly property int fittedHeight: content.implicitHeight + 2 * content.anchors.margins
    function fit() {
        minimumHeight = Math.min(minimumHeight, fittedHeight)
        maximumHeight = Math.max(maximumHeight, fittedHeight)
        height = fittedHeight
        minimumHeight = fittedHeight
        maximumHeight = fittedHeight
    }
    onFittedHeightChanged: fit()
    Component.onCompleted: fit()

    // Centred on its screen when shown, and again when the text makes it grow, so it never
    // runs past the screen's bottom.
    onHeightChanged: if (visible) WindowPlacement.centre(root)

    // Hidden rather than closed: a closed last window would end a tray application.
    onClosing: close => {
        close.accepted = false
        root.updater.dismiss()
    }

    Shortcut {
        sequence: "Escape" // the Cancel key everywhere on Linux
        onActivated: root.updater.dismiss()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !root.checking
        onActivated: primaryButton.click()
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        spacing: 16

        Image {
            objectName: "logo"
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            source: "qrc:/Corvelle/resources/AppLogo.svg"
            sourceSize.width: 112
            sourceSize.height: 112
            smooth: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: root.updater.outcomeTitle
                font: DSFonts.headline
                color: DSColors.textPrimary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "message"
                Layout.fillWidth: true
                visible: text !== ""
                text: root.updater.outcomeText
                font: DSFonts.body
                color: DSColors.textSecondary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            PixelLoaderView {
                objectName: "loader"
                Layout.topMargin: 4
                visible: root.checking
                color: DSColors.textSecondary
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 14
                spacing: 8

                Item { Layout.fillWidth: true }
                DSButton {
                    objectName: "notNowButton"
                    visible: root.available
                    title: "Not Now"
                    variant: DSButton.Secondary
                    onClicked: root.updater.dismiss()
                }
                DSButton {
                    id: primaryButton
                    objectName: "primaryButton"
                    title: root.checking ? "Cancel" : root.available ? "Open Download Page" : "OK"
                    variant: root.checking ? DSButton.Secondary : DSButton.Primary
                    onClicked: root.available ? root.updater.openDownloadPage() : root.updater.dismiss()
                }
            }
        }
    }
}
