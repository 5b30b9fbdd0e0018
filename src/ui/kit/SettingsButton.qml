import QtQuick
import Corvelle

// A label that opens the settings window: runs `preAction` (which picks the tab) and then asks
// the application shell to open and raise the window.
Item {
    id: root

    default property alias label: holder.data
    property var preAction: null

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Accessible.role: Accessible.Button
    Accessible.onPressAction: root.click()

    function click() {
        const run = preAction
        if (typeof run === "function")
            run()
        KitActions.requestOpenSettings()
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.click()
    }
}
