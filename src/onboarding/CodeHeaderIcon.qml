import QtQuick
import QtQuick.Layouts
import Corvelle

// The symbol on a tinted circle above a code or request screen.
Rectangle {
    property string symbol
    property color tint
    Layout.alignment: Qt.AlignHCenter
    width: 72; height: 72; radius: 36
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
    DSIcon { anchors.centerIn: parent; name: parent.symbol; size: 28; color: parent.tint }
}
