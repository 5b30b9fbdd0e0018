import QtQuick
import QtQuick.Layouts
import Corvelle

// The island while a generation runs: wand tile, the phase's label and how long the model has
// been working over a bar that moves to the phase's fraction (from empty when the view is made),
// the pixel loader and Cancel.
Item {
    id: root

    property generationPhase phase
    // Whole seconds the model has been working.
    property int elapsedSeconds: 0

    signal cancel()
    // The bar's filled share; grows to the phase's fraction over 0.3 s.
    property real animatedProgress: 0

    readonly property bool dark: DSColors.isDark

    implicitWidth: 340
    implicitHeight: 56

    Behavior on animatedProgress { NumberAnimation { duration: 300; easing.type: Easing.OutQuad } }
    Component.onCompleted: animatedProgress = Qt.binding(() => root.phase.progress)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 16

        IslandWandIcon {}

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    objectName: "phaseLabel"
                    Layout.fillWidth: true
                    text: root.phase.label
                    font: DSFonts.system(13, Font.Medium)
                    color: root.dark ? "white" : DSColors.textPrimary
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "elapsed"
                    text: qsTr("%1 s").arg(root.elapsedSeconds)
                    font: DSFonts.system(11)
                    color: root.dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
                    textFormat: Text.PlainText
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("Working for %1 seconds").arg(root.elapsedSeconds)
                }
            }

            Item {
                id: bar
                objectName: "progressBar"
                Layout.fillWidth: true
                implicitHeight: 4

                Rectangle {
                    objectName: "track"
                    anchors.fill: parent
                    radius: 2
                    color: root.dark ? Qt.rgba(1, 1, 1, 0.2) : DSColors.surfaceTertiary
                }
                Rectangle {
                    objectName: "fill"
                    width: bar.width * root.animatedProgress
                    height: 4
                    radius: 2
                    color: DSColors.accent
                }
            }
        }

        PixelLoaderView {
            size: PixelLoaderView.Medium
            color: root.dark ? Qt.rgba(1, 1, 1, 0.7) : DSColors.textSecondary
        }

        IslandPillButton {
            objectName: "cancelButton"
            symbol: "x"
            title: qsTr("Cancel")
            color: root.dark ? Qt.rgba(1, 1, 1, 0.2) : DSColors.textTertiary
            hoverColor: root.dark ? Qt.rgba(1, 1, 1, 0.3) : DSColors.textSecondary
            onClicked: root.cancel()
        }
    }
}
