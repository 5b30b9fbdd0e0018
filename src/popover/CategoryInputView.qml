pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The open question's editor: its options and a "Custom..." field, or a free-text field; Clear
// while answered, and Done. Every change goes straight to the answers.
Rectangle {
    id: root

    required property ContextCategoryModel categories
    required property int row

    readonly property var category: categories.categoryAt(row)
    readonly property string categoryId: category.id || ""
    readonly property string question: category.question || ""
    readonly property bool hasOptions: !!category.hasOptions
    readonly property var options: category.options || []
    property string answer: categories.answer(categoryId)

    objectName: "categoryEditor"
    implicitHeight: column.implicitHeight + 32
    radius: 6
    antialiasing: true
    color: DSColors.surface
    border.width: 1
    border.color: DSColors.border

    Connections {
        target: root.categories
        function onAnswersChanged() { root.answer = root.categories.answer(root.categoryId) }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: root.question
            font: DSFonts.body
            color: DSColors.textPrimary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }

        ColumnLayout {
            visible: root.hasOptions
            Layout.fillWidth: true
            spacing: 8
            Repeater {
                model: root.hasOptions ? root.options : []
                delegate: OptionButton {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    isSelected: root.answer === modelData
                    onTapped: root.categories.chooseOption(root.categoryId, modelData)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: "or"
                    font: DSFonts.calloutMedium
                    color: DSColors.textTertiary
                    textFormat: Text.PlainText
                }
                AnswerField {
                    id: customField
                    objectName: "customField"
                    Layout.fillWidth: true
                    placeholder: "Custom..."
                    verticalPadding: 8
                    text: root.categories.customPrefill(root.categoryId)
                    onAccepted: root.categories.submitCustom(root.categoryId, text)
                }
            }
        }

        AnswerField {
            id: freeField
            objectName: "freeTextField"
            visible: !root.hasOptions
            Layout.fillWidth: true
            placeholder: "Enter your answer..."
            verticalPadding: 12
            text: root.answer
            onTextEdited: root.categories.setAnswer(root.categoryId, text)
            onAccepted: root.categories.closeEditor()
        }

        RowLayout {
            Layout.fillWidth: true
            Row {
                objectName: "clearButton"
                visible: root.answer !== ""
                spacing: 4
                Accessible.role: Accessible.Button
                Accessible.name: "Clear"
                Accessible.onPressAction: clear()
                function clear() {
                    root.categories.setAnswer(root.categoryId, "")
                    customField.text = ""
                }
                DSIcon { anchors.verticalCenter: parent.verticalCenter; name: "x"; size: 10; color: DSColors.textTertiary }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Clear"
                    font: DSFonts.caption
                    color: DSColors.textTertiary
                    textFormat: Text.PlainText
                }
                TapHandler { onTapped: parent.clear() }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "doneButton"
                text: "Done"
                font: DSFonts.calloutMedium
                color: DSColors.accent
                textFormat: Text.PlainText
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.onPressAction: root.categories.closeEditor()
                TapHandler { onTapped: root.categories.closeEditor() }
                HoverHandler { cursorShape: Qt.PointingHandCursor }
            }
        }
    }
}
