import QtQuick
import Corvelle

// Where the keyboard is: a ring around the parent control while it has the active focus. Put
// one inside every control that takes focus from Tab.
Rectangle {
    // The control's corner radius; the ring follows it, `margin` outside.
    property real controlRadius: 6
    property real margin: 3

    anchors.fill: parent
    anchors.margins: -margin
    radius: controlRadius + margin
    z: 100
    visible: parent !== null && parent.activeFocus
    color: "transparent"
    border.width: 2
    border.color: DSColors.accent
    antialiasing: true
}
