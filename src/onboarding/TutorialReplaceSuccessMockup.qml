import QtQuick
import QtQuick.Layouts
import Corvelle

// A document whose selection was replaced by the improved text, over the finished banner.
Item {
    id: root
    readonly property bool dark: DSColors.isDark
    readonly property color textColor: dark ? Qt.rgba(0.85, 0.85, 0.85, 1) : Qt.rgba(0.2, 0.2, 0.2, 1)
    readonly property color bar: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.15)
    implicitWidth: 260
    implicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 10

        Item {
            Layout.preferredWidth: 260
            Layout.preferredHeight: 110
            LayeredShadow { anchors.fill: parent; radius: 8; blur: 8; offsetY: 2; strength: 0.12 }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: root.dark ? Qt.rgba(0.14, 0.14, 0.14, 1) : "white"
                ColumnLayout {
                    anchors.fill: parent
                    spacing: 0
                    Rectangle {
                        id: titleBar
                        Layout.fillWidth: true
                        implicitHeight: 24
                        radius: 8
                        color: root.dark ? Qt.rgba(0.18, 0.18, 0.18, 1) : Qt.rgba(0.96, 0.96, 0.96, 1)
                        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 8; color: titleBar.color }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            x: 10
                            spacing: 6
                            Repeater {
                                model: ["#FF5F57", "#FEBC2E", "#28C840"]
                                Rectangle { required property string modelData; width: 8; height: 8; radius: 4; color: modelData; opacity: 0.8 }
                            }
                        }
                    }
                    DSDivider { Layout.fillWidth: true }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.margins: 14
                        spacing: 8
                        Rectangle { width: 180; height: 6; radius: 2; color: root.bar }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: replaced.implicitHeight + 6
                            radius: 2
                            color: Qt.rgba(0.2, 0.78, 0.35, 0.12)
                            border.width: 1
                            border.color: Qt.rgba(0.2, 0.78, 0.35, 0.3)
                            Text {
                                id: replaced
                                x: 4; y: 3
                                width: parent.width - 8
                                text: "Cinematic slow-motion shot of a playful tabby cat batting at golden dust motes in warm afternoon light..."
                                font.pixelSize: 9; font.weight: Font.Medium
                                color: root.textColor
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                        }
                        Rectangle { width: 100; height: 6; radius: 2; color: root.bar }
                        Item { Layout.fillHeight: true }
                    }
                }
            }
            Rectangle { anchors.fill: parent; radius: 8; color: "transparent"; border.width: 1; border.color: DSColors.borderSubtle }
        }

        Item {
            Layout.preferredWidth: 260
            Layout.preferredHeight: bannerRow.implicitHeight + 16
            LayeredShadow { anchors.fill: parent; capsule: true; blur: 4; offsetY: 2; strength: 0.1 }
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: root.dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : "white"
                border.width: root.dark ? 0 : 1
                border.color: DSColors.borderSubtle
            }
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: 6
                DSIcon { name: "circle-check"; size: 14; color: "#34C759" }
                Text { text: "Done!"; font.pixelSize: 11; font.weight: Font.DemiBold; color: root.dark ? "white" : DSColors.textPrimary }
                Item { Layout.fillWidth: true }
                Rectangle {
                    implicitWidth: chip.implicitWidth + 16
                    implicitHeight: chip.implicitHeight + 8
                    radius: height / 2
                    color: DSColors.accent
                    Row {
                        id: chip
                        anchors.centerIn: parent
                        spacing: 4
                        DSIcon { anchors.verticalCenter: parent.verticalCenter; name: "copy"; size: 9; color: "white" }
                        Text { text: "Copy"; font.pixelSize: 10; font.weight: Font.Medium; color: "white" }
                    }
                }
            }
        }
    }
}
