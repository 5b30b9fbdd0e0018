import QtQuick
import QtQuick.Layouts
import Corvelle

// One past generation as a card: time, skill, a line of the text sent and two of the improved
// text. Copy is always offered; the star on hover and for favourites; the trash on hover. A click
// anywhere else on the card opens the record.
Rectangle {
    id: root

    property string timeLabel
    property string skillName
    property bool hasSkill: false
    property string inputPreview
    property string outputPreview
    property bool isFavorite: false
    property bool isToggling: false
    readonly property bool isHovered: hover.hovered

    signal copyRequested()
    signal favoriteRequested()
    signal selectRequested()
    signal deleteRequested()

    implicitHeight: column.implicitHeight + 24
    radius: 6
    antialiasing: true
    color: isHovered ? DSColors.surfaceMuted : DSColors.surfaceSecondary
    border.width: 0.5
    border.color: DSColors.borderSubtle

    Accessible.role: Accessible.ListItem
    Accessible.name: outputPreview

    HoverHandler { id: hover }

    MouseArea {
        objectName: "rowArea"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.selectRequested()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
            spacing: 8

            Text {
                objectName: "timeLabel"
                text: root.timeLabel
                visible: text !== ""
                font: DSFonts.caption
                color: DSColors.textTertiary
                textFormat: Text.PlainText
            }
            HistorySkillBadge {
                visible: root.hasSkill
                text: root.skillName
            }
            Item { Layout.fillWidth: true }

            Row {
                objectName: "actions"
                spacing: 4

                HistoryIconButton {
                    id: copyButton
                    objectName: "copyButton"
                    icon: "copy"
                    color: copyButton.hovered ? DSColors.textSecondary
                                              : Qt.rgba(DSColors.textTertiary.r, DSColors.textTertiary.g,
                                                        DSColors.textTertiary.b, 0.6)
                    accessibleName: "Copy"
                    onClicked: root.copyRequested()
                }
                Item {
                    objectName: "favoriteButton"
                    visible: root.isHovered || root.isFavorite
                    width: 20
                    height: 20

                    // While the change is under way the place stays a (dead) button, so a
                    // second click neither toggles nor falls through to the card.
                    MouseArea {
                        anchors.fill: parent
                        enabled: root.isToggling
                    }
                    PixelLoaderView {
                        objectName: "favoriteLoader"
                        anchors.centerIn: parent
                        visible: root.isToggling
                        size: PixelLoaderView.Small
                    }
                    HistoryIconButton {
                        objectName: "starButton"
                        anchors.centerIn: parent
                        visible: !root.isToggling
                        enabled: !root.isToggling
                        icon: root.isFavorite ? "star-filled" : "star"
                        color: root.isFavorite ? (DSColors.isDark ? "#ffd60a" : "#ffcc00") : DSColors.textSecondary
                        accessibleName: root.isFavorite ? "Remove from favorites" : "Add to favorites"
                        onClicked: root.favoriteRequested()
                    }
                }
                HistoryIconButton {
                    objectName: "trashButton"
                    visible: root.isHovered
                    icon: "trash-2"
                    color: DSColors.textSecondary
                    accessibleName: "Delete"
                    onClicked: root.deleteRequested()
                }
            }
        }

        Text {
            objectName: "inputPreview"
            Layout.fillWidth: true
            text: root.inputPreview
            font: DSFonts.system(13)
            color: Qt.rgba(DSColors.textTertiary.r, DSColors.textTertiary.g, DSColors.textTertiary.b, 0.6)
            maximumLineCount: 1
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Text {
            objectName: "outputPreview"
            Layout.fillWidth: true
            text: root.outputPreview
            font: DSFonts.system(14)
            color: DSColors.textPrimary
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }
}
