import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvelle

// One record in full, 480 x 400: the time, skill and token count above both texts (selectable,
// scrolled together), and copy (with its "Copied" capsule), star, trash and close.
Rectangle {
    id: root

    property var record // historyRecord
    property bool isFavorite: false
    property bool showCopied: false

    signal copyRequested()
    signal favoriteRequested()
    signal deleteRequested()
    signal closeRequested()

    width: 480
    height: 400
    radius: 8
    antialiasing: true
    color: DSColors.surface
    border.width: 0.5
    border.color: DSColors.border

    Accessible.role: Accessible.Dialog
    Accessible.name: "History item"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 8

            Text {
                objectName: "detailTime"
                text: root.record ? root.record.timeLabel : ""
                visible: text !== ""
                font: DSFonts.caption
                color: DSColors.textTertiary
                textFormat: Text.PlainText
            }
            HistorySkillBadge {
                objectName: "detailSkill"
                visible: root.record ? root.record.hasSkill : false
                text: root.record ? root.record.skillName : ""
            }
            // In the header, not under the texts: always whole, wherever the texts are scrolled.
            Text {
                objectName: "detailTokens"
                text: root.record ? root.record.tokensLabel : ""
                visible: text !== ""
                font: DSFonts.caption
                color: DSColors.textTertiary
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 8
                HistoryIconButton {
                    objectName: "detailCopyButton"
                    icon: "copy"
                    accessibleName: "Copy"
                    onClicked: root.copyRequested()
                }
                HistoryIconButton {
                    objectName: "detailStarButton"
                    icon: root.isFavorite ? "star-filled" : "star"
                    color: root.isFavorite ? (DSColors.isDark ? "#ffd60a" : "#ffcc00") : DSColors.textSecondary
                    accessibleName: root.isFavorite ? "Remove from favorites" : "Add to favorites"
                    onClicked: root.favoriteRequested()
                }
                HistoryIconButton {
                    objectName: "detailTrashButton"
                    icon: "trash-2"
                    accessibleName: "Delete"
                    onClicked: root.deleteRequested()
                }
                HistoryIconButton {
                    objectName: "detailCloseButton"
                    icon: "x"
                    iconStrokeWidth: 2.5
                    accessibleName: "Close"
                    onClicked: root.closeRequested()
                }
            }
        }

        Flickable {
            id: body
            objectName: "detailBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + 32
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: HistoryScrollBar {}

            ColumnLayout {
                id: content
                x: 16
                y: 16
                width: body.width - 32
                spacing: 16

                TextEdit {
                    objectName: "detailInput"
                    Layout.fillWidth: true
                    text: root.record ? root.record.inputText : ""
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font: DSFonts.system(13)
                    color: Qt.rgba(DSColors.textTertiary.r, DSColors.textTertiary.g, DSColors.textTertiary.b, 0.6)
                    selectionColor: DSColors.accent
                    selectedTextColor: "white"
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: output.implicitHeight + 32
                    radius: 6
                    antialiasing: true
                    color: DSColors.surfaceSecondary

                    TextEdit {
                        id: output
                        objectName: "detailOutput"
                        x: 16
                        y: 16
                        width: parent.width - 32
                        text: root.record ? root.record.outputText : ""
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font: DSFonts.system(14)
                        color: DSColors.textPrimary
                        selectionColor: DSColors.accent
                        selectedTextColor: "white"
                    }
                }

            }
        }

        Rectangle {
            objectName: "copiedCapsule"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 12
            visible: root.showCopied
            implicitWidth: copiedLabel.implicitWidth + 24
            implicitHeight: copiedLabel.implicitHeight + 16
            radius: height / 2
            antialiasing: true
            color: DSColors.surfaceTertiary

            Text {
                id: copiedLabel
                anchors.centerIn: parent
                text: "Copied"
                font: DSFonts.calloutMedium
                color: DSColors.textSecondary
                textFormat: Text.PlainText
            }
        }
    }
}
