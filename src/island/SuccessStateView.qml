import QtQuick
import QtQuick.Layouts
import Corvelle

// The island after a generation: "Done!" when the rewrite replaced the selection; otherwise
// plainly that it was not inserted, with a close button. The Copy button when asked for. When
// the text could not go in without losing a clipboard too large to put back, it asks first.
Item {
    id: root

    property bool showCopyButton: true
    // False when the rewrite went nowhere (the paste was not confirmed, or a terminal).
    property bool inserted: true
    property bool askToReplaceClipboard: false
    // Said once in place of the detail line.
    property string note: ""

    signal copy()
    signal dismiss()
    signal replaceClipboard()

    readonly property bool dark: DSColors.isDark

    implicitWidth: 340
    implicitHeight: 56

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 16

        Item {
            implicitWidth: 32
            implicitHeight: 32
            DSIcon {
                objectName: "statusIcon"
                anchors.centerIn: parent
                name: root.askToReplaceClipboard ? "triangle-alert"
                    : root.inserted ? "circle-check" : "info"
                size: 24
                color: root.inserted && !root.askToReplaceClipboard ? DSColors.success : DSColors.warning
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "title"
                text: root.askToReplaceClipboard ? qsTr("Replace your clipboard?")
                    : root.inserted ? qsTr("Done!") : qsTr("Not inserted")
                font: DSFonts.system(13, Font.DemiBold)
                color: root.dark ? "white" : DSColors.textPrimary
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: root.askToReplaceClipboard ? qsTr("It is too large to keep while pasting")
                    : root.note !== "" ? root.note
                    : root.inserted ? qsTr("Text improved successfully") : qsTr("Paste it yourself")
                font: DSFonts.system(11)
                color: root.dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                // What happened, also for a screen reader: the reason where nothing was written.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        IslandPillButton {
            objectName: "replaceClipboardButton"
            visible: root.askToReplaceClipboard
            symbol: "pencil"
            title: qsTr("Paste")
            color: DSColors.warning
            hoverColor: Qt.rgba(DSColors.warning.r, DSColors.warning.g, DSColors.warning.b, 0.9)
            onClicked: root.replaceClipboard()
        }

        IslandPillButton {
            objectName: "copyButton"
            visible: root.showCopyButton
            symbol: "copy"
            title: qsTr("Copy")
            color: DSColors.accent
            hoverColor: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.9)
            onClicked: root.copy()
        }

        Item {
            objectName: "closeButton"
            visible: !root.inserted
            implicitWidth: 24
            implicitHeight: 24
            Accessible.role: Accessible.Button
            Accessible.name: "Close"
            Accessible.onPressAction: root.dismiss()
            DSIcon {
                anchors.centerIn: parent
                name: "x"
                size: 12
                strokeWidth: 2.5
                color: root.dark ? Qt.rgba(1, 1, 1, 0.5) : DSColors.textTertiary
            }
            TapHandler { onTapped: root.dismiss() }
        }
    }
}
