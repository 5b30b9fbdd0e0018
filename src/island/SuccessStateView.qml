import QtQuick
import QtQuick.Layouts
import Corvelle

// The island after a generation: "Done!" when the rewrite replaced the selection; otherwise
// plainly that it was not inserted, with a close button. The Copy button when asked for.
Item {
    id: root

    property bool showCopyButton: true
    // False when the rewrite went nowhere (the paste was not confirmed, or a terminal).
    property bool inserted: true

    signal copy()
    signal dismiss()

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
                name: root.inserted ? "checkmark.circle.fill" : "info.circle.fill"
                size: 24
                color: root.inserted ? DSColors.success : DSColors.warning
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "title"
                text: root.inserted ? qsTr("Done!") : qsTr("Not inserted")
                font: DSFonts.system(13, Font.DemiBold)
                color: root.dark ? "white" : DSColors.textPrimary
                textFormat: Text.PlainText
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: root.inserted ? qsTr("Text improved successfully") : qsTr("Paste it yourself")
                font: DSFonts.system(11)
                color: root.dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        IslandPillButton {
            objectName: "copyButton"
            visible: root.showCopyButton
            symbol: "doc.on.doc"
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
                name: "xmark"
                size: 12
                strokeWidth: 2.5
                color: root.dark ? Qt.rgba(1, 1, 1, 0.5) : DSColors.textTertiary
            }
            TapHandler { onTapped: root.dismiss() }
        }
    }
}
