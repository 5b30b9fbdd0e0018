import QtQuick
import QtQuick.Layouts
import Corvelle

// One permission: its state, what it is for, and "Grant" while it is missing.
RowLayout {
    id: root
    property string title
    property string description
    property bool isGranted: false
    property bool isOptional: false
    signal grant()

    Layout.fillWidth: true
    Layout.topMargin: 8
    Layout.bottomMargin: 8
    spacing: 16

    Item {
        implicitWidth: 24; implicitHeight: 24
        DSIcon {
            anchors.centerIn: parent
            size: 20
            name: root.isGranted ? "circle-check" : root.isOptional ? "circle-question-mark" : "triangle-alert"
            color: root.isGranted ? DSColors.success : root.isOptional ? DSColors.info : DSColors.warning
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            spacing: 8
            Text { text: root.title; font: DSFonts.bodyMedium; color: DSColors.textPrimary }
            Rectangle {
                visible: root.isOptional
                implicitWidth: tag.implicitWidth + 16; implicitHeight: tag.implicitHeight + 4
                radius: 4
                color: DSColors.surfaceTertiary
                Text { id: tag; anchors.centerIn: parent; text: "Optional"; font: DSFonts.caption; color: DSColors.textTertiary }
            }
        }
        Text {
            Layout.fillWidth: true
            text: root.description
            font: DSFonts.calloutMedium
            color: DSColors.textSecondary
            wrapMode: Text.WordWrap
            maximumLineCount: 2
        }
    }
    Row {
        objectName: "grantedLabel"
        visible: root.isGranted
        spacing: 4
        DSIcon { anchors.verticalCenter: parent.verticalCenter; name: "check"; size: 14; strokeWidth: 3; color: DSColors.success }
        Text { text: "Granted"; font: DSFonts.calloutMedium; color: DSColors.success }
    }
    Rectangle {
        objectName: "grantButton"
        visible: !root.isGranted
        implicitWidth: grantText.implicitWidth + 24
        implicitHeight: grantText.implicitHeight + 16
        radius: 6
        color: DSColors.accent
        Accessible.role: Accessible.Button
        Accessible.name: "Grant " + root.title
        Accessible.onPressAction: root.grant()
        // Hidden, it is out of the round; granted while it has the keyboard, the keyboard goes on
        // to the next control rather than staying in a button no one sees.
        activeFocusOnTab: true
        onVisibleChanged: {
            if (!visible && activeFocus)
                nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
        }
        Keys.onReturnPressed: root.grant()
        Keys.onEnterPressed: root.grant()
        Keys.onSpacePressed: root.grant()
        FocusRing { controlRadius: 6 }
        Text { id: grantText; anchors.centerIn: parent; text: "Grant"; font: DSFonts.calloutMedium; color: "white" }
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.grant() }
    }
}
