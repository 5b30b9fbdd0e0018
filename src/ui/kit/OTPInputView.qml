pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// The e-mailed code: one hidden entry feeding a row of digit cells. Whatever is typed or pasted
// is cleaned to ASCII digits and cut to `length`; `complete(code)` fires once for each distinct
// full code. `code` belongs to the caller: the view never assigns it (that would cut the
// caller's binding, and a caller that later clears its code, after a refused one, would no
// longer reach the cells). Typing reports `edited(code)`; bind `code` to where that is stored.
Item {
    id: root

    property int length: 8
    property string code: ""
    // What the cells show: the entry's cleaned text.
    readonly property alias digits: input.text
    property bool hasError: false
    property bool isDisabled: false
    readonly property bool isFocused: input.activeFocus
    readonly property alias input: input

    signal complete(string code)
    signal edited(string code)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    function take(text) {
        const cleaned = filter.accept(text)
        if (input.text !== cleaned)
            input.text = cleaned
        return cleaned
    }

    onCodeChanged: take(code)
    Component.onCompleted: {
        take(code)
        input.forceActiveFocus()
    }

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
        activeFocusOnTab: true // the cells show where the keyboard is
        inputMethodHints: Qt.ImhDigitsOnly
        onTextChanged: {
            // A dirty text is replaced by its cleaned form, whose own change reports it.
            const raw = text
            const cleaned = root.take(raw)
            if (cleaned === raw && cleaned !== root.code)
                root.edited(cleaned)
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        Repeater {
            model: Math.max(0, root.length)
            OTPDigitBox {
                required property int index
                digit: index < root.digits.length ? root.digits.charAt(index) : ""
                isFocused: root.isFocused && index === root.digits.length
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
