import QtQuick
import QtQuick.Layouts
import Corvelle

// The expanded island: close/mute, wand, skill and target-model menus, and the Improve split
// button whose chevron switches the context suggestions. Choices are reported at once.
Item {
    id: root

    required property AppState appState
    property string selectedSkill: "auto"
    property string selectedModel: "general"
    property bool contextSuggestionsEnabled: false

    signal generate()
    signal dismiss()
    signal mute(string durationId)
    signal skillChosen(string slug)
    signal modelChosen(string id)
    signal contextSuggestionsChosen(bool enabled)

    readonly property bool dark: DSColors.isDark
    readonly property color selectorText: dark ? Qt.rgba(1, 1, 1, 0.9) : DSColors.textPrimary
    readonly property color selectorChevron: dark ? Qt.rgba(1, 1, 1, 0.5) : DSColors.textTertiary
    readonly property color selectorChip: dark ? Qt.rgba(1, 1, 1, 0.1) : DSColors.surfaceTertiary
    readonly property color idleCloseGlyph: dark ? Qt.rgba(1, 1, 1, 0.5) : DSColors.textSecondary

    readonly property var cachedSkills: appState.cachedSkills || []
    readonly property var cachedGroups: appState.cachedTargetModelGroups || []
    readonly property var cachedModels: appState.cachedTargetModels || []

    readonly property bool isGenerateHovered: generateHover.hovered
    readonly property bool isChevronHovered: chevronHover.hovered
    readonly property bool menuOpen: closeMenu.menuOpen || skillMenu.opened || modelMenu.opened || contextMenu.opened
    readonly property alias skillMenu: skillMenu
    readonly property alias modelMenu: modelMenu
    readonly property alias contextMenu: contextMenu
    readonly property alias muteMenu: closeMenu

    implicitWidth: 480
    implicitHeight: 56

    function skillEntries() {
        const list = [{ kind: "item", title: "Auto-detect", value: "auto", checked: selectedSkill === "auto" },
                      { kind: "separator" }]
        const section = (header, system) => {
            const skills = cachedSkills.filter(s => !!s.isSystem === system)
            if (skills.length === 0)
                return
            list.push({ kind: "header", title: header })
            for (const s of skills)
                list.push({ kind: "item", title: s.name, value: s.slug, checked: s.slug === selectedSkill })
        }
        section("My Skills", false)
        section("System Skills", true)
        return list
    }

    function modelEntries() {
        const item = m => ({ kind: "item", title: m.name, value: m.id, checked: m.id === selectedModel })
        const list = [{ kind: "item", title: "General", value: "general", checked: selectedModel === "general" },
                      { kind: "separator" }]
        if (cachedGroups.length > 0) {
            for (const g of cachedGroups)
                list.push({ kind: "submenu", title: g.name, entries: (g.models || []).map(item) })
        } else {
            for (const m of cachedModels)
                if (m.id !== "general")
                    list.push(item(m))
        }
        return list
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        CloseMuteMenu {
            id: closeMenu
            objectName: "closeMuteMenu"
            idleColor: root.idleCloseGlyph
            muteDurations: root.appState.muteDurations || []
            onDismiss: root.dismiss()
            onMute: durationId => root.mute(durationId)
        }

        IslandWandIcon {}

        SelectorMenuLabel {
            id: skillLabel
            objectName: "skillLabel"
            text: IslandViewSupport.skillMenuLabelText(root.selectedSkill, root.cachedSkills)
            textColor: root.selectorText
            chevronColor: root.selectorChevron
            chipColor: root.selectorChip
            onClicked: skillMenu.popup(skillLabel)
        }

        SelectorMenuLabel {
            id: modelLabel
            objectName: "modelLabel"
            text: IslandViewSupport.modelMenuLabelText(root.selectedModel, root.cachedGroups, root.cachedModels)
            textColor: root.selectorText
            chevronColor: root.selectorChevron
            chipColor: root.selectorChip
            onClicked: modelMenu.popup(modelLabel)
        }

        // The split button: Improve | chevron, darkening as one while either half is hovered.
        Item {
            objectName: "splitButton"
            Layout.fillWidth: true
            implicitHeight: 36

            Rectangle {
                objectName: "splitFill"
                anchors.fill: parent
                radius: height / 2
                antialiasing: true
                color: root.isGenerateHovered || root.isChevronHovered
                       ? Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.85) : DSColors.accent
                Behavior on color { ColorAnimation { duration: 100; easing.type: Easing.OutQuad } }
            }

            RowLayout {
                anchors.fill: parent
                spacing: 0

                Item {
                    objectName: "improveHalf"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Accessible.role: Accessible.Button
                    Accessible.name: "Improve"
                    Accessible.onPressAction: root.generate()
                    Text {
                        anchors.centerIn: parent
                        text: qsTr("Improve")
                        font: DSFonts.system(13, Font.Medium)
                        color: "white"
                        textFormat: Text.PlainText
                    }
                    HoverHandler { id: generateHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: root.generate() }
                }

                Rectangle {
                    implicitWidth: 1
                    implicitHeight: 18
                    color: Qt.rgba(1, 1, 1, 0.25)
                }

                Item {
                    id: chevronHalf
                    objectName: "chevronHalf"
                    implicitWidth: 40
                    Layout.fillHeight: true
                    Accessible.role: Accessible.ButtonMenu
                    Accessible.name: "Options"
                    Accessible.onPressAction: contextMenu.popup(chevronHalf)
                    DSIcon {
                        anchors.centerIn: parent
                        name: "chevron-down"
                        size: 10
                        strokeWidth: 3
                        color: Qt.rgba(1, 1, 1, 0.9)
                    }
                    HoverHandler { id: chevronHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: contextMenu.popup(chevronHalf) }
                }
            }
        }
    }

    DSMenu {
        id: skillMenu
        entries: root.skillEntries()
        onTriggered: value => root.skillChosen(value)
    }
    DSMenu {
        id: modelMenu
        entries: root.modelEntries()
        onTriggered: value => root.modelChosen(value)
    }
    DSMenu {
        id: contextMenu
        entries: [{ kind: "item", title: "Context suggestions", value: "context",
                    checked: root.contextSuggestionsEnabled }]
        onTriggered: root.contextSuggestionsChosen(!root.contextSuggestionsEnabled)
    }
}
