import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvelle

// The frame of the Instructions, Shortcuts and General tabs: a scrolling, leading-aligned
// column with 20 of spacing and inset.
ScrollView {
    id: root
    default property alias content: column.data
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 40
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.availableWidth - 40
        spacing: 20
    }
}
