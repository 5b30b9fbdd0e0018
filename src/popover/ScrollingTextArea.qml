import QtQuick
import Corvelle

// A multi-line text in a scrolling area with a slim scroll indicator: editable for the prompt,
// read-only (still selectable) for a result. No background of its own.
Flickable {
    id: root

    property alias text: edit.text
    property alias readOnly: edit.readOnly
    property alias font: edit.font
    property alias textEdit: edit
    property real padding: 0
    property real bottomPadding: padding

    signal edited(string text)

    clip: true
    contentWidth: width
    contentHeight: edit.implicitHeight
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick

    function ensureVisible(r) {
        if (contentY >= r.y)
            contentY = r.y
        else if (contentY + height <= r.y + r.height)
            contentY = r.y + r.height - height
    }

    TextEdit {
        id: edit
        objectName: "textEdit"
        width: root.width
        // At least the box's height: a click below a short text lands in the editor, which
        // takes focus and puts the cursor on the nearest line.
        height: Math.max(implicitHeight, root.height)
        leftPadding: root.padding
        rightPadding: root.padding
        topPadding: root.padding
        bottomPadding: root.bottomPadding
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
        selectByMouse: true
        persistentSelection: true
        color: DSColors.textPrimary
        selectionColor: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.35)
        selectedTextColor: DSColors.textPrimary
        onTextChanged: if (!readOnly) root.edited(text)
        onCursorRectangleChanged: if (activeFocus) root.ensureVisible(cursorRectangle)

        TapHandler {
            enabled: !edit.readOnly
            onTapped: edit.forceActiveFocus()
        }
    }

    Rectangle {
        objectName: "scrollIndicator"
        visible: root.contentHeight > root.height
        parent: root
        x: root.width - 6
        y: root.height * (root.contentY / Math.max(1, root.contentHeight))
        width: 3
        height: Math.max(16, root.height * root.height / Math.max(1, root.contentHeight))
        radius: 1.5
        color: DSColors.textTertiary
        opacity: 0.6
    }
}
