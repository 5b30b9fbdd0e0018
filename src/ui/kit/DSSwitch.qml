import QtQuick
import QtQuick.Templates as T
import Corvelle

// The kit's switch: an accent track with a white knob when on, a quiet track when off, an
// optional label to its right. Space toggles it from the keyboard; a ring shows keyboard focus.
T.Switch {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 2
    spacing: 8
    focusPolicy: Qt.StrongFocus
    opacity: enabled ? 1 : 0.5

    Accessible.name: text

    indicator: Rectangle {
        objectName: "track"
        implicitWidth: 36
        implicitHeight: 20
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: height / 2
        antialiasing: true
        color: root.checked ? DSColors.accent : (DSColors.isDark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.12))

        Rectangle {
            objectName: "knob"
            width: parent.height - 4
            height: width
            radius: width / 2
            antialiasing: true
            y: 2
            x: root.checked ? parent.width - width - 2 : 2
            color: root.down ? "#f2f2f2" : "white"
            border.width: DSColors.isDark ? 0 : 1
            border.color: Qt.rgba(0, 0, 0, 0.08)
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }

        // Keyboard focus ring, outside the track.
        Rectangle {
            objectName: "focusRing"
            anchors.fill: parent
            anchors.margins: -2
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.5)
            visible: root.visualFocus
        }
    }

    contentItem: Text {
        leftPadding: root.text !== "" ? root.indicator.width + root.spacing : root.indicator.width
        verticalAlignment: Text.AlignVCenter
        text: root.text
        font: DSFonts.body
        color: DSColors.textPrimary
        textFormat: Text.PlainText
    }
}
