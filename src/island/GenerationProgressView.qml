import QtQuick
import QtQuick.Layouts
import Corvelle

// The island while a generation runs: wand tile, the phase's label and how long the model has
// been working over a bar that moves to the phase's fraction (from empty when the view is made),
// the pixel loader and Cancel. While the desktop asks the user whether Corvelle may type the
// rewrite, it says so in their place and offers Copy.
Item {
    id: root

    property generationPhase phase
    // Whole seconds the model has been working.
    property int elapsedSeconds: 0
    property bool desktopAsking: false
    // The bar's filled share; grows to the phase's fraction over 0.3 s.
    property real animatedProgress: 0

    signal cancel()
    signal copy()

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
            visible: !root.desktopAsking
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

        ColumnLayout {
            objectName: "desktopAsking"
            Layout.fillWidth: true
            visible: root.desktopAsking
            spacing: 2
            Text {
                objectName: "askingTitle"
                Layout.fillWidth: true
                text: qsTr("Your desktop is asking")
                font: DSFonts.system(13, Font.DemiBold)
                color: root.dark ? "white" : DSColors.textPrimary
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
            Text {
                objectName: "askingDetail"
                Layout.fillWidth: true
                text: qsTr("for permission to type the rewrite")
                font: DSFonts.system(11)
                color: root.dark ? Qt.rgba(1, 1, 1, 0.6) : DSColors.textSecondary
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
        }

        IslandPillButton {
            objectName: "copyButton"
            visible: root.desktopAsking
            symbol: "copy"
            title: qsTr("Copy")
            color: DSColors.accent
            hoverColor: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.9)
            onClicked: root.copy()
        }

        PixelLoaderView {
            visible: !root.desktopAsking
            size: PixelLoaderView.Medium
            color: root.dark ? Qt.rgba(1, 1, 1, 0.7) : DSColors.textSecondary
        }

        IslandPillButton {
            objectName: "cancelButton"
            visible: !root.desktopAsking
            symbol: "x"
            title: qsTr("Cancel")
            color: root.dark ? Qt.rgba(1, 1, 1, 0.2) : DSColors.textTertiary
            hoverColor: root.dark ? Qt.rgba(1, 1, 1, 0.3) : DSColors.textSecondary
            onClicked: root.cancel()
        }
    }
}
