import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Corvelle

// The popover's History tab: the user's past generations, searched on the server, filtered to
// the saved ones and grouped by day. Self-contained: it keeps its state in its own view model
// and reads nothing of the application's shared state.
Item {
    id: root

    readonly property HistoryViewModel viewModel: vm

    implicitWidth: 500
    implicitHeight: 470

    HistoryViewModel { id: vm }

    Rectangle {
        anchors.fill: parent
        color: DSColors.surface
    }

    // Each showing loads afresh.
    Component.onCompleted: if (visible) vm.load()
    onVisibleChanged: if (visible) vm.load()
    Connections {
        target: AppNotifications
        function onPopoverWillShow() { if (root.visible) vm.load() }
    }

    function confirm(title, message, confirmTitle, action) {
        alert.title = title
        alert.message = message
        alert.confirmTitle = confirmTitle
        alert.action = action
        alert.open = true
    }
    function confirmDelete(action) {
        confirm("Delete Item", "Are you sure you want to delete this history item?", "Delete", action)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: search, filter, and the menu while anything is loaded.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 12

            HistorySearchField {
                id: search
                objectName: "searchField"
                Layout.fillWidth: true
                text: vm.searchText
                onEdited: text => vm.searchText = text
                onCleared: vm.clearSearch()
            }

            HistoryFilterControl {
                objectName: "filterControl"
                titles: ["All", "Saved"]
                current: vm.filterTab === HistoryViewModel.Saved ? 1 : 0
                onActivated: index => vm.filterTab = index === 1 ? HistoryViewModel.Saved : HistoryViewModel.All
            }

            HistoryIconButton {
                id: menuButton
                objectName: "menuButton"
                visible: vm.hasItems
                Layout.preferredWidth: 28
                icon: "circle-ellipsis"
                iconSize: 16
                accessibleName: "More"
                onClicked: {
                    const corner = mapToItem(root, width, height)
                    menu.x = Math.max(8, corner.x - menu.width)
                    menu.y = corner.y + 4
                    menu.visible = !menu.visible
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                objectName: "loadingState"
                anchors.centerIn: parent
                visible: vm.content === HistoryViewModel.Loading
                spacing: 16
                PixelLoaderView {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: PixelLoaderView.Large
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Loading history..."
                    font: DSFonts.body
                    color: DSColors.textSecondary
                    textFormat: Text.PlainText
                }
            }

            DSEmptyState {
                objectName: "failedState"
                anchors.fill: parent
                visible: vm.content === HistoryViewModel.Failed
                icon: "triangle-alert"
                title: "Failed to load history"
                description: vm.errorMessage
                actionTitle: "Try Again"
                action: function() { vm.load() }
            }

            DSEmptyState {
                objectName: "emptyState"
                anchors.fill: parent
                visible: vm.content === HistoryViewModel.Empty
                icon: "clock"
                title: "No history yet"
                description: "Your prompt generations will appear here"
            }

            DSEmptyState {
                objectName: "noSavedState"
                anchors.fill: parent
                visible: vm.content === HistoryViewModel.NoSaved
                icon: "heart"
                title: "No saved prompts"
                description: "Save prompts from your history to see them here"
            }

            ListView {
                id: list
                objectName: "historyList"
                anchors.fill: parent
                visible: vm.content === HistoryViewModel.List
                clip: true
                model: vm.model
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                ScrollBar.vertical: HistoryScrollBar {}

                section.property: "section"
                section.criteria: ViewSection.FullString
                section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
                section.delegate: Rectangle {
                    required property string section
                    objectName: "sectionHeader"
                    width: ListView.view.width
                    height: sectionTitle.implicitHeight + 16
                    z: 2
                    color: Qt.rgba(DSColors.surface.r, DSColors.surface.g, DSColors.surface.b, 0.95)

                    Text {
                        id: sectionTitle
                        objectName: "sectionTitle"
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.section
                        font: DSFonts.calloutMedium
                        color: DSColors.textTertiary
                        textFormat: Text.PlainText
                    }
                }

                // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the
                // file for an unqualified name; 6.4's Loader and section delegates cannot make the
                // bound components that would settle it.
                // qmllint disable unqualified
                delegate: Item {
                    id: cell
                    required property string historyId
                    required property string inputPreview
                    required property string outputPreview
                    required property string timeLabel
                    required property string skillName
                    required property bool hasSkill
                    required property bool isFavorite
                    required property bool isToggling
                    required property bool lastInSection

                    width: ListView.view.width
                    height: row.height + (lastInSection ? 12 : 8)

                    HistoryItemRow {
                        id: row
                        objectName: "historyRow"
                        x: 16
                        width: parent.width - 32
                        height: implicitHeight
                        timeLabel: cell.timeLabel
                        skillName: cell.skillName
                        hasSkill: cell.hasSkill
                        inputPreview: cell.inputPreview
                        outputPreview: cell.outputPreview
                        isFavorite: cell.isFavorite
                        isToggling: cell.isToggling
                        onCopyRequested: vm.copy(cell.historyId)
                        onFavoriteRequested: vm.toggleFavorite(cell.historyId)
                        onSelectRequested: vm.select(cell.historyId)
                        onDeleteRequested: {
                            const id = cell.historyId
                            root.confirmDelete(function() { vm.deleteItem(id) })
                        }
                    }
                }
                // qmllint enable unqualified
            }
        }
    }

    // The header menu: one destructive item.
    MouseArea {
        anchors.fill: parent
        visible: menu.visible
        onClicked: menu.visible = false
    }
    Rectangle {
        id: menu
        objectName: "headerMenu"
        visible: false
        width: menuRow.implicitWidth + 24
        height: menuRow.implicitHeight + 16
        radius: 6
        antialiasing: true
        color: DSColors.surface
        border.width: 0.5
        border.color: DSColors.border

        Accessible.role: Accessible.PopupMenu

        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 4
            color: clearHover.hovered && !vm.isDeleting ? DSColors.surfaceTertiary : "transparent"
        }

        Row {
            id: menuRow
            objectName: "clearAllItem"
            anchors.centerIn: parent
            spacing: 8
            opacity: vm.isDeleting ? 0.5 : 1
            enabled: !vm.isDeleting

            Accessible.role: Accessible.MenuItem
            Accessible.name: "Clear All History"

            DSIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "trash-2"
                size: 14
                color: DSColors.destructive
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Clear All History"
                font: DSFonts.body
                color: DSColors.destructive
                textFormat: Text.PlainText
            }
        }
        HoverHandler { id: clearHover }
        MouseArea {
            objectName: "clearAllArea"
            anchors.fill: parent
            enabled: !vm.isDeleting
            onClicked: {
                menu.visible = false
                root.confirm("Clear All History", "Delete all history? This cannot be undone.", "Clear All",
                             function() { vm.clearAll() })
            }
        }
    }

    // The detail sheet.
    Item {
        objectName: "detailLayer"
        anchors.fill: parent
        visible: vm.hasSelection

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, DSColors.isDark ? 0.45 : 0.25)
            MouseArea { anchors.fill: parent }
        }
        HistoryDetailView {
            objectName: "detailView"
            anchors.centerIn: parent
            width: Math.min(480, parent.width)
            height: Math.min(400, parent.height)
            record: vm.selected
            isFavorite: vm.selectedIsFavorite
            showCopied: vm.showCopiedCapsule
            onCopyRequested: vm.copySelected()
            onFavoriteRequested: vm.toggleSelectedFavorite()
            onDeleteRequested: root.confirmDelete(function() { vm.deleteSelected() })
            onCloseRequested: vm.closeDetail()
        }
        focus: visible
        Keys.onEscapePressed: vm.closeDetail()
    }

    HistoryToast {
        anchors.fill: parent
        message: vm.toastMessage
    }

    HistoryAlert {
        id: alert
        objectName: "alert"
        property var action: null
        anchors.fill: parent
        onConfirmed: {
            const run = action
            if (typeof run === "function")
                run()
        }
    }
}
