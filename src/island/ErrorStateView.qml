import QtQuick
import QtQuick.Layouts
import Corvelle

// The island after a failure: "Error", the message on one line, Retry (when given) and close.
Item {
    id: root

    property string message
    // Whether a retry is offered; without it there is no Retry button.
    property bool canRetry: false

    signal dismiss()
    signal retry()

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
                name: "circle-alert"
                size: 24
                color: DSColors.destructive
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "title"
                text: qsTr("Error")
                font: DSFonts.system(13, Font.DemiBold)
                color: root.dark ? "white" : DSColors.textPrimary
                textFormat: Text.PlainText
            }
            Text {
                objectName: "message"
                Layout.fillWidth: true
                text: root.message
                font: DSFonts.system(11)
                color: root.dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        IslandPillButton {
            objectName: "retryButton"
            visible: root.canRetry
            symbol: "rotate-cw"
            title: qsTr("Retry")
            color: Qt.rgba(DSColors.destructive.r, DSColors.destructive.g, DSColors.destructive.b, 0.6)
            hoverColor: Qt.rgba(DSColors.destructive.r, DSColors.destructive.g, DSColors.destructive.b, 0.8)
            onClicked: root.retry()
        }

        Item {
            objectName: "closeButton"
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
