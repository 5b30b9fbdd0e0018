import QtQuick
import QtQuick.Layouts
import Corvelle

// The kit's single-line entry, optionally a password field with a show/hide eye.
Rectangle {
    id: root

    property string placeholder
    property alias text: input.text
    property string icon
    property bool isSecure: false
    property bool isPasswordVisible: false
    readonly property alias input: input

    implicitWidth: 260
    implicitHeight: 36
    radius: 6
    antialiasing: true
    color: DSColors.surfaceTertiary
    border.width: 1
    border.color: DSColors.borderSubtle

    FocusRing { visible: input.activeFocus || eye.activeFocus; controlRadius: root.radius }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        Item {
            visible: root.icon !== ""
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            DSIcon {
                anchors.centerIn: parent
                name: root.icon
                size: 16
                color: DSColors.textSecondary
            }
        }

        TextInput {
            id: input
            objectName: "entry"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            font: DSFonts.body
            color: DSColors.textPrimary
            selectionColor: DSColors.accent
            selectedTextColor: "white"
            selectByMouse: true
            activeFocusOnTab: true // a form is filled from the keyboard too
            clip: true
            Accessible.role: Accessible.EditableText
            Accessible.name: root.placeholder
            Accessible.passwordEdit: root.isSecure
            echoMode: root.isSecure && !root.isPasswordVisible ? TextInput.Password : TextInput.Normal

            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: input.text.length === 0
                text: root.placeholder
                font: input.font
                color: DSColors.textTertiary
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }

        Item {
            id: eye
            objectName: "eyeButton"
            visible: root.isSecure
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            Accessible.role: Accessible.Button
            Accessible.name: root.isPasswordVisible ? "Hide password" : "Show password"
            Accessible.onPressAction: root.isPasswordVisible = !root.isPasswordVisible
            activeFocusOnTab: visible
            Keys.onReturnPressed: root.isPasswordVisible = !root.isPasswordVisible
            Keys.onEnterPressed: root.isPasswordVisible = !root.isPasswordVisible
            Keys.onSpacePressed: root.isPasswordVisible = !root.isPasswordVisible

            DSIcon {
                objectName: "eyeIcon"
                anchors.centerIn: parent
                name: root.isPasswordVisible ? "eye-off" : "eye"
                size: 16
                color: DSColors.textTertiary
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: root.isPasswordVisible = !root.isPasswordVisible
            }
        }
    }
}
