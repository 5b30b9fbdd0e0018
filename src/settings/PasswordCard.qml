pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Corvelle

// The new-password form of the password screens; with `proof`, first the current password
// (or, for accounts without one, the e-mailed code). The screen's buttons go last.
FormCard {
    id: root
    required property AccountFlowModel model
    property bool proof: false
    property alias buttons: buttonSlot.data

    DSTextField {
        objectName: "currentPasswordField"
        visible: root.proof && root.model.passwordChange.accountHasPassword
        Layout.fillWidth: true
        placeholder: "Current Password"; icon: "lock"; isSecure: true
        text: root.model.passwordChange.currentPassword
        onTextChanged: root.model.passwordChange.currentPassword = text
    }
    RowLayout {
        visible: root.proof && !root.model.passwordChange.accountHasPassword
        Layout.fillWidth: true
        spacing: 8
        DSTextField {
            objectName: "reauthCodeField"
            Layout.fillWidth: true
            placeholder: "Code from the e-mail"; icon: "mail"
            text: root.model.passwordChange.reauthenticationCode
            onTextChanged: root.model.passwordChange.reauthenticationCode = text
        }
        DSButton {
            objectName: "sendReauthCode"
            title: root.model.passwordChange.reauthenticationCodeSent ? "Resend" : "Send Code"
            variant: DSButton.Secondary
            size: DSButton.Small
            isDisabled: root.model.isLoading
            onClicked: root.model.sendReauthenticationCode()
        }
    }
    DSTextField {
        objectName: "newPasswordField"
        Layout.fillWidth: true
        placeholder: "New Password"; icon: "lock"; isSecure: true
        text: root.model.passwordChange.newPassword
        onTextChanged: root.model.passwordChange.newPassword = text
    }
    DSTextField {
        objectName: "confirmPasswordField"
        Layout.fillWidth: true
        placeholder: "Confirm Password"; icon: "lock"; isSecure: true
        text: root.model.passwordChange.confirmPassword
        onTextChanged: root.model.passwordChange.confirmPassword = text
    }
    ColumnLayout {
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        spacing: 12
        Repeater {
            model: [
                { text: "At least 6 characters", met: root.model.passwordChange.hasMinimumLength },
                { text: "Passwords match", met: root.model.passwordChange.passwordsMatch }
            ]
            RowLayout {
                id: requirement
                required property var modelData
                spacing: 8
                DSIcon { name: requirement.modelData.met ? "circle-check" : "circle"; size: 14; color: requirement.modelData.met ? DSColors.success : DSColors.textSecondary }
                Text { text: requirement.modelData.text; font: DSFonts.calloutMedium; color: requirement.modelData.met ? DSColors.textPrimary : DSColors.textSecondary }
            }
        }
    }
    MessageLine { text: root.model.errorMessage }
    MessageLine { isError: false; text: root.model.successMessage }
    ColumnLayout { id: buttonSlot; Layout.fillWidth: true }
}
