pragma ComponentBehavior: Bound
import QtQuick
import Corvelle

// What a DSMenu draws in its popup window: the menu's panel and, beside the row it belongs to,
// one open submenu. Rows highlight under the pointer and with the arrow keys.
Item {
    id: root

    required property DSMenu menu
    required property var entries

    // The open submenu: the row it belongs to (-1: none) and its entries.
    property int openSubmenu: -1
    readonly property var subEntries: openSubmenu >= 0 ? (entries[openSubmenu].entries || []) : []
    // Keyboard and pointer highlight: which list (0 main, 1 submenu) and which row.
    property int currentList: 0
    property int currentRow: -1
    property int subCurrentRow: -1

    // Room on the screen right and left of the main panel's left edge (set by the menu): a
    // submenu that does not fit on the right opens on the left, and the main panel stays put.
    property real roomRight: Infinity
    property real roomLeft: 0
    readonly property bool submenuOnLeft: sub.visible && mainPanel.width + 2 + sub.width > roomRight
                                          && roomLeft >= sub.width + 2
    readonly property real mainOffset: mainPanel.x

    implicitWidth: mainPanel.width + (sub.visible ? sub.width + 2 : 0)
    implicitHeight: Math.max(mainPanel.height, sub.visible ? sub.y + sub.height : 0)

    function selectable(entry) {
        return entry.kind === undefined || entry.kind === "item" || entry.kind === "submenu"
    }

    // The drawn panels, for the window's shape: [{x, y, width, height}].
    function panelRects() {
        const main = { x: mainPanel.x, y: mainPanel.y, width: mainPanel.width, height: mainPanel.height }
        if (!sub.visible)
            return [main]
        return [main, { x: sub.x, y: sub.y, width: sub.width, height: sub.height }]
    }
    readonly property var shape: [mainPanel.x, mainPanel.width, mainPanel.height, sub.visible, sub.x, sub.y, sub.width, sub.height]
    onShapeChanged: menu.fitToPanel()

    function hitsPanel(x, y) {
        const inside = (item) => item.visible && x >= item.x && x < item.x + item.width
                                 && y >= item.y && y < item.y + item.height
        return inside(mainPanel) || inside(sub)
    }

    function activate(list, row) {
        const entry = list[row]
        if (!entry || !selectable(entry))
            return
        if (entry.kind === "submenu") {
            openSubmenu = row
            currentList = 1
            subCurrentRow = nextRow(subEntries, -1, 1)
            return
        }
        menu.choose(entry.value)
    }

    function nextRow(list, from, step) {
        for (let i = 1; i <= list.length; ++i) {
            const row = (from + step * i + list.length * 2) % list.length
            if (selectable(list[row]))
                return row
        }
        return -1
    }

    function handleKey(key) {
        const inSub = currentList === 1 && openSubmenu >= 0
        const list = inSub ? subEntries : entries
        const row = inSub ? subCurrentRow : currentRow
        switch (key) {
        case Qt.Key_Down:
        case Qt.Key_Up: {
            const next = nextRow(list, row < 0 && key === Qt.Key_Up ? 0 : row, key === Qt.Key_Down ? 1 : -1)
            if (inSub)
                subCurrentRow = next
            else
                currentRow = next
            return true
        }
        case Qt.Key_Right:
            if (!inSub && row >= 0 && entries[row].kind === "submenu")
                activate(entries, row)
            return true
        case Qt.Key_Left:
            if (inSub) {
                currentList = 0
                openSubmenu = -1
            }
            return true
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            if (row >= 0)
                activate(list, row)
            return true
        case Qt.Key_Escape:
            if (inSub) {
                currentList = 0
                openSubmenu = -1
            } else {
                menu.close()
            }
            return true
        }
        return false
    }

    // One panel: rounded, kit surface and border, rows of the given entries.
    component Panel: Rectangle {
        id: panel

        property var list: []
        property int listIndex: 0
        property int highlighted: -1
        readonly property bool checkColumn: list.some(e => e.checked !== undefined || e.icon !== undefined)
        readonly property real naturalWidth: {
            let w = 180
            for (let i = 0; i < rows.count; ++i) {
                const r = rows.itemAt(i)
                if (r)
                    w = Math.max(w, r.naturalWidth)
            }
            return Math.min(w, 320)
        }

        signal rowHovered(int row)
        signal rowActivated(int row)

        width: Math.ceil(naturalWidth) // whole pixels: the window is placed by the main panel's offset
        height: column.implicitHeight + 10
        radius: 8
        antialiasing: true
        color: DSColors.surface
        border.width: 1
        border.color: DSColors.isDark ? DSColors.borderSubtle : DSColors.border

        Column {
            id: column
            x: 5
            y: 5
            width: panel.width - 10

            Repeater {
                id: rows
                model: panel.list

                delegate: Item {
                    id: row

                    required property var modelData
                    required property int index
                    readonly property string kind: modelData.kind || "item"
                    readonly property string title: modelData.title || ""
                    readonly property bool checked: !!modelData.checked
                    readonly property bool isHighlighted: panel.highlighted === index
                                                          && (kind === "item" || kind === "submenu")
                    readonly property real naturalWidth: label.implicitWidth + 10 + 24
                                                         + (panel.checkColumn ? 22 : 0)
                                                         + (kind === "submenu" ? 22 : 0)

                    objectName: kind === "separator" ? "menuSeparator"
                              : kind === "header" ? "menuHeader" : "menuRow"
                    width: column.width
                    height: kind === "separator" ? 9 : kind === "header" ? 24 : 28

                    Accessible.role: kind === "separator" ? Accessible.Separator : Accessible.MenuItem
                    Accessible.name: title
                    Accessible.checkable: kind === "item" && modelData.checked !== undefined
                    Accessible.checked: checked
                    Accessible.onPressAction: panel.rowActivated(index)

                    Rectangle {
                        visible: row.kind === "separator"
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8
                        width: parent.width - 16
                        height: 1
                        color: DSColors.border
                    }

                    Rectangle {
                        objectName: "highlight"
                        anchors.fill: parent
                        radius: 5
                        antialiasing: true
                        visible: row.isHighlighted
                        color: DSColors.surfaceTertiary
                    }

                    DSIcon {
                        objectName: "check"
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.kind === "item" && (row.checked || !!row.modelData.icon)
                        name: row.checked ? "check" : (row.modelData.icon || "")
                        size: 13
                        strokeWidth: row.checked ? 2.5 : 2
                        color: row.checked ? DSColors.accent : DSColors.textSecondary
                    }

                    Text {
                        id: label
                        objectName: "title"
                        visible: row.kind !== "separator"
                        x: (panel.checkColumn && row.kind !== "header" ? 30 : 10)
                        width: row.width - x - (row.kind === "submenu" ? 28 : 10)
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.title
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                        font: row.kind === "header" ? DSFonts.system(11, Font.Medium) : DSFonts.body
                        color: row.kind === "header" ? DSColors.textTertiary : DSColors.textPrimary
                    }

                    DSIcon {
                        visible: row.kind === "submenu"
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron-right"
                        size: 11
                        color: DSColors.textSecondary
                    }

                    HoverHandler {
                        enabled: row.kind === "item" || row.kind === "submenu"
                        onHoveredChanged: if (hovered) panel.rowHovered(row.index)
                    }
                    TapHandler {
                        enabled: row.kind === "item" || row.kind === "submenu"
                        onTapped: panel.rowActivated(row.index)
                    }
                }
            }
        }
    }

    Panel {
        id: mainPanel
        objectName: "menuPanel"
        x: root.submenuOnLeft ? sub.width + 2 : 0
        list: root.entries
        highlighted: root.currentRow
        onRowHovered: row => {
            root.currentList = 0
            root.currentRow = row
            if (root.entries[row].kind === "submenu") {
                root.openSubmenu = row
                root.subCurrentRow = -1
            } else {
                root.openSubmenu = -1
            }
        }
        onRowActivated: row => {
            root.currentRow = row
            root.activate(root.entries, row)
        }
    }

    Panel {
        id: sub
        objectName: "submenuPanel"
        visible: root.openSubmenu >= 0
        x: root.submenuOnLeft ? 0 : mainPanel.width + 2
        y: {
            // Beside its row: the row's top, less the panel's inset.
            let top = 0
            for (let i = 0; i < root.openSubmenu; ++i) {
                const kind = root.entries[i].kind || "item"
                top += kind === "separator" ? 9 : kind === "header" ? 24 : 28
            }
            return top
        }
        list: root.subEntries
        highlighted: root.subCurrentRow
        onRowHovered: row => {
            root.currentList = 1
            root.subCurrentRow = row
        }
        onRowActivated: row => root.activate(root.subEntries, row)
    }
}
