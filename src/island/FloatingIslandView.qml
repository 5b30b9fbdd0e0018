import QtQuick
import Corvelle

// The island's root view. It fills the panel, shows one child per state of the view model,
// draws the island's shape, expands a collapsed island under the pointer and collapses it
// again 0.5 s after the pointer has left, and wires the children's actions to the view model,
// the shared state and the panel controller.
//
// The view model is read and driven through the IslandViewModel interface; the container writes
// `state` only to expand and collapse.
Item {
    id: root

    required property IslandViewModel viewModel
    // Read: contextSuggestionsEnabled, the mute and the cached lists.
    required property AppState appState
    // The panel controller's hide; run after the model's reset by close, "Just close" and mute.
    property var hideIsland: function() {}
    // Replaces the clipboard with the improved text.
    property var copyText: function(text) { IslandViewSupport.copyText(text) }
    // How long after the pointer has left the expanded pill the collapse check runs.
    property int collapseDelay: 500

    // The view model goes before the view when the island is torn down.
    readonly property var islandState: viewModel ? viewModel.state : null
    readonly property int kind: islandState ? islandState.kind : FloatingIslandState.Collapsed
    readonly property bool dark: DSColors.isDark
    readonly property bool tall: kind === FloatingIslandState.Expanded || kind === FloatingIslandState.Context
    readonly property bool pointerInside: islandHover.hovered
    // An open menu of the island counts as the pointer being over it: the menu is the island's.
    readonly property bool childMenuOpen: shownItem !== null && shownItem.menuOpen === true
    readonly property bool isHovered: pointerInside || childMenuOpen
    // Whichever child is on screen; only some of them have a menu.
    readonly property var shownItem: (activeSlot === 0 ? slotA : slotB).item

    // What the current child shows; kept while another case is on screen, so a child fading out
    // keeps its last look.
    property generationPhase shownPhase
    property bool shownDesktopAsking: false
    property string shownMessage
    property bool shownSwitchOn: false
    property bool shownCopyButton: true
    property bool shownInserted: true
    property bool shownAskToReplaceClipboard: false
    property string shownNote: ""
    property int shownKind: -1
    property var lastState
    property int activeSlot: 0

    implicitWidth: islandState ? islandState.size.width : 0
    // An error's message is shown whole: its view asks for more height where it wraps, and the
    // panel grows the window to it.
    readonly property real contentHeight: kind === FloatingIslandState.Error && shownItem
        ? shownItem.implicitHeight : 0
    implicitHeight: islandState ? Math.max(islandState.size.height, contentHeight) : 0

    // ---- actions handed to the children ----

    function improve() { viewModel.improve() }
    function closeIsland() {
        const run = hideIsland
        run()
    }
    function dismiss() {
        viewModel.reset()
        closeIsland()
    }
    function mute(durationId) {
        appState.mute.mutePopup(durationId)
        viewModel.reset()
        closeIsland()
    }
    function skip() { viewModel.skipContext() }
    function proceed() { viewModel.generate() }
    function copy() {
        const result = viewModel.lastResult
        if (result !== undefined && result !== null && result.improvedText !== undefined)
            copyText(result.improvedText)
    }

    // Where the island holds the keyboard (its questions), Escape closes it.
    Keys.onEscapePressed: root.dismiss()

    // ---- hovering ----

    function expandIfCollapsed() {
        if (viewModel.state.kind === FloatingIslandState.Collapsed)
            viewModel.state = IslandViewSupport.expandedState()
    }
    // The expanded pill puts other controls where the collapsed Improve button is: a pointer
    // that comes to rest on that button leaves the island collapsed, so a click there improves.
    // Anywhere else on the island it expands.
    function overCollapsedImprove() {
        if (kind !== FloatingIslandState.Collapsed || !shownItem || typeof shownItem.isOverImprove !== "function")
            return false
        const p = islandHover.point.position
        return shownItem.isOverImprove(root.mapToItem(shownItem, p.x, p.y))
    }
    function expandUnlessOverImprove() {
        if (pointerInside && !overCollapsedImprove())
            expandIfCollapsed()
    }
    // Each check tests the hover flag and the state at its own time; none is ever cancelled.
    function scheduleCollapseCheck() {
        IslandViewSupport.after(collapseDelay, root, function() {
            if (!root.isHovered && root.viewModel.state.kind === FloatingIslandState.Expanded)
                root.viewModel.state = IslandViewSupport.collapsedState()
        })
    }
    // Entering is handled with the pointer's position (onPointChanged below, which follows on
    // the same event: `hovered` turns before the position is updated).
    onPointerInsideChanged: {
        // The expanded pill fills the island: leaving one is leaving the other.
        if (!pointerInside && kind === FloatingIslandState.Expanded)
            scheduleCollapseCheck()
    }
    // The window controller keeps a collapsed island the pointer rests on.
    Binding {
        target: root.viewModel
        property: "pointerInside"
        value: root.isHovered
        when: root.viewModel !== null
    }
    onChildMenuOpenChanged: {
        if (!childMenuOpen && !pointerInside && kind === FloatingIslandState.Expanded)
            scheduleCollapseCheck()
    }

    // ---- one child per state ----

    function componentFor(k) {
        switch (k) {
        case FloatingIslandState.Collapsed: return collapsedComponent
        case FloatingIslandState.Expanded: return expandedComponent
        case FloatingIslandState.Processing: return processingComponent
        case FloatingIslandState.Context: return contextComponent
        case FloatingIslandState.Success: return successComponent
        case FloatingIslandState.Error: return errorComponent
        }
        return null
    }

    function sync() {
        const s = viewModel.state
        if (s.kind === FloatingIslandState.Processing) {
            shownPhase = s.phase
            shownDesktopAsking = s.desktopAsking
        }
        else if (s.kind === FloatingIslandState.Success) {
            shownCopyButton = s.showCopyButton
            shownInserted = s.inserted
            shownAskToReplaceClipboard = s.askToReplaceClipboard
            shownNote = s.note
        }
        else if (s.kind === FloatingIslandState.Error) {
            shownMessage = s.message
            shownSwitchOn = s.offersSwitchOn
        }
        if (s.kind !== shownKind) {
            const duration = shownKind < 0 ? 0 : IslandViewSupport.swapDuration(lastState, s)
            shownKind = s.kind
            const incoming = activeSlot === 0 ? slotB : slotA
            const outgoing = activeSlot === 0 ? slotA : slotB
            outgoing.leave(duration)
            incoming.enter(componentFor(s.kind), duration)
            activeSlot = 1 - activeSlot
        }
        lastState = s
    }

    Connections {
        target: root.viewModel
        function onStateChanged() { root.sync() }
    }

    Component.onCompleted: {
        // The expanded pill starts from the saved choice.
        viewModel.contextSuggestionsEnabled = appState.contextSuggestionsEnabled
        sync()
    }

    // ---- the island's shape ----

    Rectangle {
        objectName: "islandShape"
        anchors.fill: parent
        radius: root.tall || height > 64 ? 24 : Math.min(100, height / 2)
        antialiasing: true
        color: root.dark ? Qt.rgba(0.12, 0.12, 0.12, 1) : DSColors.surface
        border.width: 1
        border.color: root.dark ? Qt.rgba(1, 1, 1, 0.15) : DSColors.border
    }

    Item {
        id: stage
        anchors.fill: parent
        clip: true

        IslandSlot { id: slotA }
        IslandSlot { id: slotB }
    }

    HoverHandler {
        id: islandHover
        onPointChanged: if (islandHover.hovered && root.kind === FloatingIslandState.Collapsed) root.expandUnlessOverImprove()
    }

    component IslandSlot: Loader {
        id: slot
        anchors.fill: parent
        property bool leaving: false
        enabled: !leaving
        z: leaving ? 0 : 1

        function enter(component, duration) {
            leaveAnimation.stop()
            leaving = false
            sourceComponent = component
            if (duration > 0) {
                opacity = 0
                scale = 0.95
                enterAnimation.duration = duration
                enterAnimation.restart()
            } else {
                enterAnimation.stop()
                opacity = 1
                scale = 1
            }
        }
        function leave(duration) {
            enterAnimation.stop()
            leaving = true
            if (duration > 0 && item) {
                leaveAnimation.duration = duration
                leaveAnimation.restart()
            } else {
                sourceComponent = null
            }
        }

        ParallelAnimation {
            id: enterAnimation
            property int duration: 150
            NumberAnimation { target: slot; property: "opacity"; to: 1; duration: enterAnimation.duration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: slot; property: "scale"; to: 1; duration: enterAnimation.duration; easing.type: Easing.InOutQuad }
        }
        ParallelAnimation {
            id: leaveAnimation
            property int duration: 150
            NumberAnimation { target: slot; property: "opacity"; to: 0; duration: leaveAnimation.duration; easing.type: Easing.InOutQuad }
            NumberAnimation { target: slot; property: "scale"; to: 0.95; duration: leaveAnimation.duration; easing.type: Easing.InOutQuad }
            onFinished: if (slot.leaving) slot.sourceComponent = null
        }
    }

    // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the
    // file for an unqualified name; 6.4's Loader and section delegates cannot make the
    // bound components that would settle it.
    // qmllint disable unqualified
    Component {
        id: collapsedComponent
        CollapsedPillView {
            objectName: "collapsedPill"
            muteDurations: root.appState.mute.muteDurations
            shortcutHint: root.viewModel ? root.viewModel.shortcutHint : ""
            onGenerate: root.improve()
            onDismiss: root.dismiss()
            onMute: durationId => root.mute(durationId)
        }
    }

    Component {
        id: expandedComponent
        ExpandedContentView {
            objectName: "expandedPill"
            appState: root.appState
            selectedSkill: root.viewModel.selectedSkill
            selectedModel: root.viewModel.selectedModel
            contextSuggestionsEnabled: root.viewModel.contextSuggestionsEnabled
            onSkillChosen: slug => root.viewModel.selectedSkill = slug
            onModelChosen: id => root.viewModel.selectedModel = id
            onContextSuggestionsChosen: enabled => root.viewModel.contextSuggestionsEnabled = enabled
            onGenerate: root.improve()
            onDismiss: root.dismiss()
            onMute: durationId => root.mute(durationId)
        }
    }

    Component {
        id: processingComponent
        GenerationProgressView {
            objectName: "progressView"
            phase: root.shownPhase
            elapsedSeconds: root.viewModel ? root.viewModel.elapsedSeconds : 0
            onCancel: root.viewModel.cancel()
            desktopAsking: root.shownDesktopAsking
            onCopy: root.copy()
        }
    }

    Component {
        id: contextComponent
        InlineContextCategoriesView {
            objectName: "contextQuestions"
            categories: root.viewModel.contextCategories
            onSkip: root.skip()
            onContinueRequested: root.proceed()
        }
    }

    Component {
        id: successComponent
        SuccessStateView {
            objectName: "successView"
            showCopyButton: root.shownCopyButton
            inserted: root.shownInserted
            askToReplaceClipboard: root.shownAskToReplaceClipboard
            note: root.shownNote
            onCopy: root.copy()
            onDismiss: root.dismiss()
            onReplaceClipboard: root.viewModel.replaceClipboardAndPaste()
        }
    }

    Component {
        id: errorComponent
        ErrorStateView {
            objectName: "errorView"
            title: root.shownSwitchOn ? qsTr("Can't Read This App") : qsTr("Error")
            message: root.shownMessage
            canRetry: !root.shownSwitchOn
            actionTitle: root.shownSwitchOn ? qsTr("Switch On") : ""
            onDismiss: root.dismiss()
            onRetry: root.improve()
            onAction: root.viewModel.switchOnAccessibility()
        }
    }
    // qmllint enable unqualified
}
