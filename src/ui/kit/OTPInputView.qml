pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// The e-mailed code: one hidden entry feeding a row of digit cells. Whatever is typed or pasted
// is cleaned to ASCII digits and cut to `length`; `complete(code)` fires once for each distinct
// full code. `code` is the entry's text: bind it back with onCodeChanged, clear it by assigning.
Item {
    id: root

    property int length: 8
    property string code: ""
    property bool hasError: false
    property bool isDisabled: false
    readonly property bool isFocused: input.activeFocus
    readonly property alias input: input

    signal complete(string code)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    function take(text) {
        const cleaned = filter.accept(text)
        if (input.text !== cleaned)
            input.text = cleaned
        if (code !== cleaned)
            code = cleaned
    }

    onCodeChanged: take(code)
    Component.onCompleted: input.forceActiveFocus()

    OtpCodeFilter {
        id: filter
        length: root.length
        onCompleted: (c) => root.complete(c)
    }

    TextInput {
        id: input
        objectName: "hiddenInput"
        anchors.centerIn: parent
        width: 1
        height: 1
        opacity: 0.01
        inputMethodHints: Qt.ImhDigitsOnly
        onTextChanged: root.take(text)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        Repeater {
            model: Math.max(0, root.length)
            OTPDigitBox {
                required property int index
                digit: index < root.code.length ? root.code.charAt(index) : ""
                isFocused: root.isFocused && index === root.code.length
                hasError: root.hasError
                isDisabled: root.isDisabled
            }
        }
    }

    MouseArea {
        anchors.fill: row
        onClicked: input.forceActiveFocus()
    }
}
