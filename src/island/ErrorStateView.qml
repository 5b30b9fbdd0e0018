import QtQuick
import QtQuick.Layouts
import Corvelle

// The island after a failure: "Error", the whole message (wrapped; the view grows to hold it),
// Retry (when given) or another action (when named), and close.
Item {
    id: root

    property string title: qsTr("Error")
    property string message
    // Whether a retry is offered; without it there is no Retry button.
    property bool canRetry: false
    // The title of the action offered instead of Retry; empty for none.
    property string actionTitle

    signal dismiss()
    signal retry()
    signal action()

    readonly property bool dark: DSColors.isDark

    implicitWidth: 340
    implicitHeight: Math.max(56, column.implicitHeight + 24)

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
            id: column
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "title"
                text: root.title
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
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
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

        IslandPillButton {
            objectName: "actionButton"
            visible: root.actionTitle !== ""
            symbol: "shield-check"
            title: root.actionTitle
            onClicked: root.action()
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
