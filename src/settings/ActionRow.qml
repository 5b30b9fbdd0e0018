import QtQuick
import QtQuick.Layouts
import Corvelle

// A clickable row of a settings card: symbol, title and an optional chevron.
Item {
    id: root
    property string symbol
    property string title
    property bool destructive: false
    property bool chevron: false
    signal clicked()

    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 24
    Accessible.role: Accessible.Button
    Accessible.name: title

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12
        DSIcon { name: root.symbol; size: 14; color: root.destructive ? DSColors.destructive : DSColors.textSecondary }
        Text { text: root.title; font: DSFonts.body; color: root.destructive ? DSColors.destructive : DSColors.textPrimary; textFormat: Text.PlainText }
        Item { Layout.fillWidth: true }
        DSIcon { visible: root.chevron; name: "chevron-right"; size: 10; color: DSColors.textTertiary }
    }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.clicked() }
}
