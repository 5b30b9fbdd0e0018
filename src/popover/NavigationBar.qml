import QtQuick
import QtQuick.Layouts
import Corvelle

// The popover's top strip: the Dashboard and History tabs, and the avatar that opens the
// settings window on the Account tab. Without a tray icon (whose menu has Quit) it offers Quit.
Rectangle {
    id: root

    required property PopoverViewModel viewModel
    property HelpTipLayer helpLayer

    implicitHeight: 44
    color: DSColors.surface

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 0

        Row {
            spacing: 8
            TabButton {
                objectName: "dashboardTab"
                title: "Dashboard"
                symbol: "layout-grid"
                selectedSymbol: "layout-grid-filled"
                isSelected: root.viewModel.selectedTab === PopoverViewModel.Dashboard
                onClicked: root.viewModel.selectedTab = PopoverViewModel.Dashboard
                HelpTip { text: parent.title; tipLayer: root.helpLayer }
            }
            TabButton {
                objectName: "historyTab"
                title: "History"
                symbol: "clock"
                selectedSymbol: "clock"
                isSelected: root.viewModel.selectedTab === PopoverViewModel.History
                onClicked: root.viewModel.selectedTab = PopoverViewModel.History
                HelpTip { text: parent.title; tipLayer: root.helpLayer }
            }
        }

        Item { Layout.fillWidth: true }

        Item {
            objectName: "quitButton"
            visible: AppNotifications.offersQuit
            implicitWidth: 26
            implicitHeight: 26
            Layout.rightMargin: 10

            Accessible.role: Accessible.Button
            Accessible.name: "Quit Corvelle"
            Accessible.onPressAction: AppNotifications.postQuit()

            DSIcon {
                anchors.centerIn: parent
                name: "power"
                size: 20
                strokeWidth: 1.5
                color: DSColors.textSecondary
            }
            HelpTip { text: "Quit Corvelle"; tipLayer: root.helpLayer }
            TapHandler { onTapped: AppNotifications.postQuit() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        Item {
            id: profile
            objectName: "profileButton"
            implicitWidth: 26
            implicitHeight: 26
            readonly property AvatarLoader avatar: root.viewModel.avatar

            Accessible.role: Accessible.Button
            Accessible.name: "Click to view profile"
            Accessible.onPressAction: root.viewModel.openProfile()

            DSIcon {
                objectName: "avatarPlaceholder"
                anchors.centerIn: parent
                visible: avatarImage.status !== Image.Ready
                name: "circle-user-round"
                size: profile.avatar.hasAddress ? 22 : 26
                strokeWidth: 1.5
                color: DSColors.textSecondary
            }
            // Already round: the loader fills the picture into a circle.
            Image {
                id: avatarImage
                objectName: "avatarImage"
                anchors.fill: parent
                source: profile.avatar.source
                fillMode: Image.PreserveAspectCrop
                smooth: true
                visible: status === Image.Ready
            }
            HelpTip { text: "Click to view profile"; tipLayer: root.helpLayer }
            TapHandler { onTapped: root.viewModel.openProfile() }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }
    }
}
