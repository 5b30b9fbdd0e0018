import QtQuick
import Corvelle

// Hover help for the item it fills: after a short rest of the pointer, `layer` shows `text`.
Item {
    id: root

    property string text
    // A HelpTipLayer over the screen.
    property Item layer

    anchors.fill: parent

    HoverHandler {
        id: hover
        onHoveredChanged: {
            if (hovered) {
                delay.restart()
            } else {
                delay.stop()
                if (root.layer)
                    root.layer.hide(root)
            }
        }
    }
    Timer {
        id: delay
        interval: 600
        onTriggered: if (root.layer) root.layer.show(root, root.text)
    }
}
