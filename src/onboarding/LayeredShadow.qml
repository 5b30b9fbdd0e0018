pragma ComponentBehavior: Bound
import QtQuick

// A soft drop shadow without a blur effect: a few widening, fading copies of the shape behind it.
Item {
    id: root
    property real radius: 8        // of the shape
    property real blur: 8          // how far the shadow spreads
    property real offsetY: 2
    property real strength: 0.12   // opacity of black at the core
    property bool capsule: false

    Repeater {
        model: 5
        Rectangle {
            required property int index
            readonly property real grow: root.blur * (index + 1) / 5
            x: -grow / 2
            y: root.offsetY - grow / 2
            width: root.width + grow
            height: root.height + grow
            radius: root.capsule ? height / 2 : root.radius + grow / 2
            color: "black"
            opacity: root.strength / 3.2
        }
    }
}
