import QtQuick
import QtQuick.Layouts
import Corvelle

// The island after a generation: "Done!" and, when asked for, the Copy button.
Item {
    id: root

    property bool showCopyButton: true

    signal copy()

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
                anchors.centerIn: parent
                name: "checkmark.circle.fill"
                size: 24
                color: DSColors.success
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "title"
                text: qsTr("Done!")
                font: DSFonts.system(13, Font.DemiBold)
                color: root.dark ? "white" : DSColors.textPrimary
                textFormat: Text.PlainText
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: qsTr("Text improved successfully")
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
    }
}
