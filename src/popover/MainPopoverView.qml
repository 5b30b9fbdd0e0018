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

        Item {
            id: dashboard
            objectName: "dashboard"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.vm.selectedTab !== PopoverViewModel.History

            Flickable {
                id: scroll
                objectName: "dashboardScroll"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: footer.top
                clip: true
                contentWidth: width
                contentHeight: sections.implicitHeight + 32
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: sections
                    x: 16
                    y: 16
                    width: scroll.width - 32
                    spacing: 16

                    // Pickers.
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 12

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 16

                            Item {
                                Layout.preferredWidth: 200
                                implicitHeight: skillGroup.implicitHeight
                                CoachMarkTargetMarker { target: CoachMarkTarget.SkillPicker; rects: marks; anchors.fill: parent }
                            RowLayout {
                                id: skillGroup
                                anchors.fill: parent
                                spacing: 8

                                Text {
                                    Layout.preferredWidth: 35
                                    text: "Skill"
                                    font: DSFonts.calloutMedium
                                    color: DSColors.textSecondary
                                    textFormat: Text.PlainText
                                    HelpTip {
                                        tipLayer: helpLayer
                                        text: "Skills - AI-шаблоны для улучшения промптов под разные цели (видео, изображения, код и др.). Auto-detect автоматически выберет лучший скилл."
                                    }
                                }
                                PickerLabel {
                                    id: skillLabel
                                    objectName: "skillPicker"
                                    Layout.fillWidth: true
                                    title: root.vm.skillTitle
                                    onClicked: skillMenu.popup(skillLabel)
                                }
                                Item {
                                    objectName: "viewSkillButton"
                                    implicitWidth: 20
                                    implicitHeight: 20
                                    enabled: root.vm.canViewSkill
                                    Accessible.role: Accessible.Button
                                    Accessible.name: "View/Edit skill"
                                    Accessible.onPressAction: root.vm.loadSkillForEditing()
                                    DSIcon {
                                        anchors.centerIn: parent
                                        name: "eye"
                                        size: 14
                                        color: DSColors.textSecondary
                                        opacity: root.vm.canViewSkill ? 1 : 0
                                    }
                                    HelpTip { tipLayer: helpLayer; text: "View/Edit skill"; enabled: parent.enabled }
                                    TapHandler { onTapped: root.vm.loadSkillForEditing() }
                                }
                            }

                            }

                            Item {
                                Layout.fillWidth: true
                                implicitHeight: modelGroup.implicitHeight
                                CoachMarkTargetMarker { target: CoachMarkTarget.ModelPicker; rects: marks; anchors.fill: parent }
                            RowLayout {
                                id: modelGroup
                                anchors.fill: parent
                                spacing: 8

                                Text {
                                    Layout.preferredWidth: 40
                                    text: "Model"
                                    font: DSFonts.calloutMedium
                                    color: DSColors.textSecondary
                                    textFormat: Text.PlainText
                                    HelpTip {
                                        tipLayer: helpLayer
                                        text: "Model - целевая AI-модель, для которой оптимизируется промпт (Claude, GPT, Midjourney и др.)."
                                    }
                                }
                                PickerLabel {
                                    id: modelLabel
                                    objectName: "modelPicker"
                                    Layout.fillWidth: true
                                    title: root.vm.modelTitle
                                    onClicked: modelMenu.popup(modelLabel)
                                }
                            }
                            }
                        }

                        Rectangle {
                            id: contextToggle
                            objectName: "contextToggle"
                            readonly property bool on: root.vm.contextSuggestionsEnabled
                            readonly property color activeColor: Qt.rgba(0.3, 0.75, 0.9, 1)
                            implicitWidth: contextRow.implicitWidth + 24
                            implicitHeight: contextRow.implicitHeight + 16
                            radius: 4
                            antialiasing: true
                            color: on ? Qt.rgba(activeColor.r, activeColor.g, activeColor.b, 0.15) : DSColors.surfaceTertiary
                            border.width: 1
                            border.color: on ? Qt.rgba(activeColor.r, activeColor.g, activeColor.b, 0.4) : "transparent"
                            Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
                            Accessible.role: Accessible.CheckBox
                            Accessible.name: "Context suggestions"
                            Accessible.checked: on
                            Accessible.onPressAction: root.vm.toggleContextSuggestions()
                            CoachMarkTargetMarker { target: CoachMarkTarget.ContextToggle; rects: marks; anchors.fill: parent }
                            Row {
                                id: contextRow
                                anchors.centerIn: parent
                                spacing: 4
                                DSIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    name: "sparkles"
                                    size: 11
                                    color: contextToggle.on ? contextToggle.activeColor : DSColors.textTertiary
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: "Context suggestions"
                                    font: DSFonts.calloutMedium
                                    color: contextToggle.on ? DSColors.textPrimary : DSColors.textTertiary
                                    textFormat: Text.PlainText
                                }
                            }
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: root.vm.toggleContextSuggestions() }
                        }
                    }

                    // Input.
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: "Your prompt"
                                font: DSFonts.bodyMedium
                                color: DSColors.textSecondary
                                textFormat: Text.PlainText
                            }
                            Item { Layout.fillWidth: true }
                            ExpandButton {
                                objectName: "expandInputButton"
                                help: "Expand input"
                                helpLayer: helpLayer
                                onClicked: root.openExpandedInput()
                            }
                        }

                        Rectangle {
                            objectName: "inputBox"
                            Layout.fillWidth: true
                            Layout.preferredHeight: root.vm.hasOutput ? 80 + 48 : 120 + 48
                            radius: 6
                            antialiasing: true
                            color: DSColors.surfaceTertiary
                            border.width: root.vm.isInputTooLong ? 1.5 : 1
                            border.color: root.vm.isInputTooLong
                                          ? Qt.rgba(DSColors.destructive.r, DSColors.destructive.g, DSColors.destructive.b, 0.6)
                                          : DSColors.border

                            ScrollingTextArea {
                                id: inputEditor
                                objectName: "inputEditor"
                                anchors.fill: parent
                                anchors.margins: 1
                                padding: 12
                                bottomPadding: 12 + 24
                                font: DSFonts.mono
                                text: root.vm.inputText
                                onEdited: text => {
                                    root.vm.inputText = text
                                    voiceInput.controller.dismissMessage() // typing is the next action
                                }
                            }

                            VoiceInputView {
                                id: voiceInput
                                objectName: "voiceInput"
                                anchors.right: parent.right
                                anchors.bottom: parent.bottom
                                anchors.margins: 8
                                compact: true
                                autoStartRecording: false
                                onTranscribed: text => root.vm.applyTranscript(text)
                            }
                        }

                        Row {
                            objectName: "counterRow"
                            Layout.alignment: Qt.AlignRight
                            visible: !root.vm.isInputEmpty
                            spacing: 4
                            DSIcon {
                                objectName: "counterWarning"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: root.vm.isInputTooLong
                                name: "triangle-alert"
                                size: 10
                                strokeWidth: 2.5
                                color: DSColors.destructive
                            }
                            Text {
                                objectName: "counter"
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.vm.inputCounterText
                                font: DSFonts.calloutMedium
                                color: root.vm.isInputTooLong ? DSColors.destructive : DSColors.textTertiary
                                textFormat: Text.PlainText
                            }
                        }
                    }

                    // Action: analysing, the questions, or the Improve button.
                    Rectangle {
                        objectName: "analyzingRow"
                        Layout.fillWidth: true
                        visible: root.vm.actionState === PopoverViewModel.Analyzing
                        implicitHeight: analyzingRow.implicitHeight + 32
                        radius: 6
                        antialiasing: true
                        color: DSColors.surfaceSecondary
                        Row {
                            id: analyzingRow
                            anchors.centerIn: parent
                            spacing: 12
                            PixelLoaderView {
                                anchors.verticalCenter: parent.verticalCenter
                                size: PixelLoaderView.Medium
                            }
                            Text {
                                objectName: "analyzingLabel"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Analyzing prompt... " + root.vm.elapsedSeconds + " s"
                                font: DSFonts.calloutMedium
                                color: DSColors.textSecondary
                                textFormat: Text.PlainText
                            }
                            DSButton {
                                objectName: "cancelAnalysisButton"
                                anchors.verticalCenter: parent.verticalCenter
                                title: "Cancel"
                                variant: DSButton.Ghost
                                size: DSButton.Small
                                action: () => root.vm.cancel()
                            }
                        }
                    }

                    ContextCategoriesView {
                        objectName: "contextForm"
                        Layout.fillWidth: true
                        visible: root.vm.actionState === PopoverViewModel.Questions
                        categories: root.vm.contextCategories
                        onSkip: root.vm.skipContext()
                        onGenerate: root.vm.generateWithContext()
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: root.vm.actionState === PopoverViewModel.Idle
                        spacing: 8
                        DSButton {
                            objectName: "improveButton"
                            Layout.fillWidth: true
                            title: root.vm.isLoading ? "Improving... " + root.vm.elapsedSeconds + " s" : "Improve Prompt"
                            icon: root.vm.isLoading ? "" : "wand-sparkles"
                            variant: DSButton.Primary
                            size: DSButton.Medium
                            isLoading: root.vm.isLoading
                            isDisabled: root.vm.isInputEmpty || root.vm.isInputTooLong
                            fullWidth: true
                            action: () => root.vm.improvePrompt()
                        }
                        DSButton {
                            objectName: "cancelImproveButton"
                            Layout.alignment: Qt.AlignHCenter
                            visible: root.vm.isLoading
                            title: "Cancel"
                            variant: DSButton.Ghost
                            size: DSButton.Small
                            action: () => root.vm.cancel()
                        }
                        Text {
                            objectName: "tooLongLine"
                            Layout.fillWidth: true
                            visible: root.vm.isInputTooLong
                            text: root.vm.tooLongText
                            horizontalAlignment: Text.AlignHCenter
                            font: DSFonts.calloutMedium
                            color: DSColors.destructive
                            textFormat: Text.PlainText
                        }
                    }

                    // Output.
                    ColumnLayout {
                        objectName: "outputSection"
                        Layout.fillWidth: true
                        visible: root.vm.hasOutput
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: "Improved prompt"
                                font: DSFonts.bodyMedium
                                color: DSColors.textSecondary
                                textFormat: Text.PlainText
                            }
                            Item { Layout.fillWidth: true }
                            ExpandButton {
                                objectName: "expandOutputButton"
                                help: "Expand output"
                                helpLayer: helpLayer
                                onClicked: root.openExpandedOutput()
                            }
                            DSButton {
                                objectName: "copyButton"
                                title: "Copy"
                                icon: "copy"
                                variant: DSButton.Secondary
                                size: DSButton.Small
                                action: () => root.vm.copyOutput()
                                HelpTip { tipLayer: helpLayer; text: "Copy to clipboard" }
                            }
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 120 + 24
                            radius: 6
                            antialiasing: true
                            color: DSColors.surfaceTertiary
                            border.width: 1
                            border.color: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.3)
                            ScrollingTextArea {
                                objectName: "outputText"
                                anchors.fill: parent
                                anchors.margins: 1
                                padding: 11
                                readOnly: true
                                font: DSFonts.mono
                                text: root.vm.outputText
                            }
                        }
                    }

                    // A session refresh waits on the keychain too.
                    Text {
                        objectName: "keychainNoticeSignedIn"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: root.vm.keychainNotice
                        font: DSFonts.calloutMedium
                        color: DSColors.textSecondary
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }

                    // Error.
                    RowLayout {
                        objectName: "errorRow"
                        Layout.fillWidth: true
                        visible: root.vm.errorMessage !== ""
                        spacing: 4
                        DSIcon {
                            Layout.alignment: Qt.AlignTop
                            name: "triangle-alert"
                            size: 12
                            strokeWidth: 2.5
                            color: DSColors.destructive
                        }
                        Text {
                            objectName: "errorText"
                            Layout.fillWidth: true
                            text: root.vm.errorMessage
                            font: DSFonts.calloutMedium
                            color: DSColors.destructive
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                    }
                }
            }

            Rectangle {
                id: footer
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: footerText.implicitHeight + 16
                color: DSColors.surfaceSecondary
                Text {
                    id: footerText
                    objectName: "footer"
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 32
                    text: root.vm.footerText
                    wrapMode: Text.Wrap
                    font: DSFonts.caption
                    color: DSColors.textSecondary
                    textFormat: Text.PlainText
                }
            }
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

    // The skill editor in a modal window of its own, made while the view model asks for it.
    // It is transient for the popover, which so stays open behind it.
    property SkillEditorWindow skillEditorWindow: null
    function syncSkillEditor() {
        if (vm.showSkillEditor && !skillEditorWindow) {
            const editor = skillEditorComponent.createObject(null, {
                mode: vm.skillEditorMode,
                existingSkill: vm.selectedSkillForEdit,
                transientParent: root.Window.window
            })
            if (!editor)
                return
            skillEditorWindow = editor
            editor.show()
            editor.raise()
            editor.requestActivate()
        } else if (!vm.showSkillEditor && skillEditorWindow) {
            const editor = skillEditorWindow
            skillEditorWindow = null
            editor.hide()
            editor.destroy()
        }
    }
    Connections {
        target: root.vm
        function onSkillEditorChanged() { root.syncSkillEditor() }
        function onSkillRequestSucceeded() {
            if (root.skillEditorWindow)
                root.skillEditorWindow.editor.requestSucceeded()
        }
        function onSkillRequestFailed(message) {
            if (root.skillEditorWindow)
                root.skillEditorWindow.editor.requestFailed(message)
        }
    }
    Component {
        id: skillEditorComponent
        SkillEditorWindow {
            onSaveRequested: request => root.vm.saveNewSkill(request)
            onDuplicateRequested: request => root.vm.saveNewSkill(request)
            onUpdateRequested: request => root.vm.saveEditedSkill(request)
            onDismissed: () => root.vm.dismissSkillEditor()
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
