import QtQuick
import QtQuick.Window
import Corvelle

// The skill editor as its own modal window (the popover's skill picker opens it). Forwards the
// editor's requests; close() it on dismissed().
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

    SkillEditorView {
        id: editorView
        anchors.fill: parent
        onSaveRequested: (r) => root.saveRequested(r)
        onUpdateRequested: (r) => root.updateRequested(r)
        onDuplicateRequested: (r) => root.duplicateRequested(r)
        onDismissed: { root.dismissed(); root.close() }
    }
}
