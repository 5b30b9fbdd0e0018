import QtQuick
import Corvelle

// The skill editor sheet the popover presents. `mode`: 0 create, 1 edit, 2 view.
// `existingSkill`: the skill as a map of its fields (id, name, slug, description, category,
// isActive, content, ...) for edit and view. The requests are maps of the create or update
// request's fields (camelCase); the sheet emits one of them from its buttons, then dismissed().
Item {
    id: root
    property int mode: 0
    property var existingSkill: null

    signal saveRequested(var request)
    signal updateRequested(var request)
    signal duplicateRequested(var request)
    signal dismissed()

    implicitWidth: 460
    implicitHeight: 480
}
