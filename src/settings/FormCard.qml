import QtQuick
import QtQuick.Layouts
import Corvelle

// The card that holds an account screen's fields and its action.
Rectangle {
    default property alias content: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 48
    radius: 8
    color: DSColors.surfaceSecondary

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 16
    }
}
