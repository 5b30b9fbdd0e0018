import QtQuick
import QtQuick.Layouts
import Corvelle

// The kit's button: four variants by three sizes. Loading shows the pixel loader in place of the
// icon and blocks clicks without dimming; disabled blocks clicks and halves the opacity.
Item {
    id: root

    enum Variant { Primary, Secondary, Ghost, Destructive }
    enum Size { Small, Medium, Large }

    property string title
    property string icon
    property int variant: DSButton.Primary
    property int size: DSButton.Medium
    property bool isLoading: false
    property bool isDisabled: false
    property bool fullWidth: false
    property var action: null

    signal clicked()

    readonly property real horizontalPadding: [12, 16, 20][size]
    readonly property real iconSize: size === DSButton.Small ? 14 : 16
    readonly property font titleFont: size === DSButton.Small ? DSFonts.caption : DSFonts.bodyMedium
    readonly property bool whiteContent: variant === DSButton.Primary || variant === DSButton.Destructive
    readonly property color contentColor: whiteContent ? "white" : DSColors.accent
    readonly property color fillColor: variant === DSButton.Primary ? DSColors.accent
                                     : variant === DSButton.Destructive ? DSColors.destructive
                                     : "transparent"
    readonly property bool interactive: !isDisabled && !isLoading

    implicitWidth: row.implicitWidth + 2 * horizontalPadding
    implicitHeight: [28, 36, 44][size]
    Layout.fillWidth: fullWidth
    enabled: interactive
    opacity: isDisabled ? 0.5 : 1

    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.onPressAction: root.click()

    // Tab reaches it while it can be pressed; Return, Enter and Space press it.
    activeFocusOnTab: interactive
    Keys.onReturnPressed: root.click()
    Keys.onEnterPressed: root.click()
    Keys.onSpacePressed: root.click()

    function click() {
        if (!interactive)
            return
        clicked()
        const run = action
        if (typeof run === "function")
            run()
    }

    Rectangle {
        anchors.fill: parent
        radius: 6
        antialiasing: true
        color: root.fillColor
        border.width: root.variant === DSButton.Secondary ? 1 : 0
        border.color: DSColors.accent
    }

    FocusRing {}

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8

        PixelLoaderView {
            objectName: "loader"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.isLoading
            size: PixelLoaderView.Small
            color: root.contentColor
        }
        DSIcon {
            objectName: "icon"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.isLoading && root.icon !== ""
            name: root.icon
            size: root.iconSize
            color: root.contentColor
        }
        Text {
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font: root.titleFont
            color: root.contentColor
            textFormat: Text.PlainText
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.click()
    }
}
