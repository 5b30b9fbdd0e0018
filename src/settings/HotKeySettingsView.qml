pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The Shortcuts tab: the two global shortcuts with their recorders, or, where the desktop
// assigns the keys, its triggers and the way to its settings.
TabPage {
    id: root
    required property ShortcutSettingsModel model

    Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: "Set global keyboard shortcuts to improve text or start voice recording from anywhere."; font: DSFonts.body; color: DSColors.textSecondary }

    SettingsCard {
        Repeater {
            model: [
                { title: "Improve Selected Text", subtitle: "Select text in any app, then press this shortcut", name: "improveText" },
                { title: "Voice Recording", subtitle: "Opens the widget and starts recording", name: "voiceInput" }
            ]
            ColumnLayout {
                id: shortcut
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                DSDivider { visible: shortcut.index > 0 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 12
                    Layout.leftMargin: 16; Layout.rightMargin: 16
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text { text: shortcut.modelData.title; font: DSFonts.bodyMedium; color: DSColors.textPrimary }
                        Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: shortcut.modelData.subtitle; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
                    }
                    ShortcutRecorder { objectName: "recorder_" + shortcut.modelData.name; visible: !root.model.desktopAssigns; model: root.model; name: shortcut.modelData.name }
                    // Where the desktop assigns the keys: its trigger, and the way to change it.
                    ColumnLayout {
                        visible: root.model.desktopAssigns
                        spacing: 6
                        Text {
                            id: desktopTrigger
                            readonly property string trigger: shortcut.modelData.name === "improveText" ? root.model.improveTextShortcut : root.model.voiceInputShortcut
                            objectName: "desktopTrigger_" + shortcut.modelData.name
                            Layout.alignment: Qt.AlignRight
                            text: desktopTrigger.trigger
                            font: DSFonts.calloutMedium
                            color: desktopTrigger.trigger !== "Not assigned" ? DSColors.textPrimary : DSColors.textSecondary
                        }
                        DSButton {
                            objectName: "desktopSettings_" + shortcut.modelData.name
                            Layout.alignment: Qt.AlignRight
                            title: "Change in the desktop's settings"
                            variant: DSButton.Secondary
                            size: DSButton.Small
                            onClicked: root.model.openDesktopSettings(shortcut.modelData.name)
                        }
                    }
                }
                MessageLine {
                    objectName: "refusal_" + shortcut.modelData.name
                    Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 12
                    text: root.model.messageName === shortcut.modelData.name ? root.model.message : ""
                }
            }
        }
    }

    SettingsCard {
        Text { Layout.leftMargin: 16; Layout.topMargin: 12; Layout.bottomMargin: 8; text: "How it works"; font: DSFonts.bodyMedium; color: DSColors.textPrimary }
        ColumnLayout {
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 12
            spacing: 8
            Repeater {
                model: ["Select text in any app", "Press your shortcut to improve it", "Or use voice recording shortcut"]
                RowLayout {
                    id: howStep
                    required property string modelData
                    required property int index
                    spacing: 12
                    Rectangle {
                        implicitWidth: 18; implicitHeight: 18; radius: 9; color: DSColors.accent
                        Text { anchors.centerIn: parent; text: howStep.index + 1; font.pixelSize: 10; font.weight: Font.Medium; color: "white" }
                    }
                    Text { text: howStep.modelData; font: DSFonts.body; color: DSColors.textSecondary }
                }
            }
        }
    }

    SettingsCard {
        visible: !root.model.desktopAssigns
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.leftMargin: 16; Layout.rightMargin: 16
            spacing: 8
            DSIcon { name: "lightbulb"; size: 12; color: "#ffcc00" }
            Text { Layout.fillWidth: true; wrapMode: Text.Wrap; text: "Click a shortcut field and press any key combination to customize it."; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
        }
    }
}
