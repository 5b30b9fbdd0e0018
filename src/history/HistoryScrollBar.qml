import QtQuick
import QtQuick.Controls.Basic
import Corvelle

// A thin overlay scroll indicator in the kit's grey, shown while the content moves or is hovered.
ScrollBar {
    id: control

    policy: ScrollBar.AsNeeded
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: DSColors.textTertiary
        opacity: control.size < 1.0 && (control.active || control.hovered) ? 0.6 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }
}
