import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The Account tab: one screen at a time, chosen by the account flow model.
Flickable {
    id: root
    required property AccountFlowModel model
    required property AppState appState

    contentWidth: width
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    // Shown for as long as the screen is taller than the tab, so it is plain there is more.
    ScrollBar.vertical: ScrollBar {
        objectName: "accountScrollBar"
        policy: root.contentHeight > root.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    function loadEditedName() { model.loadEditedName() }

    // Each screen's first field has the keyboard when it opens, and when the tab comes up.
    onVisibleChanged: if (visible) screenLoader.forceActiveFocus()

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 20

        // Why the last sign-in link was refused; gone once a link or a sign-in succeeds.
        MessageLine {
            objectName: "linkError"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.min(340, column.width)
            text: root.appState.flows.authLinkError
        }
        // A sign-in here lasts only while Corvelle runs.
        MessageLine {
            objectName: "keychainNotice"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.min(340, column.width)
            text: root.model.keychainNotice
        }

        Loader {
            id: screenLoader
            objectName: "accountScreen"
            focus: true
            onLoaded: if (root.visible) forceActiveFocus()
            readonly property bool wide: root.model.screen === AccountFlowModel.Profile
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: wide
            Layout.preferredWidth: wide ? column.width : Math.min(340, column.width)
            sourceComponent: {
                switch (root.model.screen) {
                case AccountFlowModel.SetNewPassword: return setNewPasswordScreen
                case AccountFlowModel.ChangePassword: return changePasswordScreen
                case AccountFlowModel.Profile: return profileScreen
                case AccountFlowModel.EmailConfirmationCode:
                case AccountFlowModel.SignInCode:
                case AccountFlowModel.RecoveryCode: return codeScreen
                case AccountFlowModel.ForgotPassword:
                case AccountFlowModel.CodeSignIn: return requestScreen
                default: return signInScreen
                }
            }
        }
    }

    // --- signed in ---------------------------------------------------------------------------

    // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the

    // file for an unqualified name; 6.4's Loader and section delegates cannot make the

    // bound components that would settle it.
    // qmllint disable unqualified
    Component {
        id: profileScreen
        ColumnLayout {
            objectName: "profileScreen"
            spacing: 20
            SettingsCard {
                RowLayout {
                    id: header
                    Layout.fillWidth: true
                    Layout.margins: 12
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 12
                    HoverHandler { id: hover }
                    Rectangle {
                        implicitWidth: 32; implicitHeight: 32; radius: 16
                        color: DSColors.primary
                        DSIcon { anchors.centerIn: parent; name: "user"; size: 14; color: "white"; visible: avatar.status !== Image.Ready }
                        Image {
                            id: avatar
                            anchors.fill: parent
                            visible: status === Image.Ready
                            source: root.model.profile.avatarUrl
                            sourceSize.width: 64
                            sourceSize.height: 64
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                    }
                    RowLayout {
                        visible: root.model.profile.isEditingProfile
                        spacing: 8
                        Rectangle {
                            implicitWidth: 160; implicitHeight: 30; radius: 4
                            color: DSColors.surfaceTertiary
                            TextInput {
                                objectName: "nameField"
                                anchors.fill: parent
                                anchors.leftMargin: 12; anchors.rightMargin: 12
                                verticalAlignment: TextInput.AlignVCenter
                                clip: true
                                font: DSFonts.bodyMedium
                                color: DSColors.textPrimary
                                text: root.model.profile.editedName
                                onTextChanged: root.model.profile.editedName = text
                                Text { anchors.fill: parent; verticalAlignment: Text.AlignVCenter; visible: parent.text === ""; text: "Your name"; font: parent.font; color: DSColors.textTertiary }
                            }
                        }
                        IconButton { objectName: "saveName"; symbol: "check"; tint: DSColors.success; usable: root.model.profile.canSaveName; onClicked: root.model.saveProfileName() }
                        IconButton { objectName: "cancelName"; symbol: "x"; tint: DSColors.textTertiary; onClicked: root.model.cancelNameEdit() }
                    }
                    ColumnLayout {
                        visible: !root.model.profile.isEditingProfile
                        spacing: 1
                        RowLayout {
                            spacing: 4
                            Text { objectName: "userName"; text: root.model.profile.userName; font: DSFonts.bodyMedium; color: DSColors.textPrimary; textFormat: Text.PlainText }
                            IconButton {
                                objectName: "editName"; symbol: "pencil"; size: 10; tint: DSColors.textTertiary
                                opacity: hover.hovered ? 1 : 0
                                Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
                                onClicked: root.model.startNameEdit()
                            }
                        }
                        Text { text: root.model.profile.userEmail; font: DSFonts.caption; color: DSColors.textTertiary; textFormat: Text.PlainText }
                    }
                    Item { Layout.fillWidth: true }
                }
                MessageLine { Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 8; isError: false; font: DSFonts.caption; text: root.model.successMessage }
                MessageLine { Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 8; font: DSFonts.caption; text: root.model.errorMessage }
            }
            SettingsCard {
                ActionRow { objectName: "changePasswordRow"; symbol: "key-round"; title: "Change Password"; chevron: true; onClicked: root.model.showChangePasswordForm() }
                DSDivider {}
                ActionRow { objectName: "signOutRow"; symbol: "log-out"; title: "Sign Out"; destructive: true; onClicked: root.model.signOut() }
            }
        }
    }

    Component {
        id: setNewPasswordScreen
        ColumnLayout {
            objectName: "setNewPasswordScreen"
            spacing: 24
            ScreenHeader { symbol: "shield-check"; tint: DSColors.success; title: "Set New Password"; subtitle: "Create a strong password for your account" }
            PasswordCard {
                model: root.model
                buttons: FilledButton {
                    objectName: "updatePasswordButton"
                    title: "Update Password"
                    fill: DSColors.success
                    usable: root.model.passwordChange.isPasswordValid && !root.model.isLoading
                    busy: root.model.isLoading
                    onClicked: root.model.updatePasswordInRecovery()
                }
            }
        }
    }

    Component {
        id: changePasswordScreen
        // Without the header's symbol, so that the whole form and its buttons fit the window.
        ColumnLayout {
            objectName: "changePasswordScreen"
            spacing: 16
            ScreenHeader {
                title: "Change Password"
                subtitle: root.model.passwordChange.accountHasPassword ? "Enter your current password and a new one"
                                                        : "Confirm it's you with a code we e-mail you"
            }
            PasswordCard {
                model: root.model
                proof: true
                buttons: RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        objectName: "cancelButton"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        implicitHeight: 44; radius: 8
                        color: DSColors.surfaceTertiary
                        Text { anchors.centerIn: parent; text: "Cancel"; font: DSFonts.bodyMedium; color: DSColors.textPrimary }
                        MouseArea { anchors.fill: parent; onClicked: root.model.cancelChangePassword() }
                    }
                    FilledButton {
                        objectName: "updateButton"
                        Layout.preferredWidth: 1
                        title: "Update"
                        usable: root.model.passwordChange.canChangePassword
                        busy: root.model.isLoading
                        onClicked: root.model.changePassword()
                    }
                }
            }
        }
    }

    // --- signed out --------------------------------------------------------------------------

    Component {
        id: signInScreen
        ColumnLayout {
            objectName: "signInScreen"
            spacing: 16
            ColumnLayout {
                // Centred as a block: a column of fixed-size items cannot stretch to fill.
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 8
                spacing: 12
                Image { Layout.alignment: Qt.AlignHCenter; source: "qrc:/Corvelle/resources/AppLogo.svg"; sourceSize.width: 80; sourceSize.height: 80; Layout.preferredWidth: 40; Layout.preferredHeight: 40; smooth: true }
                Text { objectName: "screenTitle"; Layout.alignment: Qt.AlignHCenter; text: root.model.signIn.isRegistering ? "Create Account" : "Welcome Back"; font: DSFonts.title2; color: DSColors.textPrimary }
                Text { Layout.alignment: Qt.AlignHCenter; text: root.model.signIn.isRegistering ? "Sign up to start improving your prompts" : "Sign in to continue"; font: DSFonts.body; color: DSColors.textSecondary }
            }
            FormCard {
                DSTextField {
                    objectName: "fullNameField"
                    visible: root.model.signIn.isRegistering
                    Layout.fillWidth: true
                    placeholder: "Full Name (optional)"; icon: "user"
                    text: root.model.signIn.fullName
                    onTextChanged: root.model.signIn.fullName = text
                    input.onAccepted: root.model.submitCredentials()
                }
                DSTextField {
                    objectName: "emailField"
                    Layout.fillWidth: true
                    placeholder: "Email"; icon: "mail"
                    text: root.model.signIn.email
                    onTextChanged: root.model.signIn.email = text
                    input.focus: true
                    input.onAccepted: root.model.submitCredentials()
                }
                DSTextField {
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    placeholder: "Password"; icon: "lock"; isSecure: true
                    text: root.model.signIn.password
                    onTextChanged: root.model.signIn.password = text
                    input.onAccepted: root.model.submitCredentials()
                }
                RowLayout {
                    visible: !root.model.signIn.isRegistering
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    LinkText { objectName: "forgotPasswordLink"; text: "Forgot Password?"; onClicked: root.model.showForgotPasswordForm() }
                }
                MessageLine { Layout.leftMargin: 4; Layout.rightMargin: 4; text: root.model.errorMessage }
                FilledButton {
                    objectName: "submitButton"
                    title: root.model.signIn.isRegistering ? "Create Account" : "Sign In"
                    usable: root.model.signIn.canSubmitCredentials
                    busy: root.model.isLoading
                    onClicked: root.model.submitCredentials()
                }
                LinkText {
                    objectName: "codeSignInLink"
                    visible: !root.model.signIn.isRegistering
                    Layout.alignment: Qt.AlignHCenter
                    text: "Sign in with email code"
                    onClicked: root.model.showCodeSignIn()
                }
            }
            // The form first, so its button is in view at the window's size; the providers follow.
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DSColors.border }
                Text { text: "or"; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DSColors.border }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 12
                OAuthButton { objectName: "googleButton"; provider: AccountFlowModel.Google; model: root.model }
                OAuthButton { objectName: "appleButton"; provider: AccountFlowModel.Apple; model: root.model }
                // The browser may never come back (none opened): the wait can be ended.
                LinkText {
                    objectName: "oauthCancelLink"
                    visible: root.model.signIn.isOAuthLoading
                    Layout.alignment: Qt.AlignHCenter
                    text: "Cancel"
                    onClicked: root.model.cancelOAuth()
                }
            }
            Row {
                objectName: "modeSwitch"
                Layout.alignment: Qt.AlignHCenter
                spacing: 4
                Text { text: root.model.signIn.isRegistering ? "Already have an account?" : "Don't have an account?"; font: DSFonts.body; color: DSColors.textSecondary }
                LinkText { objectName: "modeSwitchLink"; text: root.model.signIn.isRegistering ? "Sign In" : "Register"; font: DSFonts.bodyMedium; onClicked: root.model.toggleRegistering() }
            }
        }
    }

    Component {
        id: requestScreen
        ColumnLayout {
            id: requestForm
            readonly property bool reset: root.model.screen === AccountFlowModel.ForgotPassword
            objectName: "requestScreen"
            spacing: 24
            ScreenHeader {
                symbol: parent.reset ? "key-round" : "mail"
                tint: parent.reset ? DSColors.warning : DSColors.primary
                title: parent.reset ? "Reset Password" : "Sign In with Code"
                subtitle: parent.reset ? "Enter your email to receive a password reset code" : "We'll send a verification code to your email"
            }
            FormCard {
                DSTextField {
                    objectName: "requestEmailField"
                    Layout.fillWidth: true
                    input.focus: true
                    placeholder: "Email"; icon: "mail"
                    text: requestForm.reset ? root.model.signIn.forgotPasswordEmail : root.model.signIn.passwordlessEmail
                    onTextChanged: {
                        if (requestForm.reset)
                            root.model.signIn.forgotPasswordEmail = text
                        else
                            root.model.signIn.passwordlessEmail = text
                    }
                }
                MessageLine { text: root.model.errorMessage }
                FilledButton {
                    objectName: "sendCodeButton"
                    title: requestForm.reset ? "Send Reset Code" : "Send Code"
                    usable: !root.model.isLoading && (requestForm.reset ? root.model.signIn.forgotPasswordEmail : root.model.signIn.passwordlessEmail) !== ""
                    busy: root.model.isLoading
                    onClicked: requestForm.reset ? root.model.sendResetCode() : root.model.sendLoginCode()
                }
            }
            BackLink { objectName: "backLink"; title: "Back to Sign In"; arrow: true; onClicked: requestForm.reset ? root.model.closeForgotPassword() : root.model.closeCodeSignIn() }
        }
    }

    Component {
        id: codeScreen
        ColumnLayout {
            id: codeForm
            readonly property int step: root.model.code.step
            objectName: "codeScreen"
            spacing: 24
            ScreenHeader {
                symbol: codeForm.step === AccountFlowModel.RecoveryStep ? "key-round" : "mail-check"
                tint: codeForm.step === AccountFlowModel.RecoveryStep ? DSColors.warning : DSColors.primary
                title: codeForm.step === AccountFlowModel.EmailConfirmationStep ? "Verify Your Email"
                     : codeForm.step === AccountFlowModel.SignInCodeStep ? "Enter Code" : "Reset Password"
                subtitle: root.model.localCodePlace !== "" ? "Enter the 8-digit code for" : "Enter the 8-digit code sent to"
                detail: root.model.code.email !== "" ? root.model.code.email : "your email"
            }
            // A service on this computer sends no e-mail: say where its code is.
            TextEdit {
                objectName: "localCodePlace"
                visible: root.model.localCodePlace !== ""
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.model.localCodePlace
                font: DSFonts.calloutMedium
                color: DSColors.textSecondary
                textFormat: TextEdit.PlainText
            }
            OTPInputView {
                objectName: "codeInput"
                Layout.alignment: Qt.AlignHCenter
                length: 8
                code: root.model.code.otpCode
                onEdited: (c) => root.model.code.otpCode = c
                hasError: root.model.code.otpHasError
                isDisabled: root.model.isLoading
                onComplete: (c) => root.model.verifyCode(c)
            }
            MessageLine { text: root.model.errorMessage }
            MessageLine { isError: false; text: root.model.successMessage }
            RowLayout {
                visible: root.model.isLoading
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                PixelLoaderView { size: PixelLoaderView.Small; color: DSColors.textSecondary }
                Text { text: "Verifying..."; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
            }
            OTPResendView {
                objectName: "resend"
                Layout.alignment: Qt.AlignHCenter
                cooldownSeconds: 60
                onResend: root.model.resendCode()
            }
            Text {
                visible: codeForm.step !== AccountFlowModel.SignInCodeStep && root.model.localCodePlace === ""
                Layout.alignment: Qt.AlignHCenter
                text: "Or click the link in your email"
                font: DSFonts.calloutMedium
                color: DSColors.textTertiary
            }
            BackLink {
                objectName: "backLink"
                title: codeForm.step === AccountFlowModel.EmailConfirmationStep ? "Back to Sign In" : "Back"
                onClicked: root.model.cancelCode()
            }
        }
    }
    // qmllint enable unqualified
}
