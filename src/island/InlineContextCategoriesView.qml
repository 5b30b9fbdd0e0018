import QtQuick
import QtQuick.Layouts
import Corvelle

// The island's context questions over the same model as the popover's: one chip per question,
// the open question's editor beneath, "n/m filled", Skip and Generate. The island's look only;
// the answers and the open editor live in the model.
//
// By keyboard alone: the first chip has the keyboard when the view comes; Tab goes through the
// chips, the open editor, Skip and Generate, each with its focus ring; Return or Space presses.
// A question opened puts the keyboard in its editor, and closing it gives it back to its chip.
FocusScope {
    id: root

    required property ContextCategoryModel categories
    signal skip()
    signal continueRequested()

    readonly property bool dark: DSColors.isDark
    readonly property color textPrimary: dark ? "white" : DSColors.textPrimary
    readonly property color textSecondary: dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
    readonly property color textTertiary: dark ? Qt.rgba(1, 1, 1, 0.4) : DSColors.textTertiary
    readonly property color chipBackground: dark ? Qt.rgba(1, 1, 1, 0.1) : DSColors.surfaceTertiary
    readonly property color chipBackgroundHover: dark ? Qt.rgba(1, 1, 1, 0.15) : DSColors.surfaceSecondary
    readonly property color inputBackground: dark ? Qt.rgba(1, 1, 1, 0.05) : DSColors.surfaceSecondary

    // The open answer editor, or null.
    property Item editor: null

    implicitWidth: 440
    implicitHeight: 220

    function focusChip(row) {
        const chip = chipRepeater.itemAt(row)
        if (chip)
            chip.forceActiveFocus()
        else
            generateButton.forceActiveFocus()
    }
    Component.onCompleted: focusChip(0)

    // A control the keyboard reaches below or above the fold scrolls into view.
    function reveal(item) {
        let inside = item
        while (inside && inside !== content)
            inside = inside.parent
        if (!inside)
            return
        const room = scroller.ringRoom
        const top = item.mapToItem(content, 0, 0).y - room
        const bottom = top + item.height + 2 * room
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(Math.max(0, scroller.contentHeight - scroller.height), bottom - scroller.height)
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.reveal(root.Window.activeFocusItem) }
    }

    // The questions scroll when an open editor makes them taller than the island; the footer
    // stays in reach. A few pixels wider than the questions on each side, so a focus ring at
    // their edge is not cut off.
    Flickable {
        id: scroller
        objectName: "questionsArea"
        x: 16 - scroller.ringRoom
        y: 16
        width: root.width - 32 + 2 * scroller.ringRoom
        height: root.height - 32 - footer.height - 12
        contentHeight: content.implicitHeight + scroller.ringRoom
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // An open editor is brought into view, scrolling the header away at most, so the chips
        // stay in reach; without an editor everything fits.
        onContentHeightChanged: contentY = root.editor ? Math.min(Math.max(0, contentHeight - height), chips.y) : 0

        readonly property int ringRoom: 4

        ColumnLayout {
            id: content
            x: scroller.ringRoom
            width: scroller.width - 2 * scroller.ringRoom
            spacing: 12

            ColumnLayout {
                spacing: 2
                Text {
                    objectName: "title"
                    text: qsTr("Add context")
                    font: DSFonts.system(13, Font.DemiBold)
                    color: root.textPrimary
                    textFormat: Text.PlainText
                }
                Text {
                    text: qsTr("Click on topics for better results")
                    font: DSFonts.system(11)
                    color: root.textSecondary
                    textFormat: Text.PlainText
                }
            }

            FlowLayout {
                id: chips
                objectName: "chips"
                Layout.fillWidth: true
                implicitHeight: childrenRect.height
                spacing: 8
                // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the
                // file for an unqualified name; 6.4's Loader and section delegates cannot make the
                // bound components that would settle it.
                // qmllint disable unqualified
                Repeater {
                    id: chipRepeater
                    model: root.categories
                    ThemedCategoryChipView {
                        required property string categoryId
                        required property string name
                        required property bool answered
                        required property bool selected
                        objectName: "chip_" + categoryId
                        title: name
                        isFilled: answered
                        isSelected: selected
                        chipBackground: root.chipBackground
                        chipBackgroundHover: root.chipBackgroundHover
                        textPrimary: root.textPrimary
                        onTapped: root.categories.toggle(categoryId)
                    }
                }
                // qmllint enable unqualified
            }

            // Made afresh for each question opened, so nothing typed in one question's custom
            // field carries over to the next. In a column of its own: a layout that loses the
            // editor while it is being resized (the island closing with a question open) would
            // still lay out the deleted editor.
            Column {
                Layout.fillWidth: true
                Repeater {
                    id: editorSlot
                    objectName: "editorSlot"
                    model: root.categories.selectedRow >= 0 ? [root.categories.selectedRow] : []
                    delegate: editorComponent
                    onItemAdded: (index, item) => {
                        root.editor = item
                        if (root.activeFocus)
                            item.focusFirst()
                    }
                    onItemRemoved: (index, item) => {
                        if (root.editor === item)
                            root.editor = null
                        // Back to its chip, unless the next question's editor took it.
                        if (item.activeFocus) {
                            const row = item.row
                            Qt.callLater(() => {
                                if (!root.editor || !root.editor.activeFocus)
                                    root.focusChip(row)
                            })
                        }
                    }
                }
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: editorComponent
        ThemedCategoryInputView {
            required property int modelData
            objectName: "editor"
            width: parent ? parent.width : 0
            categories: root.categories
            row: modelData
            textPrimary: root.textPrimary
            textSecondary: root.textSecondary
            textTertiary: root.textTertiary
            chipBackground: root.chipBackground
            chipBackgroundHover: root.chipBackgroundHover
            inputBackground: root.inputBackground
            opacity: 0
            scale: 0.95
            Component.onCompleted: { opacity = 1; scale = 1 }
            Behavior on opacity { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
            Behavior on scale { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
        }
    }
    // qmllint enable unqualified

    RowLayout {
        id: footer
        x: 16
        width: root.width - 32
        y: root.height - 16 - height
        spacing: 12

        Text {
            objectName: "skipButton"
            text: qsTr("Skip")
            font: DSFonts.system(12)
            color: root.textTertiary
            textFormat: Text.PlainText
            Accessible.role: Accessible.Button
            Accessible.name: "Skip"
            Accessible.onPressAction: root.skip()
            activeFocusOnTab: true
            Keys.onReturnPressed: root.skip()
            Keys.onEnterPressed: root.skip()
            Keys.onSpacePressed: root.skip()
            TapHandler { onTapped: root.skip() }
            FocusRing { controlRadius: 2 }
        }
        Item { Layout.fillWidth: true }
        Text {
            objectName: "counter"
            visible: text !== ""
            text: root.categories.filledText
            font: DSFonts.system(11)
            color: root.textTertiary
            textFormat: Text.PlainText
        }
        Item {
            id: generateButton
            objectName: "generateButton"
            implicitWidth: generateLabel.implicitWidth + 32
            implicitHeight: generateLabel.implicitHeight + 24
            Accessible.role: Accessible.Button
            Accessible.name: "Generate"
            Accessible.onPressAction: root.continueRequested()
            activeFocusOnTab: true
            Keys.onReturnPressed: root.continueRequested()
            Keys.onEnterPressed: root.continueRequested()
            Keys.onSpacePressed: root.continueRequested()
            FocusRing { controlRadius: height / 2 }
            Rectangle {
                anchors.fill: parent
                radius: height / 2
                antialiasing: true
                color: DSColors.accent
            }
            Text {
                id: generateLabel
                anchors.centerIn: parent
                text: qsTr("Generate")
                font: DSFonts.system(13, Font.Medium)
                color: "white"
                textFormat: Text.PlainText
            }
            TapHandler { onTapped: root.continueRequested() }
        }
    }
}
