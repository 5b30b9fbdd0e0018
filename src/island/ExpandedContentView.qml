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

    readonly property bool isGenerateHovered: generateHover.hovered
    readonly property bool isChevronHovered: chevronHover.hovered
    readonly property bool menuOpen: closeMenu.menuOpen || skillMenu.opened || modelMenu.opened || contextMenu.opened
    readonly property alias skillMenu: skillMenu
    readonly property alias modelMenu: modelMenu
    readonly property alias contextMenu: contextMenu
    readonly property alias muteMenu: closeMenu

    implicitWidth: 480
    implicitHeight: 56

    // The menus' entries, built by the same code as the popover's.
    SkillMenu {
        id: skillChoices
        skills: root.appState.skills
        selected: root.selectedSkill
        onSkillChosen: slug => root.skillChosen(slug)
    }
    ModelMenu {
        id: modelChoices
        groups: root.appState.targetModelGroups
        models: root.appState.targetModels
        selected: root.selectedModel
        onModelChosen: id => root.modelChosen(id)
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
            muteDurations: root.appState.mute.muteDurations
            onDismiss: root.dismiss()
            onMute: durationId => root.mute(durationId)
        }

        IslandWandIcon {}

        SelectorMenuLabel {
            id: skillLabel
            objectName: "skillLabel"
            text: IslandViewSupport.skillMenuLabelText(root.selectedSkill, skillChoices.selectedName)
            textColor: root.selectorText
            chevronColor: root.selectorChevron
            chipColor: root.selectorChip
            onClicked: skillMenu.popup(skillLabel)
        }

        SelectorMenuLabel {
            id: modelLabel
            objectName: "modelLabel"
            text: IslandViewSupport.modelMenuLabelText(modelChoices.selectedName)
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
        entries: skillChoices.entries
        onTriggered: value => skillChoices.trigger(value)
    }
    DSMenu {
        id: modelMenu
        entries: modelChoices.entries
        onTriggered: value => modelChoices.trigger(value)
    }
    DSMenu {
        id: contextMenu
        entries: [{ kind: "item", title: "Context suggestions", value: "context",
                    checked: root.contextSuggestionsEnabled }]
        onTriggered: root.contextSuggestionsChosen(!root.contextSuggestionsEnabled)
    }
}
