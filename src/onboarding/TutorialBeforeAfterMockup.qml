pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// A short prompt beside its improved version, with the detected skill under them.
Item {
    id: root
    readonly property bool dark: DSColors.isDark
    readonly property color textColor: dark ? Qt.rgba(0.85, 0.85, 0.85, 1) : Qt.rgba(0.2, 0.2, 0.2, 1)
    implicitWidth: 320
    implicitHeight: 100

    component Card: Rectangle {
        id: card
        property color dot
        property string label
        property color labelColor
        property string body
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
            RowLayout {
                spacing: 4
                Rectangle { width: 6; height: 6; radius: 3; color: card.dot }
                Text { text: card.label; font.pixelSize: 9; font.weight: Font.Medium; color: card.labelColor }
            }
            Text {
                Layout.fillWidth: true
                text: card.body
                font.pixelSize: 11
                color: root.textColor
                wrapMode: Text.WordWrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Item { Layout.fillHeight: true }
        }
    }

    LayeredShadow { anchors.fill: parent; radius: 8; blur: 6; offsetY: 2; strength: 0.1 }
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 8
        color: root.dark ? Qt.rgba(0.14, 0.14, 0.14, 1) : Qt.rgba(0.97, 0.97, 0.97, 1)
        RowLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0
            Card {
                color: "transparent"
                dot: DSColors.textTertiary; label: "Before"; labelColor: DSColors.textSecondary
                body: "make a cat video"
            }
            Item {
                Layout.fillHeight: true
                implicitWidth: 22
                Rectangle { anchors.horizontalCenter: parent.horizontalCenter; width: 1; height: parent.height; color: DSColors.borderSubtle }
                Rectangle {
                    anchors.centerIn: parent
                    width: 22; height: 22; radius: 11
                    color: root.dark ? Qt.rgba(0.18, 0.18, 0.18, 1) : "white"
                    border.width: 1; border.color: DSColors.borderSubtle
                    DSIcon { anchors.centerIn: parent; name: "arrow-right"; size: 10; strokeWidth: 3; color: DSColors.accent }
                }
            }
            Card {
                color: "transparent"
                dot: DSColors.success; label: "After"; labelColor: DSColors.success
                body: "Cinematic slow-motion shot of a playful tabby cat batting at golden dust motes..."
            }
        }
    }
    Rectangle { anchors.fill: parent; radius: 8; color: "transparent"; border.width: 1; border.color: DSColors.borderSubtle }

    // The skill badge hangs below the card, neither clipped nor shadowed with it.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height - height + 22
        width: badge.implicitWidth + 20
        height: badge.implicitHeight + 8
        radius: height / 2
        color: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.12)
        Row {
            id: badge
            anchors.centerIn: parent
            spacing: 4
            DSIcon { anchors.verticalCenter: parent.verticalCenter; name: "sparkles"; size: 9; color: DSColors.accent }
            Text { text: "Auto-detected: Video Prompt"; font.pixelSize: 9; font.weight: Font.Medium; color: DSColors.accent }
        }
    }
}
