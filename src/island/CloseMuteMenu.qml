import QtQuick
import Corvelle

// The island's close button: a small xmark whose menu offers the mute presets and "Just close".
// Clicking the glyph opens the menu; there is no separate close click.
Item {
    id: root

    property color idleColor: DSColors.textSecondary
    // [{id, title}] in menu order (AppState.mute.muteDurations).
    property var muteDurations: []

    signal dismiss()
    signal mute(string durationId)

    readonly property bool hovered: hover.hovered
    readonly property alias menuOpen: menu.opened
    readonly property alias menu: menu

    implicitWidth: 20
    implicitHeight: 20

    Accessible.role: Accessible.ButtonMenu
    Accessible.name: "Close"
    Accessible.onPressAction: menu.popup(root)

    Rectangle {
        objectName: "closeCircle"
        anchors.fill: parent
        radius: width / 2
        antialiasing: true
        color: root.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.5) : "transparent"
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }

    DSIcon {
        objectName: "closeGlyph"
        anchors.centerIn: parent
        name: "x"
        size: 10
        strokeWidth: 3
        color: root.hovered ? "white" : root.idleColor
        Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
    }

    HoverHandler { id: hover }

    TapHandler {
        onTapped: menu.popup(root)
    }

    DSMenu {
        id: menu
        entries: {
            const list = [{ kind: "header", title: "Mute popup" }, { kind: "separator" }]
            for (const d of root.muteDurations)
                list.push({ kind: "item", title: d.title, value: d.id })
            list.push({ kind: "separator" })
            list.push({ kind: "item", title: "Just close", value: "" })
            return list
        }
        onTriggered: value => {
            if (value === "")
                root.dismiss()
            else
                root.mute(value)
        }
    }
}
