import QtQuick
import QtQuick.Window
import Corvelle

// The settings window.
Window {
    id: root
    width: 520
    height: 480
    title: "Corvelle Settings"
    color: DSColors.surface
}
