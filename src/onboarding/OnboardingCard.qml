import QtQuick
import QtQuick.Layouts
import Corvelle

// The welcome step's card: a column on the secondary surface with a hairline outline.
Rectangle {
    id: root
    default property alias content: column.data
    property real padding: 20
    implicitHeight: column.implicitHeight + 2 * padding
    implicitWidth: column.implicitWidth + 2 * padding
    radius: 6
    color: DSColors.surfaceSecondary
    border.width: 0.5
    border.color: DSColors.border
    ColumnLayout {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: 16
    }
}
