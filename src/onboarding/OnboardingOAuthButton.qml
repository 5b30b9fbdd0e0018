import QtQuick
import Corvelle

// Google or Apple sign-in on the welcome form, with the provider's own mark.
Rectangle {
    id: root
    property int provider: AccountFlowModel.Google
    property bool isLoading: false
    property bool isDisabled: false
    signal clicked()
    readonly property bool google: provider === AccountFlowModel.Google

    implicitHeight: 36
    implicitWidth: content.implicitWidth + 24
    radius: 6
    color: DSColors.surfaceTertiary
    border.width: 0.5
    border.color: DSColors.border
    opacity: root.isDisabled && !root.isLoading ? 0.5 : 1
    Accessible.role: Accessible.Button
    Accessible.name: name.text
    readonly property bool usable: !root.isLoading && !root.isDisabled
    Accessible.onPressAction: if (root.usable) root.clicked()
    activeFocusOnTab: usable
    Keys.onReturnPressed: if (root.usable) root.clicked()
    Keys.onEnterPressed: if (root.usable) root.clicked()
    Keys.onSpacePressed: if (root.usable) root.clicked()
    FocusRing { controlRadius: root.radius }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        PixelLoaderView {
            anchors.verticalCenter: parent.verticalCenter
            visible: root.isLoading
            size: PixelLoaderView.Small
            color: DSColors.textSecondary
        }
        BrandMark {
            objectName: root.google ? "googleMark" : "appleMark"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.isLoading
            width: root.google ? 16 : 15; height: width
            source: root.google ? ":/Corvelle/icons/brand-google.svg" : ":/Corvelle/icons/brand-apple.svg"
            color: DSColors.textPrimary
        }
        Text {
            id: name
            anchors.verticalCenter: parent.verticalCenter
            text: root.google ? "Google" : "Apple"
            font: DSFonts.calloutMedium
            color: DSColors.textPrimary
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: !root.isLoading && !root.isDisabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
