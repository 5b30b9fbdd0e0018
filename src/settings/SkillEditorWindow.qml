import QtQuick
import QtQuick.Window
import Corvelle

// The skill editor as its own modal window (the popover's skill picker opens it). Forwards the
// editor's requests; Cancel, Close, a finished request and the title bar's close all end in
// dismissed(), after which the presenter hides and destroys the window.
Window {
    id: root
    property alias mode: editorView.mode
    property alias existingSkill: editorView.existingSkill
    readonly property alias editor: editorView

    signal saveRequested(var request)
    signal updateRequested(var request)
    signal duplicateRequested(var request)
    signal dismissed()

    title: editorView.editor.title
    width: 520
    height: 580
    minimumWidth: 520
    minimumHeight: 480
    color: DSColors.surface
    modality: Qt.ApplicationModal

    onClosing: root.dismissed()

    SkillEditorView {
        id: editorView
        anchors.fill: parent
        onSaveRequested: (r) => root.saveRequested(r)
        onUpdateRequested: (r) => root.updateRequested(r)
        onDuplicateRequested: (r) => root.duplicateRequested(r)
        onDismissed: root.dismissed()
    }
}
