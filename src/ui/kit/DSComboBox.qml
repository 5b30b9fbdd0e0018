pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Corvelle

// The kit's drop-down: a field with the chosen entry and an up/down chevron that opens a kit
// panel of the entries (the chosen one ticked). The keyboard opens it with Space, moves with
// the arrows (also while closed) and chooses with Return; a ring shows keyboard focus.
T.ComboBox {
    id: root

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 28
    leftPadding: 10
    rightPadding: 10 + indicator.width + spacing
    spacing: 6
    font: DSFonts.body
    focusPolicy: Qt.StrongFocus
    // As wide as its widest entry, so choosing one does not move the row around it; measured
    // again when the entries change (they often come after the field is made).
    implicitContentWidthPolicy: T.ComboBox.WidestText
    opacity: enabled ? 1 : 0.5

    indicator: DSIcon {
        x: root.width - width - 8
        y: (root.height - height) / 2
        name: "chevrons-up-down"
        size: 12
        color: DSColors.textSecondary
    }

    contentItem: Text {
        objectName: "shownText"
        verticalAlignment: Text.AlignVCenter
        text: root.displayText
        font: root.font
        color: DSColors.textPrimary
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    background: Rectangle {
        implicitWidth: 160
        radius: 6
        antialiasing: true
        color: root.down || root.popup.visible ? DSColors.surfaceMuted : DSColors.surfaceTertiary
        border.width: root.visualFocus ? 2 : 1
        border.color: root.visualFocus ? DSColors.accent : DSColors.border
    }

    delegate: T.ItemDelegate {
        id: row
        required property int index
        width: ListView.view ? ListView.view.width : root.width
        implicitHeight: 26
        leftPadding: 8
        rightPadding: 8
        highlighted: root.highlightedIndex === index
        text: root.textAt(index)
        Accessible.name: text
        // Tick, gap and the whole text: what the list makes room for.
        readonly property real naturalWidth: leftPadding + 12 + 6 + rightPadding
                                             + (contentItem && contentItem.children.length > 1 ? contentItem.children[1].implicitWidth : 0)

        contentItem: Row {
            spacing: 6
            DSIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "check"
                size: 12
                color: row.highlighted ? "white" : DSColors.accent
                opacity: root.currentIndex === row.index ? 1 : 0
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: row.availableWidth - 18
                elide: Text.ElideRight
                text: row.text
                font: root.font
                color: row.highlighted ? "white" : DSColors.textPrimary
                textFormat: Text.PlainText
            }
        }
        background: Rectangle {
            radius: 5
            antialiasing: true
            color: row.highlighted ? DSColors.accent : "transparent"
        }
    }

    popup: T.Popup {
        objectName: "entries"
        y: root.height + 4
        // The whole of the widest entry (beside its tick) even where the field is held narrower,
        // growing to the left, the side away from the window's edge.
        width: Math.max(root.width, Math.min(contentItem.implicitWidth + leftPadding + rightPadding, 480))
        x: root.width - width
        implicitHeight: Math.min(contentItem.implicitHeight, 260) + topPadding + bottomPadding
        padding: 4

        contentItem: ListView {
            // The widest row as it would be drawn, tick and all.
            implicitWidth: {
                let w = 0
                for (let i = 0; i < contentItem.children.length; ++i)
                    w = Math.max(w, contentItem.children[i].naturalWidth || 0)
                return Math.ceil(w)
            }
            clip: true
            implicitHeight: contentHeight
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
        }
        background: Rectangle {
            radius: 8
            antialiasing: true
            color: DSColors.surface
            border.width: 1
            border.color: DSColors.isDark ? DSColors.borderSubtle : DSColors.border
        }
    }
}
