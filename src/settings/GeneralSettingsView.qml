import QtQuick
import QtQuick.Layouts
import Corvelle

// The General tab: preferences, the banner mute, permissions, advanced actions and the version.
TabPage {
    id: root
    required property GeneralSettingsModel model
    signal aboutRequested()

    component ToggleRow: RowLayout {
        id: toggleRow
        property string title
        property string subtitle
        property bool checked
        signal toggled(bool value)
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.leftMargin: 16; Layout.rightMargin: 16
        ColumnLayout {
            spacing: 4
            Text { text: toggleRow.title; font: DSFonts.body; color: DSColors.textPrimary }
            Text { visible: toggleRow.subtitle !== ""; text: toggleRow.subtitle; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
        }
        Item { Layout.fillWidth: true }
        DSSwitch {
            objectName: "switch"
            checked: toggleRow.checked
            // The model decides (a write may fail, a file may change): back to its value.
            onToggled: {
                toggleRow.toggled(checked)
                checked = Qt.binding(() => toggleRow.checked)
            }
            Accessible.name: toggleRow.title
        }
    }
    component SectionTitle: Text {
        Layout.leftMargin: 8
        Layout.topMargin: 4
        font.pixelSize: 11
        font.weight: Font.Medium
        color: DSColors.textTertiary
    }
    component ButtonRow: RowLayout {
        id: buttonRow
        property string title
        property string button
        property bool usable: true
        signal clicked()
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.leftMargin: 16; Layout.rightMargin: 16
        spacing: 12
        Text { text: buttonRow.title; font: DSFonts.body; color: DSColors.textPrimary }
        Item { Layout.fillWidth: true }
        DSButton { objectName: buttonRow.objectName + "Button"; title: buttonRow.button; variant: DSButton.Secondary; size: DSButton.Small; isDisabled: !buttonRow.usable; onClicked: buttonRow.clicked() }
    }
    component PermissionRow: RowLayout {
        id: permissionRow
        property string title
        property bool granted
        // Empty when nothing here can grant it: the note says why instead.
        property string note
        signal grant()
        Layout.fillWidth: true
        Layout.margins: 12
        Layout.leftMargin: 16; Layout.rightMargin: 16
        spacing: 12
        DSIcon { name: permissionRow.granted ? "circle-check" : "triangle-alert"; size: 16; color: permissionRow.granted ? DSColors.success : DSColors.warning }
        Text { text: permissionRow.title; font: DSFonts.body; color: DSColors.textPrimary }
        Item { Layout.fillWidth: true }
        Text { visible: permissionRow.granted; text: "Granted"; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
        Text { visible: !permissionRow.granted && permissionRow.note !== ""; text: permissionRow.note; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
        DSButton { objectName: permissionRow.objectName + "Grant"; visible: !permissionRow.granted && permissionRow.note === ""; title: "Grant"; variant: DSButton.Secondary; size: DSButton.Small; onClicked: permissionRow.grant() }
    }

    SettingsCard {
        ToggleRow { objectName: "launchAtLogin"; title: "Launch at Login"; checked: root.model.launchAtLogin; onToggled: (v) => root.model.launchAtLogin = v }
        MessageLine { Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 8; text: root.model.settingsError }
        DSDivider {}
        ToggleRow { objectName: "showNotifications"; title: "Show Notifications"; checked: root.model.showNotifications; onToggled: (v) => root.model.showNotifications = v }
        DSDivider {}
        ToggleRow { objectName: "showSelectionPopup"; title: "Show popup on text selection"; subtitle: "Show a floating button when you select text"; checked: root.model.showSelectionPopup; onToggled: (v) => root.model.showSelectionPopup = v }
        Rectangle {
            objectName: "muteBanner"
            visible: root.model.isPopupMuted
            Layout.fillWidth: true
            implicitHeight: muteRow.implicitHeight + 24
            color: Qt.rgba(1, 0.58, 0, 0.08)
            RowLayout {
                id: muteRow
                anchors.fill: parent
                anchors.leftMargin: 16; anchors.rightMargin: 16
                spacing: 12
                DSIcon { name: "bell-off"; size: 14; color: "#ff9500" }
                ColumnLayout {
                    spacing: 2
                    Text { text: "Popup muted"; font: DSFonts.body; color: DSColors.textPrimary }
                    Text { objectName: "muteText"; text: root.model.popupMuteText; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
                }
                Item { Layout.fillWidth: true }
                DSButton { objectName: "unmuteButton"; title: "Unmute"; variant: DSButton.Secondary; size: DSButton.Small; onClicked: root.model.unmutePopup() }
            }
        }
        DSDivider {}
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.leftMargin: 16; Layout.rightMargin: 16
            Text { text: "Default Skill"; font: DSFonts.body; color: DSColors.textPrimary }
            Item { Layout.fillWidth: true }
            DSComboBox {
                objectName: "defaultSkill"
                Layout.maximumWidth: 240
                model: root.model.defaultSkillOptions
                textRole: "label"
                valueRole: "value"
                currentIndex: root.model.defaultSkillIndex
                displayText: currentIndex < 0 ? "" : currentText
                onActivated: (i) => root.model.defaultSkill = root.model.defaultSkillOptions[i].value
            }
        }
    }

    SectionTitle { text: "PERMISSIONS" }
    SettingsCard {
        id: permissionsCard
        // Polls only while the card is on screen.
        readonly property bool polling: visible && root.model !== null && root.model.permissions !== null
        onPollingChanged: polling ? root.model.permissions.startMonitoring() : root.model.permissions.stopMonitoring()
        PermissionRow { title: "Accessibility"; granted: root.model.permissions.accessibilityGranted; onGrant: root.model.requestAccessibility() }
        DSDivider {}
        PermissionRow { title: "Input Monitoring"; granted: root.model.permissions.inputMonitoringGranted; note: "Needs an X11 session" }
        DSDivider {}
        PermissionRow { objectName: "microphoneRow"; title: "Microphone"; granted: root.model.permissions.microphoneGranted; onGrant: root.model.openMicrophoneSettings() }
        MessageLine { objectName: "microphoneHelp"; Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 8; text: root.model.microphoneHelp }
    }

    SectionTitle { text: "ADVANCED" }
    SettingsCard {
        ButtonRow { objectName: "setupRow"; title: "Context Menu Service"; button: "Setup"; onClicked: root.model.openKeyboardSettings() }
        MessageLine { objectName: "keyboardHelp"; Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 8; text: root.model.keyboardHelp }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 16; Layout.rightMargin: 16; Layout.bottomMargin: 12
            wrapMode: Text.Wrap
            text: "In your desktop's keyboard settings, bind a shortcut to the command: corvelle --improve-selection"
            font: DSFonts.calloutMedium
            color: DSColors.textSecondary
        }
        DSDivider {}
        ButtonRow {
            objectName: "checkNowRow"
            title: "Check for Updates"
            button: "Check Now"
            usable: root.model.updater !== null && root.model.updater.canCheckForUpdates
            onClicked: root.model.updater.checkForUpdates()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 8; Layout.rightMargin: 8
        Text { objectName: "versionText"; text: root.model.versionText; font: DSFonts.calloutMedium; color: DSColors.textTertiary }
        Item { Layout.fillWidth: true }
        LinkText { objectName: "aboutLink"; text: "About"; onClicked: root.aboutRequested() }
    }
}
