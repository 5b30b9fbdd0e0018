pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The answer editor under the chips: the question, then its options and a custom field, or a
// free-text field; "Clear" while there is an answer, and "Done".
Item {
    id: root

    property var category: ({})
    // The answer as stored; `answerEdited` writes it (empty text removes it).
    property string value
    property color textPrimary
    property color textSecondary
    property color textTertiary
    property color chipBackground
    property color chipBackgroundHover
    property color inputBackground
    // Text of the custom field beside the options.
    property string customInput

    signal answerEdited(string text)
    signal done()

    // The options as a plain array (they may arrive as a list wrapper), or null when absent.
    readonly property var options: {
        const o = category.options
        if (o === undefined || o === null)
            return null
        const list = []
        for (let i = 0; i < o.length; ++i)
            list.push(String(o[i]))
        return list
    }
    readonly property bool hasOptions: category.type === "select" && options !== null

    implicitHeight: column.implicitHeight + 24

    function selectOption(option) {
        answerEdited(option)
        done()
    }
    function submitCustomInput() {
        if (customInput === "")
            return
        answerEdited(customInput)
        done()
    }
    function clearAnswer() {
        answerEdited("")
        customInput = ""
    }

    Component.onCompleted: {
        // An answer that is none of the options was typed: show it in the custom field.
        if (options !== null && value !== "" && options.indexOf(value) < 0)
            customInput = value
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

        Flickable {
            objectName: "optionRow"
            visible: root.hasOptions
            Layout.fillWidth: true
            implicitHeight: optionsRow.implicitHeight
            contentWidth: optionsRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: optionsRow
                spacing: 8
                Repeater {
                    model: root.options || []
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
            objectName: "answerField"
            visible: !root.hasOptions
            Layout.fillWidth: true
            placeholder: qsTr("Enter your answer...")
            text: root.value
            verticalPadding: 8
            textColor: root.textPrimary
            placeholderColor: root.textTertiary
            fill: root.inputBackground
            onEdited: text => root.answerEdited(text)
            onAccepted: root.done()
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
                Accessible.onPressAction: root.done()
                TapHandler { onTapped: root.done() }
            }
        }
    }
}
