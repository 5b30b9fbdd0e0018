pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The Instructions tab: the general instructions applied to every generation.
TabPage {
    id: root
    required property InstructionsModel model

    Text { Layout.fillWidth: true; text: "Applied to all your prompt generations."; font: DSFonts.body; color: DSColors.textSecondary; wrapMode: Text.Wrap }

    SettingsCard {
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 16; Layout.bottomMargin: 12
            spacing: 8
            Text { text: "EXAMPLES"; font.pixelSize: 11; font.weight: Font.Medium; color: DSColors.textTertiary }
            Repeater {
                model: ["Always respond in English", "Use formal language", "My brand is called XYZ", "Keep responses concise"]
                RowLayout {
                    id: example
                    required property string modelData
                    spacing: 8
                    DSIcon { name: "text-quote"; size: 10; color: DSColors.textTertiary }
                    Text { text: example.modelData; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
                }
            }
        }
        DSDivider {}
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.topMargin: 12; Layout.bottomMargin: 16
            spacing: 12
            RowLayout {
                Layout.fillWidth: true
                Text { text: "Your instructions"; font: DSFonts.bodyMedium; color: DSColors.textPrimary }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "counter"
                    text: root.model.length + " / " + root.model.maxLength
                    font: DSFonts.calloutMedium
                    color: root.model.isOverLimit ? DSColors.destructive : DSColors.textSecondary
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 164
                radius: 6
                color: DSColors.surfaceTertiary
                border.width: 1
                border.color: DSColors.border
                ScrollView {
                    anchors.fill: parent
                    anchors.margins: 12
                    TextArea {
                        objectName: "instructionsEditor"
                        text: root.model.instructions
                        onTextChanged: root.model.instructions = text
                        font: DSFonts.body
                        color: DSColors.textPrimary
                        wrapMode: TextEdit.Wrap
                        background: null
                        padding: 0
                    }
                }
            }
            RowLayout {
                visible: root.model.saveMessage !== ""
                spacing: 12
                DSIcon { name: root.model.saveFailed ? "circle-x" : "circle-check"; size: 12; color: root.model.saveFailed ? DSColors.destructive : DSColors.success }
                Text { objectName: "saveMessage"; text: root.model.saveMessage; font: DSFonts.calloutMedium; color: root.model.saveFailed ? DSColors.destructive : DSColors.success; wrapMode: Text.Wrap; Layout.fillWidth: true }
            }
            RowLayout {
                Layout.fillWidth: true
                DSButton { objectName: "clearButton"; title: "Clear"; variant: DSButton.Secondary; size: DSButton.Small; isDisabled: root.model.instructions === ""; onClicked: root.model.clear() }
                Item { Layout.fillWidth: true }
                DSButton { objectName: "saveButton"; title: "Save"; size: DSButton.Small; isLoading: root.model.isSaving; isDisabled: root.model.isOverLimit; onClicked: root.model.save() }
            }
        }
    }
}
