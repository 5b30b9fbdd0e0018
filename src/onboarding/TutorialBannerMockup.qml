import QtQuick
import QtQuick.Layouts
import Corvelle

// The floating banner with its Improve control; the hint names the stored improve shortcut.
Item {
    id: root
    property string hint: "Press Ctrl+Shift+I"
    readonly property bool dark: DSColors.isDark
    readonly property color titleColor: dark ? "white" : DSColors.textPrimary
    readonly property color hintColor: dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
    implicitWidth: 320
    implicitHeight: row.implicitHeight + 20

    LayeredShadow { anchors.fill: parent; capsule: true; blur: 10; offsetY: 3; strength: 0.2 }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : "white"
        border.width: root.dark ? 0 : 1
        border.color: DSColors.borderSubtle
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 14
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12
        Item { width: 20; height: 20; DSIcon { anchors.centerIn: parent; name: "x"; size: 10; color: root.hintColor } }
        Rectangle {
            width: 30; height: 30; radius: 7
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: DSColors.accent }
                GradientStop { position: 1; color: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.8) }
            }
            DSIcon { anchors.centerIn: parent; name: "wand-sparkles"; size: 18; color: "white" }
        }
        ColumnLayout {
            spacing: 2
            Text { text: "Improve Prompt"; font.pixelSize: 14; font.weight: Font.DemiBold; color: root.titleColor }
            Text { objectName: "shortcutHint"; text: root.hint; font.pixelSize: 11; font.weight: Font.Medium; color: root.hintColor }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
        Rectangle {
            implicitWidth: improve.implicitWidth + 28
            implicitHeight: improve.implicitHeight + 16
            radius: height / 2
            color: DSColors.accent
            Text { id: improve; anchors.centerIn: parent; text: "Improve"; font.pixelSize: 13; font.weight: Font.Medium; color: "white" }
        }
    }
}
