import QtQuick
import QtQuick.Layouts
import Corvelle

// A settings card: rows on the secondary surface in a rounded, hairline-outlined frame.
Rectangle {
    id: root
    default property alias rows: column.data
    property real spacing: 0

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight
    radius: 6
    color: DSColors.surfaceSecondary
    border.width: 0.5
    border.color: DSColors.borderSubtle
    clip: true

    ColumnLayout {
        id: column
        width: parent.width
        spacing: root.spacing
    }
}
