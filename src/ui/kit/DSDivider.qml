import QtQuick
import QtQuick.Layouts
import Corvelle

// The hairline between rows and sections.
Rectangle {
    implicitWidth: parent ? parent.width : 0
    implicitHeight: 0.5
    Layout.fillWidth: true
    color: DSColors.border
}
