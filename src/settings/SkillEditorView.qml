pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The skill editor. `mode`: 0 create, 1 edit, 2 view (a system skill, read-only).
// `existingSkill`: the skill as a map of its fields (id, name, slug, description, category,
// isActive, content, author...) for edit and view.
// A save emits saveRequested / updateRequested / duplicateRequested with a map of the create
// or update request's fields (camelCase) and holds the form busy: the presenter performs the
// request, then calls requestSucceeded() (the editor emits dismissed()) or
// requestFailed(message) (the message shows here; nothing typed is lost). "Cancel" and
// "Close" emit dismissed() only.
Item {
    id: root
    property int mode: 0
    property var existingSkill: null

    signal saveRequested(var request)
    signal updateRequested(var request)
    signal duplicateRequested(var request)
    signal dismissed()

    readonly property SkillEditorModel editor: form

    function requestSucceeded() {
        form.isBusy = false
        dismissed()
    }
    function requestFailed(message) {
        form.errorMessage = message
        form.isBusy = false
    }
    function submit(kind) {
        if (form.isBusy)
            return
        form.errorMessage = ""
        if (kind === "duplicate") {
            const request = form.duplicateRequest()
            if (Object.keys(request).length === 0)
                return
            form.isBusy = true
            duplicateRequested(request)
        } else if (form.isValid) {
            form.isBusy = true
            if (form.mode === SkillEditorModel.Edit)
                updateRequested(form.updateRequest())
            else
                saveRequested(form.createRequest())
        }
    }

    implicitWidth: 520
    implicitHeight: 580

    SkillEditorModel {
        id: form
        mode: root.mode
        Component.onCompleted: load(root.existingSkill ? root.existingSkill : ({}))
    }

    Rectangle { anchors.fill: parent; color: DSColors.surface }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            ColumnLayout {
                // Takes what Cancel leaves in every mode (a layout stretches no further than its
                // children allow, so the title fills too): Cancel keeps to the right edge, and the
                // note wraps rather than push it out.
                Layout.fillWidth: true
                spacing: 4
                Text { objectName: "editorTitle"; Layout.fillWidth: true; elide: Text.ElideRight; text: form.title; font: DSFonts.title3; color: DSColors.textPrimary }
                Text {
                    objectName: "readOnlyNote"
                    visible: form.mode === SkillEditorModel.View
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: "System skills are read-only. Use 'Duplicate' to create your own version."
                    font: DSFonts.calloutMedium
                    color: DSColors.textSecondary
                }
            }
            LinkText { objectName: "cancelButton"; text: "Cancel"; font: DSFonts.body; onClicked: root.dismissed() }
        }
        DSDivider {}

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true
            enabled: !form.isBusy

            ColumnLayout {
                x: 16
                width: scroll.availableWidth - 32
                spacing: 16

                Item { implicitHeight: 0 }
                component FieldLabel: RowLayout {
                    id: fieldLabel
                    property alias text: labelText.text
                    property alias counter: counterText.text
                    property bool counterAlarm: false
                    Layout.fillWidth: true
                    Text { id: labelText; font: DSFonts.calloutMedium; color: DSColors.textSecondary }
                    Item { Layout.fillWidth: true }
                    Text { id: counterText; objectName: "contentCounter"; visible: text !== ""; font: DSFonts.caption; color: fieldLabel.counterAlarm ? DSColors.destructive : DSColors.textSecondary }
                }
                component Field: TextField {
                    Layout.fillWidth: true
                    // A text put in from outside (a stored skill) shows from its start, not its end.
                    onTextChanged: if (!activeFocus) cursorPosition = 0
                    font: DSFonts.body
                    color: DSColors.textPrimary
                    placeholderTextColor: DSColors.textTertiary
                    background: Rectangle { radius: 5; color: parent.enabled ? DSColors.surfaceTertiary : DSColors.surfaceSecondary; border.width: 1; border.color: DSColors.border }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    FieldLabel { text: "Name" }
                    Field { objectName: "nameField"; placeholderText: "My Custom Skill"; enabled: form.mode !== SkillEditorModel.View; text: form.name; onTextEdited: form.name = text }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    FieldLabel { text: "Slug (URL identifier)" }
                    Field { objectName: "slugField"; placeholderText: "my-custom-skill"; enabled: form.mode === SkillEditorModel.Create; text: form.slug; onTextEdited: form.slug = text }
                    Text { objectName: "slugError"; visible: form.slugError !== "" && form.mode === SkillEditorModel.Create; text: form.slugError; font: DSFonts.caption; color: DSColors.destructive }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    FieldLabel { text: "Description" }
                    Field { objectName: "descriptionField"; placeholderText: "What this skill does..."; enabled: form.mode !== SkillEditorModel.View; text: form.description; onTextEdited: form.description = text }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    FieldLabel { text: "Category" }
                    DSComboBox {
                        objectName: "categoryPicker"
                        Layout.preferredWidth: 200
                        enabled: form.mode !== SkillEditorModel.View
                        model: Array.from(form.categories).map((c) => ({ label: c.charAt(0).toUpperCase() + c.slice(1) }))
                        textRole: "label"
                        currentIndex: form.categoryIndex
                        displayText: currentIndex < 0 ? form.category : currentText
                        onActivated: (i) => form.category = form.categories[i]
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    FieldLabel { text: "Instructions (Markdown)"; counter: form.contentLength + " / 50000"; counterAlarm: form.contentTooLong }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 266
                        radius: 6
                        color: DSColors.surfaceTertiary
                        border.width: 1
                        border.color: DSColors.border
                        ScrollView {
                            anchors.fill: parent
                            anchors.margins: 8
                            TextArea {
                                objectName: "contentEditor"
                                enabled: form.mode !== SkillEditorModel.View
                                text: form.content
                                onTextChanged: form.content = text
                                font: DSFonts.mono
                                color: DSColors.textPrimary
                                wrapMode: TextEdit.Wrap
                                background: null
                                padding: 0
                            }
                        }
                    }
                }
                DSSwitch {
                    objectName: "activeToggle"
                    visible: form.mode !== SkillEditorModel.View
                    Layout.topMargin: 4
                    text: "Active"
                    checked: form.isActive
                    onToggled: form.isActive = checked
                }
                Item { implicitHeight: 0 }
            }
        }

        DSDivider {}
        MessageLine { objectName: "requestError"; Layout.margins: 12; Layout.leftMargin: 16; Layout.rightMargin: 16; text: form.errorMessage }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            DSButton {
                objectName: "duplicateButton"
                visible: form.mode === SkillEditorModel.View
                title: "Duplicate & Edit"
                icon: "copy"
                variant: DSButton.Secondary
                isLoading: form.isBusy
                onClicked: root.submit("duplicate")
            }
            Item { Layout.fillWidth: true }
            DSButton {
                objectName: "closeButton"
                visible: form.mode === SkillEditorModel.View
                title: "Close"
                variant: DSButton.Secondary
                onClicked: root.dismissed()
            }
            DSButton {
                objectName: "saveButton"
                visible: form.mode !== SkillEditorModel.View
                title: form.mode === SkillEditorModel.Edit ? "Save Changes" : "Create Skill"
                isDisabled: !form.isValid
                isLoading: form.isBusy
                onClicked: root.submit("save")
            }
        }
    }
}
