import QtQuick
import QtQuick.Layouts
import Corvelle

// A browser window with a selected prompt and the floating toolbar under it.
Item {
    id: root
    readonly property bool dark: DSColors.isDark
    readonly property color bar: Qt.rgba(dark ? 0.85 : 0.2, dark ? 0.85 : 0.2, dark ? 0.85 : 0.2, 0.15)
    implicitWidth: 240
    implicitHeight: 130

    LayeredShadow { anchors.fill: window; radius: 8; blur: 8; offsetY: 2; strength: 0.12 }
    Rectangle {
        id: window
        anchors.fill: parent
        radius: 8
        color: root.dark ? Qt.rgba(0.14, 0.14, 0.14, 1) : "white"
        clip: true
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                id: titleBar
                implicitHeight: 32
                radius: 8
                color: root.dark ? Qt.rgba(0.18, 0.18, 0.18, 1) : Qt.rgba(0.96, 0.96, 0.96, 1)
                // Square lower corners: only the window's top corners are round.
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 8; color: titleBar.color }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 6
                    Repeater {
                        model: ["#FF5F57", "#FEBC2E", "#28C840"]
                        Rectangle { required property string modelData; width: 8; height: 8; radius: 4; color: modelData; opacity: 0.8 }
                    }
                    Item { Layout.fillWidth: true }
                    Rectangle {
                        width: 120; height: 16; radius: 3
                        color: root.dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : Qt.rgba(0.9, 0.9, 0.9, 1)
                        Text { anchors.centerIn: parent; text: "chatgpt.com"; font.pixelSize: 8; font.weight: Font.Medium; color: DSColors.textTertiary }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            DSDivider { Layout.fillWidth: true }
            Column {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 14
                spacing: 8
                Rectangle { width: 180; height: 6; radius: 2; color: root.bar }
                Row {
                    Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 30; height: 6; radius: 2; color: root.bar }
                    Item { width: 4; height: 1 }
                    Rectangle {
                        objectName: "selection"
                        width: sel.implicitWidth + 8; height: sel.implicitHeight + 4; radius: 2
                        color: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.85)
                        Text { id: sel; anchors.centerIn: parent; text: "make a cinematic video of a cat"; font.pixelSize: 9; font.weight: Font.Medium; color: "white" }
                    }
                }
                Rectangle { width: 140; height: 6; radius: 2; color: root.bar }
                Rectangle { width: 100; height: 6; radius: 2; color: root.bar }
            }
        }
    }
    Rectangle {
        anchors.fill: window
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: DSColors.borderSubtle
    }

    // The toolbar hangs below the window, outside its frame.
    Rectangle {
        id: toolbar
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height - height / 2 + 28
        width: tiles.implicitWidth + 24
        height: tiles.implicitHeight + 12
        radius: height / 2
        color: root.dark ? Qt.rgba(0.18, 0.18, 0.18, 1) : Qt.rgba(0.95, 0.95, 0.95, 1)
        Row {
            id: tiles
            anchors.centerIn: parent
            spacing: 10
            Repeater {
                model: [["brain", "#34C759"], ["sparkles", "#FF9500"], ["mouse-pointer-click", "#007AFF"], ["ellipsis", "#8E8E93"]]
                Rectangle {
                    required property var modelData
                    readonly property color tint: modelData[1]
                    width: 24; height: 24; radius: 5
                    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
                    DSIcon { anchors.centerIn: parent; name: parent.modelData[0]; size: 12; color: parent.tint }
                }
            }
        }
    }
}
