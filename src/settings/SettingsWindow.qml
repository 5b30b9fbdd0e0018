pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Corvelle

// The settings window: Account, Instructions, Shortcuts and General.
Window {
    id: root
    required property AppState appState
    required property AccountFlowModel accountModel
    required property InstructionsModel instructionsModel
    required property ShortcutSettingsModel shortcutsModel
    required property GeneralSettingsModel generalModel
    property int selectedTab: 0

    width: 520
    height: 480
    minimumWidth: 520
    minimumHeight: 480
    maximumWidth: 520
    maximumHeight: 480
    title: "Corvelle Settings"
    color: DSColors.surface

    // A pending tab request is applied when the window shows (by the controller) and whenever
    // it changes while the window is open.
    function applyPendingTab() {
        if (appState.pendingSettingsTab >= 0) {
            selectedTab = appState.pendingSettingsTab
            appState.pendingSettingsTab = -1
        }
    }
    Connections {
        target: root.appState
        function onPendingSettingsTabChanged() { if (root.visible) root.applyPendingTab() }
    }
    onSelectedTabChanged: {
        if (selectedTab === 0) accountModel.loadEditedName()
        if (selectedTab === 1) instructionsModel.load()
        if (selectedTab === 3) generalModel.refresh()
    }
    // The autostart entry may have changed while the window was closed.
    onVisibleChanged: if (visible) generalModel.refresh()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Row {
            objectName: "tabBar"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 4
            Repeater {
                model: [
                    { label: "Account", symbol: "circle-user" },
                    { label: "Instructions", symbol: "text-quote" },
                    { label: "Shortcuts", symbol: "keyboard" },
                    { label: "General", symbol: "settings" }
                ]
                Rectangle {
                    id: tab
                    required property var modelData
                    required property int index
                    readonly property bool selected: root.selectedTab === index
                    objectName: "tab_" + modelData.label
                    width: 84
                    height: 48
                    radius: 6
                    color: selected ? DSColors.surfaceTertiary : "transparent"
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.label
                    Accessible.onPressAction: root.selectedTab = tab.index
                    activeFocusOnTab: true
                    Keys.onReturnPressed: root.selectedTab = tab.index
                    Keys.onEnterPressed: root.selectedTab = tab.index
                    Keys.onSpacePressed: root.selectedTab = tab.index
                    FocusRing { controlRadius: tab.radius; margin: 1 }
                    Column {
                        anchors.centerIn: parent
                        spacing: 4
                        DSIcon { anchors.horizontalCenter: parent.horizontalCenter; name: tab.modelData.symbol; size: 18; color: tab.selected ? DSColors.accent : DSColors.textSecondary }
                        Text { anchors.horizontalCenter: parent.horizontalCenter; text: tab.modelData.label; font: DSFonts.caption; color: tab.selected ? DSColors.accent : DSColors.textSecondary }
                    }
                    MouseArea { anchors.fill: parent; onClicked: root.selectedTab = tab.index }
                }
            }
        }
        DSDivider {}

        StackLayout {
            objectName: "tabs"
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: root.selectedTab
            AccountSettingsView { objectName: "accountTab"; model: root.accountModel; appState: root.appState }
            InstructionsSettingsView { objectName: "instructionsTab"; model: root.instructionsModel }
            HotKeySettingsView { objectName: "shortcutsTab"; model: root.shortcutsModel }
            GeneralSettingsView {
                objectName: "generalTab"
                model: root.generalModel
                onAboutRequested: about.show()
            }
        }
    }

    AboutDialog {
        id: about
        objectName: "aboutDialog"
        transientParent: root
        version: root.generalModel.version + " (" + root.generalModel.buildNumber + ")"
        qtVersion: root.generalModel.qtVersion
    }
}
