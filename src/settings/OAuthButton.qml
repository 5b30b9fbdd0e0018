import QtQuick
import QtQuick.Layouts
import Corvelle

// "Continue with Google" / "Continue with Apple". While any provider sign-in runs, both wait;
// the running one shows the loader.
Rectangle {
    id: root
    required property AccountFlowModel model
    property int provider: AccountFlowModel.Google
    readonly property bool google: provider === AccountFlowModel.Google
    readonly property bool loading: model.signIn.selectedOAuthProvider === provider
    readonly property color foreground: google ? "black" : "white"

    Layout.fillWidth: true
    implicitHeight: 44
    radius: 8
    color: google ? "white" : "black"
    border.width: 1
    border.color: DSColors.border
    opacity: model.signIn.isOAuthLoading && !loading ? 0.6 : 1
    Accessible.role: Accessible.Button
    Accessible.name: label.text
    readonly property bool usable: !model.signIn.isOAuthLoading
    Accessible.onPressAction: if (root.usable) root.model.signInWithOAuth(root.provider)
    activeFocusOnTab: usable
    Keys.onReturnPressed: if (root.usable) root.model.signInWithOAuth(root.provider)
    Keys.onEnterPressed: if (root.usable) root.model.signInWithOAuth(root.provider)
    Keys.onSpacePressed: if (root.usable) root.model.signInWithOAuth(root.provider)
    FocusRing { controlRadius: root.radius }

    Row {
        anchors.centerIn: parent
        spacing: 12
        PixelLoaderView { anchors.verticalCenter: parent.verticalCenter; visible: root.loading; size: PixelLoaderView.Small; color: root.foreground }
        BrandMark {
            objectName: root.google ? "googleMark" : "appleMark"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.loading
            width: 18; height: 18
            source: root.google ? ":/Corvelle/icons/brand-google.svg" : ":/Corvelle/icons/brand-apple.svg"
            color: root.foreground
        }
        Text { id: label; anchors.verticalCenter: parent.verticalCenter; text: root.google ? "Continue with Google" : "Continue with Apple"; font: DSFonts.bodyMedium; color: root.foreground }
    }
    MouseArea {
        anchors.fill: parent
        enabled: !root.model.signIn.isOAuthLoading
        cursorShape: Qt.PointingHandCursor
        onClicked: root.model.signInWithOAuth(root.provider)
    }
}
