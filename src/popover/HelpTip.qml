import QtQuick
import Corvelle

// Hover help for the item it fills: after a short rest of the pointer, `layer` shows `text`.
Item {
    id: root

    property string text
    // A HelpTipLayer over the screen.
    property HelpTipLayer tipLayer

    anchors.fill: parent

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered) {
                delay.restart()
            } else {
                delay.stop()
                if (root.tipLayer)
                    root.tipLayer.hide(root)
            }
        }
    }
    Timer {
        id: delay
        interval: 600
        onTriggered: if (root.tipLayer) root.tipLayer.show(root, root.text)
    }
}
