import QtQuick
import QtQuick.Layouts
import Corvelle

// The shell's notice (AppNotifications.notice) as a line across the popover, with a close
// button; nothing while there is none.
Rectangle {
    id: root

    visible: AppNotifications.notice !== ""
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(DSColors.warning.r, DSColors.warning.g, DSColors.warning.b, 0.12)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 8

        DSIcon {
            Layout.alignment: Qt.AlignVCenter
            name: "info"
            size: 14
            color: DSColors.warning
        }
        Text {
            objectName: "noticeText"
            Layout.fillWidth: true
            text: AppNotifications.notice
            font: DSFonts.caption
            color: DSColors.textPrimary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Item {
            objectName: "noticeClose"
            implicitWidth: 20
            implicitHeight: 20
            Accessible.role: Accessible.Button
            Accessible.name: "Close"
            Accessible.onPressAction: AppNotifications.dismissNotice()
            DSIcon {
                anchors.centerIn: parent
                name: "x"
                size: 12
                strokeWidth: 2.5
                color: DSColors.textTertiary
            }
            TapHandler { onTapped: AppNotifications.dismissNotice() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
