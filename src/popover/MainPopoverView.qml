import QtQuick
import Corvelle

// The popover's content, created once and kept while the popover is closed.
Rectangle {
    id: root
    implicitWidth: 500
    implicitHeight: 520
    color: DSColors.surface

    Text {
        anchors.centerIn: parent
        text: AppState.isAuthenticated ? "Corvelle" : "Sign in to Corvelle from Settings"
        font: DSFonts.headline
        color: DSColors.textPrimary
    }
}
