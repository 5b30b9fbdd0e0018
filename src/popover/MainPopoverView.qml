import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Corvelle

// The popover's content, created once and kept while the popover is closed: the sign-in prompt,
// or the navigation bar over the dashboard (prompt, pickers, context questions, result) or the
// history. Every decision is the view model's.
Rectangle {
    id: root

    property PopoverViewModel viewModel: PopoverViewModel {}
    // The first-run state the coach-mark tour reads (tests hand in a double).
    property QtObject onboarding: OnboardingManager
    readonly property PopoverViewModel vm: viewModel
    // The expanded windows open now; held here so they live until closed.
    property var openWindows: []

    implicitWidth: 500
    implicitHeight: 520
    color: DSColors.surface

    function openExpandedInput() {
        keep(expandedInputComponent.createObject(null, { viewModel: vm }))
    }
    function openExpandedOutput() {
        keep(expandedOutputComponent.createObject(null, { viewModel: vm, text: vm.outputText }))
    }
    function keep(window) {
        if (!window)
            return
        openWindows = openWindows.concat([window])
        window.closing.connect(() => {
            openWindows = openWindows.filter(w => w !== window)
            window.destroy()
        })
        WindowPlacement.centre(window, root.Window.window)
        window.show()
        window.raise()
        window.requestActivate()
    }

    // ---- signed out ----
    ColumnLayout {
        objectName: "signedOutContent"
        anchors.fill: parent
        visible: !root.vm.isAuthenticated
        spacing: 0

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 56
            color: DSColors.surfaceSecondary
            RowLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 8
                Image { source: "qrc:/Corvelle/resources/AppLogo.svg"; sourceSize.width: 44; sourceSize.height: 44; Layout.preferredWidth: 22; Layout.preferredHeight: 22; smooth: true }
                Text {
                    text: "Corvelle"
                    font: DSFonts.title3
                    color: DSColors.textPrimary
                    textFormat: Text.PlainText
                }
                Item { Layout.fillWidth: true }
                // Without a tray icon (whose menu has Quit) the popover offers Quit.
                Item {
                    objectName: "quitButton"
                    visible: AppNotifications.offersQuit
                    implicitWidth: 26
                    implicitHeight: 26
                    Accessible.role: Accessible.Button
                    Accessible.name: "Quit Corvelle"
                    Accessible.onPressAction: AppNotifications.postQuit()
                    DSIcon {
                        anchors.centerIn: parent
                        name: "power"
                        size: 20
                        strokeWidth: 1.5
                        color: DSColors.textSecondary
                    }
                    TapHandler { onTapped: AppNotifications.postQuit() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }
            }
        }

        NoticeLine { Layout.fillWidth: true }

        DSEmptyState {
            Layout.fillWidth: true
            Layout.fillHeight: true
            icon: "circle-user-round"
            title: "Sign in to get started"
            description: "Create an account or sign in to start improving your prompts with AI."
        }

        // The stored session cannot be read while the keychain waits to be unlocked.
        Text {
            objectName: "keychainNotice"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 16
            visible: text !== ""
            text: root.vm.keychainNotice
            horizontalAlignment: Text.AlignHCenter
            font: DSFonts.calloutMedium
            color: DSColors.textSecondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }

        Rectangle {
            objectName: "signInButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 48
            implicitWidth: signInLabel.implicitWidth + 32
            implicitHeight: signInLabel.implicitHeight + 24
            radius: 6
            antialiasing: true
            color: signInHover.hovered ? Qt.darker(DSColors.accent, 1.08) : DSColors.accent
            Accessible.role: Accessible.Button
            Accessible.name: signInLabel.text
            Accessible.onPressAction: root.vm.openSettingsToSignIn()
            Text {
                id: signInLabel
                anchors.centerIn: parent
                text: "Open Settings to Sign In"
                font: DSFonts.body
                color: "white"
                textFormat: Text.PlainText
            }
            HoverHandler { id: signInHover; cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: root.vm.openSettingsToSignIn() }
        }
    }

    // ---- signed in ----
    ColumnLayout {
        id: signedIn
        objectName: "signedInContent"
        anchors.fill: parent
        visible: root.vm.isAuthenticated
        spacing: 0

        NavigationBar {
            Layout.fillWidth: true
            viewModel: root.vm
            helpLayer: helpLayer
        }
        DSDivider {}
        NoticeLine { Layout.fillWidth: true }

        HistoryView {
            objectName: "historyView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.vm.selectedTab === PopoverViewModel.History
        }

        DashboardView {
            objectName: "dashboard"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.vm.selectedTab !== PopoverViewModel.History
            vm: root.vm
            marks: marks
            helpLayer: helpLayer
            skillMenu: skillMenu
            modelMenu: modelMenu
            onExpandInputRequested: root.openExpandedInput()
            onExpandOutputRequested: root.openExpandedOutput()
        }
    }

    CoachMarkRects {
        id: marks
        space: root
    }

    CoachMarkOverlayView {
        objectName: "coachMarks"
        anchors.fill: parent
        visible: root.vm.coachMarksAllowed && !marks.isEmpty
        rects: marks
        onboarding: root.onboarding
    }

    DSMenu {
        id: skillMenu
        objectName: "skillMenu"
        entries: root.vm.skillMenuEntries
        onTriggered: value => root.vm.chooseMenuValue(value)
    }
    DSMenu {
        id: modelMenu
        objectName: "modelMenu"
        entries: root.vm.modelMenuEntries
        onTriggered: value => root.vm.chooseMenuValue(value)
    }

    // The skill editor in a modal window of its own, made while its model asks for it. It is
    // transient for the popover, which so stays open behind it.
    readonly property PopoverSkillEditor skillEditor: vm.skillEditor
    property SkillEditorWindow skillEditorWindow: null
    function syncSkillEditor() {
        if (skillEditor.isOpen && !skillEditorWindow) {
            const editor = skillEditorComponent.createObject(null, {
                mode: skillEditor.mode,
                existingSkill: skillEditor.skill,
                transientParent: root.Window.window
            })
            if (!editor)
                return
            skillEditorWindow = editor
            editor.show()
            editor.raise()
            editor.requestActivate()
        } else if (!skillEditor.isOpen && skillEditorWindow) {
            const editor = skillEditorWindow
            skillEditorWindow = null
            editor.hide()
            editor.destroy()
        }
    }
    Connections {
        target: root.skillEditor
        function onChanged() { root.syncSkillEditor() }
        function onRequestSucceeded() {
            if (root.skillEditorWindow)
                root.skillEditorWindow.editor.requestSucceeded()
        }
        function onRequestFailed(message) {
            if (root.skillEditorWindow)
                root.skillEditorWindow.editor.requestFailed(message)
        }
    }
    Component {
        id: skillEditorComponent
        SkillEditorWindow {
            onSaveRequested: request => root.skillEditor.saveNew(request)
            onDuplicateRequested: request => root.skillEditor.saveNew(request)
            onUpdateRequested: request => root.skillEditor.saveEdited(request)
            onDismissed: () => root.skillEditor.dismiss()
        }
    }

    HelpTipLayer {
        id: helpLayer
        anchors.fill: parent
    }

    Component {
        id: expandedInputComponent
        ExpandedInputWindow {}
    }
    Component {
        id: expandedOutputComponent
        ExpandedOutputWindow {}
    }
}
