import QtQuick
import QtQuick.Layouts
import Corvelle

// The dashboard under the navigation bar: the pickers, the context toggle, the prompt, the
// context questions, the result and the footer. The menus, the coach marks and the help tips are
// the popover's, drawn over every screen, so they come in from there.
Item {
    id: root

    required property PopoverViewModel vm
    required property CoachMarkRects marks
    required property HelpTipLayer helpLayer
    required property DSMenu skillMenu
    required property DSMenu modelMenu

    signal expandInputRequested()
    signal expandOutputRequested()

    // Scrolls just enough for `item` to be whole in sight (its top first, when it is taller than
    // the view). Done late: the layouts place a new item on their next polish, forced here.
    function reveal(item) {
        root.revealing = item
        revealTimer.restart()
    }
    property Item revealing: null
    Timer {
        id: revealTimer
        interval: 0
        onTriggered: {
            const item = root.revealing
            root.revealing = null
            if (!item)
                return
            // Inner layouts first: each one's size is the next one's input.
            for (let p = item.parent; p && p !== scroll.contentItem; p = p.parent)
                p.ensurePolished()
            const r = item.mapToItem(scroll.contentItem, 0, 0, item.width, item.height)
            let y = scroll.contentY
            if (r.y + r.height + 16 > y + scroll.height)
                y = r.y + r.height + 16 - scroll.height
            if (r.y - 16 < y)
                y = r.y - 16
            scroll.contentY = Math.max(0, Math.min(y, scroll.contentHeight - scroll.height))
        }
    }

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
                        CoachMarkTargetMarker { target: CoachMarkTarget.SkillPicker; rects: root.marks; anchors.fill: parent }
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
                                tipLayer: root.helpLayer
                                text: "Skills - AI-шаблоны для улучшения промптов под разные цели (видео, изображения, код и др.). Auto-detect автоматически выберет лучший скилл."
                            }
                        }
                        PickerLabel {
                            id: skillLabel
                            objectName: "skillPicker"
                            Layout.fillWidth: true
                            title: root.vm.skillTitle
                            onClicked: root.skillMenu.popup(skillLabel)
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
                            HelpTip { tipLayer: root.helpLayer; text: "View/Edit skill"; enabled: parent.enabled }
                            TapHandler { onTapped: root.vm.loadSkillForEditing() }
                        }
                    }

                    }

                    Item {
                        Layout.fillWidth: true
                        implicitHeight: modelGroup.implicitHeight
                        CoachMarkTargetMarker { target: CoachMarkTarget.ModelPicker; rects: root.marks; anchors.fill: parent }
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
                                tipLayer: root.helpLayer
                                text: "Model - целевая AI-модель, для которой оптимизируется промпт (Claude, GPT, Midjourney и др.)."
                            }
                        }
                        PickerLabel {
                            id: modelLabel
                            objectName: "modelPicker"
                            Layout.fillWidth: true
                            title: root.vm.modelTitle
                            onClicked: root.modelMenu.popup(modelLabel)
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
                    CoachMarkTargetMarker { target: CoachMarkTarget.ContextToggle; rects: root.marks; anchors.fill: parent }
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
                        helpLayer: root.helpLayer
                        onClicked: root.expandInputRequested()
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
                onEditorOpened: (editor) => root.reveal(editor)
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
                        helpLayer: root.helpLayer
                        onClicked: root.expandOutputRequested()
                    }
                    DSButton {
                        objectName: "copyButton"
                        title: "Copy"
                        icon: "copy"
                        variant: DSButton.Secondary
                        size: DSButton.Small
                        action: () => root.vm.copyOutput()
                        HelpTip { tipLayer: root.helpLayer; text: "Copy to clipboard" }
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
