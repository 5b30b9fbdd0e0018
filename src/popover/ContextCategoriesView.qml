pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The context questions in place of the Improve button: one chip per question, the open
// question's editor beneath, then Skip and Generate.
Rectangle {
    id: root

    required property ContextCategoryModel categories
    signal skip()
    signal generate()
    // A question's editor was opened: the view around it brings it into sight.
    signal editorOpened(Item editor)

    implicitHeight: column.implicitHeight + 32
    radius: 6
    antialiasing: true
    color: DSColors.surfaceSecondary
    border.width: 1
    border.color: DSColors.border

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 16

        ColumnLayout {
            spacing: 8
            RowLayout {
                spacing: 8
                DSIcon { name: "circle-question-mark"; size: 16; color: DSColors.accent }
                Text {
                    text: "Add context"
                    font: DSFonts.headline
                    color: DSColors.textPrimary
                    textFormat: Text.PlainText
                }
            }
            Text {
                Layout.fillWidth: true
                text: "Click on any topic to provide more details for better results"
                font: DSFonts.calloutMedium
                color: DSColors.textSecondary
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }

        FlowLayout {
            objectName: "chips"
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: root.categories
                delegate: CategoryChipView {
                    required property string categoryId
                    required property string name
                    required property bool answered
                    required property bool selected
                    title: name
                    isAnswered: answered
                    isSelected: selected
                    onTapped: root.categories.toggle(categoryId)
                }
            }
        }

        // Made afresh for each question opened, so its custom field starts empty.
        Repeater {
            model: root.categories.selectedRow >= 0 ? [root.categories.selectedRow] : []
            delegate: CategoryInputView {
                id: editor
                required property int modelData
                Layout.fillWidth: true
                categories: root.categories
                row: modelData
                Component.onCompleted: root.editorOpened(editor)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Text {
                objectName: "skipButton"
                text: "Skip"
                font: DSFonts.bodyMedium
                color: DSColors.textSecondary
                textFormat: Text.PlainText
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: root.skip()
                TapHandler { onTapped: root.skip() }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "filledCounter"
                visible: text !== ""
                text: root.categories.filledText
                font: DSFonts.caption
                color: DSColors.textTertiary
                textFormat: Text.PlainText
            }
            Rectangle {
                objectName: "generateButton"
                implicitWidth: generateRow.implicitWidth + 32
                implicitHeight: generateRow.implicitHeight + 16
                radius: 6
                antialiasing: true
                color: DSColors.accent
                Accessible.role: Accessible.Button
                Accessible.name: "Generate"
                Accessible.onPressAction: root.generate()
                Row {
                    id: generateRow
                    anchors.centerIn: parent
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Generate"
                        font: DSFonts.bodyMedium
                        color: "white"
                        textFormat: Text.PlainText
                    }
                    DSIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow-right"
                        size: 10
                        strokeWidth: 2.5
                        color: "white"
                    }
                }
                TapHandler { onTapped: root.generate() }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }
}
