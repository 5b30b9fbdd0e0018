pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The open question's editor in the island's look: the question, then its options and a
// custom field, or a free-text field; "Clear" while there is an answer, and "Done". Every
// change goes straight to the model. Each control is reached by Tab and pressed by Return or
// Space.
FocusScope {
    id: root

    required property ContextCategoryModel categories
    required property int row
    property color textPrimary
    property color textSecondary
    property color textTertiary
    property color chipBackground
    property color chipBackgroundHover
    property color inputBackground

    readonly property var category: categories.categoryAt(row)
    readonly property string categoryId: category.id || ""
    readonly property bool hasOptions: !!category.hasOptions
    readonly property var options: category.options || []
    // The answer as stored.
    property string value: categories.answer(categoryId)
    // Text of the custom field beside the options: an answer that is none of them.
    property string customInput: categories.customPrefill(categoryId)

    implicitHeight: column.implicitHeight + 24

    Connections {
        target: root.categories
        function onAnswersChanged() { root.value = root.categories.answer(root.categoryId) }
    }

    // The keyboard on the first option, or on the answer field.
    function focusFirst() {
        const first = optionButtons.count > 0 ? optionButtons.itemAt(0) : null
        if (first)
            first.forceActiveFocus()
        else
            answerField.input.forceActiveFocus()
    }
    function selectOption(option) { categories.chooseOption(categoryId, option) }
    function submitCustomInput() { categories.submitCustom(categoryId, customInput) }
    function clearAnswer() {
        categories.setAnswer(categoryId, "")
        customInput = ""
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        antialiasing: true
        color: root.inputBackground
    }

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        Text {
            objectName: "question"
            Layout.fillWidth: true
            text: root.category.question || ""
            font: DSFonts.system(12)
            color: root.textPrimary
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
        }

        // Wider and taller than its options by the room a focus ring takes outside them.
        Flickable {
            objectName: "optionRow"
            visible: root.hasOptions
            Layout.fillWidth: true
            Layout.leftMargin: -4
            Layout.rightMargin: -4
            Layout.topMargin: -4
            Layout.bottomMargin: -4
            implicitHeight: optionsRow.implicitHeight + 8
            contentWidth: optionsRow.implicitWidth + 8
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: optionsRow
                x: 4
                y: 4
                spacing: 8
                Repeater {
                    id: optionButtons
                    model: root.hasOptions ? root.options : []
                    ThemedOptionButton {
                        required property string modelData
                        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                        text: modelData
                        isSelected: root.value === modelData
                        chipBackground: root.chipBackground
                        chipBackgroundHover: root.chipBackgroundHover
                        textPrimary: root.textPrimary
                        onTapped: root.selectOption(modelData)
                    }
                }
            }
        }

        RowLayout {
            visible: root.hasOptions
            Layout.fillWidth: true
            spacing: 8
            Text {
                text: qsTr("or")
                font: DSFonts.system(11)
                color: root.textTertiary
                textFormat: Text.PlainText
            }
            IslandTextField {
                objectName: "customField"
                Layout.fillWidth: true
                placeholder: qsTr("Custom...")
                text: root.customInput
                verticalPadding: 4
                textColor: root.textPrimary
                placeholderColor: root.textTertiary
                fill: root.inputBackground
                onEdited: text => root.customInput = text
                onAccepted: root.submitCustomInput()
            }
        }

        IslandTextField {
            id: answerField
            objectName: "answerField"
            visible: !root.hasOptions
            Layout.fillWidth: true
            placeholder: qsTr("Enter your answer...")
            text: root.value
            verticalPadding: 8
            textColor: root.textPrimary
            placeholderColor: root.textTertiary
            fill: root.inputBackground
            onEdited: text => root.categories.setAnswer(root.categoryId, text)
            onAccepted: root.categories.closeEditor()
        }

        RowLayout {
            Layout.fillWidth: true
            Item {
                objectName: "clearButton"
                visible: root.value !== ""
                implicitWidth: clearRow.implicitWidth
                implicitHeight: clearRow.implicitHeight
                Accessible.role: Accessible.Button
                Accessible.name: "Clear"
                Accessible.onPressAction: root.clearAnswer()
                activeFocusOnTab: visible
                Keys.onReturnPressed: root.clearAnswer()
                Keys.onEnterPressed: root.clearAnswer()
                Keys.onSpacePressed: root.clearAnswer()
                FocusRing { controlRadius: 2 }
                Row {
                    id: clearRow
                    spacing: 2
                    DSIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "x"
                        size: 9
                        color: root.textTertiary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Clear")
                        font: DSFonts.system(11)
                        color: root.textTertiary
                        textFormat: Text.PlainText
                    }
                }
                TapHandler { onTapped: root.clearAnswer() }
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "doneButton"
                text: qsTr("Done")
                font: DSFonts.system(11, Font.Medium)
                color: DSColors.accent
                textFormat: Text.PlainText
                Accessible.role: Accessible.Button
                Accessible.name: "Done"
                Accessible.onPressAction: root.categories.closeEditor()
                activeFocusOnTab: true
                Keys.onReturnPressed: root.categories.closeEditor()
                Keys.onEnterPressed: root.categories.closeEditor()
                Keys.onSpacePressed: root.categories.closeEditor()
                TapHandler { onTapped: root.categories.closeEditor() }
                FocusRing { controlRadius: 2 }
            }
        }
    }
}
