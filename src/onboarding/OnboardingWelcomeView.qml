import QtQuick
import QtQuick.Layouts
import Corvelle

// The welcome step: sign in or register (e-mail and password, Google, Apple), the e-mailed code
// screens, the reset road with its new password. Emits finished() once the user is signed in.
Item {
    id: root
    signal finished()

    readonly property OnboardingWelcome welcome: OnboardingWelcome {
        onFinished: root.finished()
    }
    readonly property AccountFlowModel flow: welcome.flow
    readonly property int screen: welcome.screen

    Component.onCompleted: welcome.start()

    function submitFromKeyboard() {
        if (flow.signIn.canSubmitCredentials && !flow.isLoading)
            flow.submitCredentials()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Item { Layout.preferredHeight: root.welcome.showsHeader ? 24 : 48 }

        ColumnLayout {
            objectName: "welcomeHeader"
            visible: root.welcome.showsHeader
            Layout.alignment: Qt.AlignHCenter
            spacing: 16
            Image { Layout.alignment: Qt.AlignHCenter; source: "qrc:/Corvelle/resources/AppLogo.svg"; sourceSize.width: 112; sourceSize.height: 112; Layout.preferredWidth: 56; Layout.preferredHeight: 56; smooth: true }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Improve your prompts with AI-powered assistance"
                font: DSFonts.body
                color: DSColors.textSecondary
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Loader {
            id: screenLoader
            focus: true // the screen's own first field has the keyboard
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            Layout.maximumWidth: [320, 360, 360, 360, 340, 340, 340, 320][root.screen]
            sourceComponent: [signInForm, codeScreen, codeScreen, codeScreen, requestScreen, requestScreen,
                              newPasswordScreen, signedIn][root.screen]
        }

        Item { Layout.fillHeight: true }
    }

    // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the

    // file for an unqualified name; 6.4's Loader and section delegates cannot make the

    // bound components that would settle it.
    // qmllint disable unqualified
    // --- the form ------------------------------------------------------------------------------
    Component {
        id: signInForm
        ColumnLayout {
            spacing: 12
            OnboardingCard {
                Layout.fillWidth: true
                // Tab moves between the fields (and on to the Register toggle); Return in any of
                // them submits. The e-mail field has the keyboard when the form opens.
                DSTextField {
                    objectName: "fullNameField"
                    visible: root.flow.signIn.isRegistering
                    Layout.fillWidth: true
                    placeholder: "Full Name (optional)"; icon: "user"
                    text: root.flow.signIn.fullName
                    onTextChanged: root.flow.signIn.fullName = text
                    input.onAccepted: root.submitFromKeyboard()
                }
                DSTextField {
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholder: "Email"; icon: "mail"
                    text: root.flow.signIn.email
                    onTextChanged: root.flow.signIn.email = text
                    input.focus: true
                    input.onAccepted: root.submitFromKeyboard()
                }
                DSTextField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholder: "Password"; icon: "lock"; isSecure: true
                    text: root.flow.signIn.password
                    onTextChanged: root.flow.signIn.password = text
                    input.onAccepted: root.submitFromKeyboard()
                }
                RowLayout {
                    visible: !root.flow.signIn.isRegistering
                    Layout.fillWidth: true
                    LinkButton { objectName: "codeSignInLink"; text: "Sign in with code"; onClicked: root.flow.showCodeSignIn() }
                    Item { Layout.fillWidth: true }
                    LinkButton { objectName: "forgotPasswordLink"; text: "Forgot Password?"; onClicked: root.flow.showForgotPasswordForm() }
                }
                ErrorRow { text: root.flow.errorMessage }
                Rectangle {
                    objectName: "submitButton"
                    readonly property bool usable: root.flow.signIn.canSubmitCredentials
                    Layout.fillWidth: true
                    implicitHeight: 40
                    radius: 6
                    color: usable ? DSColors.accent : Qt.rgba(0.56, 0.56, 0.58, 0.5)
                    enabled: usable
                    Accessible.role: Accessible.Button
                    Accessible.name: submitTitle.text
                    Accessible.onPressAction: root.flow.submitCredentials()
                    activeFocusOnTab: usable
                    Keys.onReturnPressed: root.flow.submitCredentials()
                    Keys.onEnterPressed: root.flow.submitCredentials()
                    Keys.onSpacePressed: root.flow.submitCredentials()
                    FocusRing { controlRadius: 6 }
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        PixelLoaderView { anchors.verticalCenter: parent.verticalCenter; visible: root.flow.isLoading; size: PixelLoaderView.Small; color: "white" }
                        Text {
                            id: submitTitle
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.flow.signIn.isRegistering ? "Create Account" : "Sign In"
                            font: DSFonts.bodyMedium
                            color: "white"
                        }
                    }
                    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.flow.submitCredentials() }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    spacing: 0
                    Rectangle { Layout.fillWidth: true; height: 1; color: DSColors.border }
                    Text { Layout.leftMargin: 12; Layout.rightMargin: 12; text: "or"; font: DSFonts.calloutMedium; color: DSColors.textTertiary }
                    Rectangle { Layout.fillWidth: true; height: 1; color: DSColors.border }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    OnboardingOAuthButton {
                        objectName: "googleButton"
                        Layout.fillWidth: true
                        provider: AccountFlowModel.Google
                        isLoading: root.flow.signIn.selectedOAuthProvider === AccountFlowModel.Google
                        isDisabled: root.flow.signIn.isOAuthLoading
                        onClicked: root.flow.signInWithOAuth(AccountFlowModel.Google)
                    }
                    OnboardingOAuthButton {
                        objectName: "appleButton"
                        Layout.fillWidth: true
                        provider: AccountFlowModel.Apple
                        isLoading: root.flow.signIn.selectedOAuthProvider === AccountFlowModel.Apple
                        isDisabled: root.flow.signIn.isOAuthLoading
                        onClicked: root.flow.signInWithOAuth(AccountFlowModel.Apple)
                    }
                }
                // The browser may never come back (none opened): the wait can be ended.
                LinkButton {
                    objectName: "oauthCancelLink"
                    visible: root.flow.signIn.isOAuthLoading
                    Layout.alignment: Qt.AlignHCenter
                    text: "Cancel"
                    onClicked: root.flow.cancelOAuth()
                }
            }
            Item {
                objectName: "modeToggle"
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Button
                Accessible.name: root.flow.signIn.isRegistering ? "Sign In" : "Register"
                Accessible.onPressAction: root.flow.toggleRegistering()
                activeFocusOnTab: true
                Keys.onReturnPressed: root.flow.toggleRegistering()
                Keys.onEnterPressed: root.flow.toggleRegistering()
                Keys.onSpacePressed: root.flow.toggleRegistering()
                FocusRing { controlRadius: 0; margin: 4 }
                implicitWidth: toggleRow.implicitWidth
                implicitHeight: toggleRow.implicitHeight
                Row {
                    id: toggleRow
                    spacing: 4
                    Text { text: root.flow.signIn.isRegistering ? "Already have an account?" : "Don't have an account?"; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
                    Text { text: root.flow.signIn.isRegistering ? "Sign In" : "Register"; font.pixelSize: DSFonts.calloutMedium.pixelSize; font.weight: Font.DemiBold; color: DSColors.primary }
                }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.flow.toggleRegistering() }
            }
        }
    }

    // --- the three code screens ------------------------------------------------------------------
    Component {
        id: codeScreen
        ColumnLayout {
            readonly property int step: root.flow.code.step
            readonly property bool recovery: step === AccountFlowModel.RecoveryStep
            spacing: 20
            CodeHeaderIcon { symbol: parent.recovery ? "key-round" : "mail-check"; tint: parent.recovery ? "#FF9500" : DSColors.primary }
            Text {
                objectName: "screenTitle"
                Layout.alignment: Qt.AlignHCenter
                text: parent.step === AccountFlowModel.EmailConfirmationStep ? "Verify Your Email"
                    : parent.recovery ? "Reset Password" : "Enter Your Code"
                font: DSFonts.title2
                color: DSColors.textPrimary
            }
            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Text { Layout.alignment: Qt.AlignHCenter; text: root.flow.localCodePlace.length > 0 ? "Enter the 8-digit code for" : "Enter the 8-digit code sent to"; font: DSFonts.body; color: DSColors.textSecondary }
                Text { Layout.alignment: Qt.AlignHCenter; text: root.flow.code.email.length > 0 ? root.flow.code.email : "your email"; font: DSFonts.bodyMedium; color: DSColors.textPrimary }
            }
            // A service on this computer sends no e-mail: say where its code is.
            TextEdit {
                objectName: "localCodePlace"
                visible: root.flow.localCodePlace.length > 0
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 340
                readOnly: true
                selectByMouse: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.flow.localCodePlace
                font: DSFonts.calloutMedium
                color: DSColors.textSecondary
                textFormat: TextEdit.PlainText
            }
            OTPInputView {
                objectName: "codeInput"
                Layout.alignment: Qt.AlignHCenter
                length: 8
                code: root.flow.code.otpCode
                hasError: root.flow.code.otpHasError
                isDisabled: root.flow.isLoading
                onEdited: (c) => root.flow.code.otpCode = c
                onComplete: (c) => root.flow.verifyCode(c)
            }
            Text {
                objectName: "errorLine"
                visible: root.flow.errorMessage.length > 0
                Layout.alignment: Qt.AlignHCenter
                text: root.flow.errorMessage
                font: DSFonts.calloutMedium
                color: DSColors.destructive
            }
            Text {
                visible: root.flow.successMessage.length > 0
                Layout.alignment: Qt.AlignHCenter
                text: root.flow.successMessage
                font: DSFonts.calloutMedium
                color: DSColors.success
            }
            Row {
                visible: root.flow.code.isVerifying
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                PixelLoaderView { anchors.verticalCenter: parent.verticalCenter; size: PixelLoaderView.Small }
                Text { text: "Verifying..."; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
            }
            OTPResendView {
                Layout.alignment: Qt.AlignHCenter
                cooldownSeconds: 60
                onResend: root.flow.resendCode()
            }
            DSButton {
                objectName: "codeBackButton"
                Layout.alignment: Qt.AlignHCenter
                title: parent.step === AccountFlowModel.EmailConfirmationStep ? "Back to Sign In" : "Back"
                variant: DSButton.Ghost
                onClicked: root.flow.cancelCode()
            }
        }
    }

    // --- the two request screens -------------------------------------------------------------------
    Component {
        id: requestScreen
        ColumnLayout {
            readonly property bool reset: root.screen === OnboardingWelcome.ForgotPassword
            spacing: 20
            CodeHeaderIcon { symbol: parent.reset ? "key-round" : "mail"; tint: parent.reset ? "#FF9500" : DSColors.primary }
            Text {
                objectName: "screenTitle"
                Layout.alignment: Qt.AlignHCenter
                text: parent.reset ? "Reset Password" : "Sign in with Code"
                font: DSFonts.title2
                color: DSColors.textPrimary
            }
            Text {
                Layout.fillWidth: true
                text: parent.reset ? "Enter your email and we'll send you a code to reset your password"
                                   : "We'll send a verification code to your email"
                font: DSFonts.body
                color: DSColors.textSecondary
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
            OnboardingCard {
                id: card
                readonly property bool reset: parent.reset
                readonly property string address: reset ? root.flow.signIn.forgotPasswordEmail : root.flow.signIn.passwordlessEmail
                Layout.fillWidth: true
                padding: 24
                DSTextField {
                    objectName: "requestEmailField"
                    Layout.fillWidth: true
                    input.focus: true
                    placeholder: "Email"; icon: "mail"
                    text: card.address
                    onTextChanged: {
                        if (card.reset) root.flow.signIn.forgotPasswordEmail = text
                        else root.flow.signIn.passwordlessEmail = text
                    }
                }
                ErrorRow { text: root.flow.errorMessage }
                DSButton {
                    objectName: "sendButton"
                    Layout.fillWidth: true
                    fullWidth: true
                    title: card.reset ? "Send Reset Code" : "Send Code"
                    icon: "send"
                    isLoading: root.flow.isLoading
                    isDisabled: card.address.length === 0
                    onClicked: card.reset ? root.flow.sendResetCode() : root.flow.sendLoginCode()
                }
            }
            LinkButton {
                objectName: "backToSignIn"
                Layout.alignment: Qt.AlignHCenter
                text: "Back to Sign In"
                font: DSFonts.body
                onClicked: parent.reset ? root.flow.closeForgotPassword() : root.flow.closeCodeSignIn()
            }
        }
    }

    // --- the new password after a reset code ------------------------------------------------------
    Component {
        id: newPasswordScreen
        ColumnLayout {
            spacing: 20
            CodeHeaderIcon { symbol: "lock"; tint: DSColors.primary }
            Text { objectName: "screenTitle"; Layout.alignment: Qt.AlignHCenter; text: "Set New Password"; font: DSFonts.title2; color: DSColors.textPrimary }
            Text {
                Layout.fillWidth: true
                text: "Choose a new password for " + (root.flow.profile.userEmail.length > 0 ? root.flow.profile.userEmail : "your account")
                font: DSFonts.body; color: DSColors.textSecondary
                wrapMode: Text.WordWrap; horizontalAlignment: Text.AlignHCenter
            }
            OnboardingCard {
                Layout.fillWidth: true
                padding: 24
                DSTextField {
                    objectName: "newPasswordField"
                    Layout.fillWidth: true
                    input.focus: true
                    placeholder: "New Password"; icon: "lock"; isSecure: true
                    text: root.flow.passwordChange.newPassword
                    onTextChanged: root.flow.passwordChange.newPassword = text
                }
                DSTextField {
                    objectName: "confirmPasswordField"
                    Layout.fillWidth: true
                    placeholder: "Confirm Password"; icon: "lock"; isSecure: true
                    text: root.flow.passwordChange.confirmPassword
                    onTextChanged: root.flow.passwordChange.confirmPassword = text
                }
                Text {
                    visible: root.flow.passwordChange.newPassword.length > 0 && !root.flow.passwordChange.hasMinimumLength
                    text: "At least 6 characters"; font: DSFonts.calloutMedium; color: DSColors.textSecondary
                }
                Text {
                    visible: root.flow.passwordChange.confirmPassword.length > 0 && !root.flow.passwordChange.passwordsMatch
                    text: "Passwords don't match"; font: DSFonts.calloutMedium; color: DSColors.destructive
                }
                ErrorRow { text: root.flow.errorMessage }
                Text {
                    objectName: "successLine"
                    visible: root.flow.successMessage.length > 0
                    text: root.flow.successMessage; font: DSFonts.calloutMedium; color: DSColors.success
                }
                DSButton {
                    objectName: "savePasswordButton"
                    Layout.fillWidth: true
                    fullWidth: true
                    title: "Save Password"
                    icon: "check"
                    isLoading: root.flow.isLoading
                    isDisabled: !root.flow.passwordChange.isPasswordValid || root.flow.successMessage.length > 0
                    onClicked: root.flow.updatePasswordInRecovery()
                }
            }
        }
    }

    Component {
        id: signedIn
        Item { implicitHeight: 60; PixelLoaderView { anchors.centerIn: parent } }
    }
    // qmllint enable unqualified
}
