import QtQuick
import QtQuick.Layouts
import Corvelle

// The island's context questions over the same model as the popover's: one chip per question,
// the open question's editor beneath, "n/m filled", Skip and Generate. The island's look only;
// the answers and the open editor live in the model.
Item {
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

    // The questions scroll when an open editor makes them taller than the island; the footer
    // stays in reach.
    Flickable {
        id: scroller
        objectName: "questionsArea"
        x: 16
        y: 16
        width: root.width - 32
        height: root.height - 32 - footer.height - 12
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // An open editor is brought into view, scrolling the header away at most, so the chips
        // stay in reach; without an editor everything fits.
        onContentHeightChanged: contentY = root.editor ? Math.min(Math.max(0, contentHeight - height), chips.y) : 0

        ColumnLayout {
            id: content
            width: scroller.width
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
            // field carries over to the next.
            Repeater {
                id: editorSlot
                objectName: "editorSlot"
                model: root.categories.selectedRow >= 0 ? [root.categories.selectedRow] : []
                delegate: editorComponent
                onItemAdded: (index, item) => root.editor = item
                onItemRemoved: (index, item) => { if (root.editor === item) root.editor = null }
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: editorComponent
        ThemedCategoryInputView {
            required property int modelData
            objectName: "editor"
            Layout.fillWidth: true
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
            TapHandler { onTapped: root.skip() }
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
            objectName: "generateButton"
            implicitWidth: generateLabel.implicitWidth + 32
            implicitHeight: generateLabel.implicitHeight + 24
            Accessible.role: Accessible.Button
            Accessible.name: "Generate"
            Accessible.onPressAction: root.continueRequested()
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
