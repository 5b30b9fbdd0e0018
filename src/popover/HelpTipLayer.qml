import QtQuick
import Corvelle

// Where HelpTips appear: a small rounded card under (or above) the hovered item, kept inside
// this layer.
Item {
    id: root

    property Item owner: null
    property string text

    function show(item, text) {
        owner = item
        root.text = text
        const p = item.mapToItem(root, 0, item.height + 6)
        card.x = Math.max(8, Math.min(p.x, width - card.width - 8))
        const above = item.mapToItem(root, 0, -6).y - card.height
        card.y = p.y + card.height > height - 8 ? Math.max(8, above) : p.y
    }
    function hide(item) {
        if (owner === item)
            owner = null
    }

    Rectangle {
        id: card
        objectName: "helpTip"
        visible: root.owner !== null
        width: Math.min(280, tipText.implicitWidth + 20)
        height: tipText.implicitHeight + 14
        radius: 6
        antialiasing: true
        color: DSColors.surface
        border.width: 1
        border.color: DSColors.isDark ? DSColors.borderSubtle : DSColors.border
        Text {
            id: tipText
            x: 10
            y: 7
            width: Math.min(implicitWidth, 260)
            text: root.text
            wrapMode: Text.Wrap
            font: DSFonts.caption
            color: DSColors.textPrimary
            textFormat: Text.PlainText
        }
    }
}
