import QtQuick
import QtQuick.Layouts
import Corvelle

// The collapsed island: close/mute button, wand, "Improve Prompt" with the shortcut hint, and
// the Improve button.
Item {
    id: root

    signal generate()
    signal dismiss()
    signal mute(string durationId)

    property var muteDurations: []
    property string shortcutHint: IslandViewSupport.shortcutHint("")

    readonly property bool dark: DSColors.isDark
    readonly property color primaryText: dark ? "white" : DSColors.textPrimary
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
    readonly property bool menuOpen: closeMenu.menuOpen
    readonly property bool isButtonHovered: improveHover.hovered

    implicitWidth: 340
    implicitHeight: 56

    // Whether `p` (in this item's coordinates) is on the Improve button.
    function isOverImprove(p) {
        const q = mapToItem(improveButton, p.x, p.y)
        return q.x >= 0 && q.y >= 0 && q.x < improveButton.width && q.y < improveButton.height
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        CloseMuteMenu {
            id: closeMenu
            objectName: "closeMuteMenu"
            idleColor: root.secondaryText
            muteDurations: root.muteDurations
            onDismiss: root.dismiss()
            onMute: durationId => root.mute(durationId)
        }

        IslandWandIcon {}

        ColumnLayout {
            spacing: 2
            Text {
                objectName: "title"
                text: qsTr("Improve Prompt")
                font: DSFonts.system(13, Font.DemiBold)
                color: root.primaryText
                textFormat: Text.PlainText
            }
            Text {
                objectName: "shortcutHint"
                // No line at all for a user who cleared the shortcut.
                visible: root.shortcutHint !== ""
                text: root.shortcutHint
                font: DSFonts.system(11, Font.Medium)
                color: root.secondaryText
                textFormat: Text.PlainText
            }
        }

        Item { Layout.minimumWidth: 12; Layout.fillWidth: true }

        Item {
            id: improveButton
            objectName: "improveButton"
            implicitWidth: improveLabel.implicitWidth + 32
            implicitHeight: improveLabel.implicitHeight + 24
            Accessible.role: Accessible.Button
            Accessible.name: "Improve"
            Accessible.onPressAction: root.generate()

            Rectangle {
                objectName: "improveFill"
                anchors.fill: parent
                radius: height / 2
                antialiasing: true
                color: root.isButtonHovered ? Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.9)
                                            : DSColors.accent
                Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
            }
            Text {
                id: improveLabel
                anchors.centerIn: parent
                text: qsTr("Improve")
                font: DSFonts.system(13, Font.Medium)
                color: "white"
                textFormat: Text.PlainText
            }
            HoverHandler { id: improveHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: root.generate() }
        }
    }
}
