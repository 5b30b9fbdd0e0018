import QtQuick
import Corvelle

// The microphone button beside the popover's input box. A click starts a recording through the
// shared recorder and a second click stops it; the recording is transcribed and handed over
// through transcribed(text), and the host replaces its input text with it. While recording it
// shows the level, the elapsed time and a cancel button; while transcribing, a small loader.
Row {
    id: root

    property bool compact: true
    property bool autoStartRecording: false

    signal transcribed(string text)

    readonly property VoiceInputController controller: controller
    readonly property real circleSize: compact ? 28 : 44

    spacing: 8

    VoiceInputController {
        id: controller
        autoStartRecording: root.autoStartRecording
        isOnScreen: root.visible && root.Window.window !== null && root.Window.window.visible
        onTranscribed: text => root.transcribed(text)
    }

    // Failures and notes: a failed recording or transcription, nothing recognised.
    Rectangle {
        id: messageBox
        objectName: "voiceMessage"
        readonly property real maxTextWidth: (root.compact ? 220 : 280) - 31
        visible: controller.message !== ""
        anchors.verticalCenter: parent.verticalCenter
        width: messageText.x + messageText.width + 8
        height: Math.max(messageText.height, 12) + 8
        radius: 4
        antialiasing: true
        color: DSColors.surfaceSecondary
        border.width: 1
        border.color: DSColors.borderSubtle

        DSIcon {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            name: "triangle-alert"
            size: 11
            color: DSColors.warning
        }
        Text {
            id: messageText
            objectName: "voiceMessageText"
            x: 23
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, messageBox.maxTextWidth)
            text: controller.message
            font: DSFonts.caption
            color: DSColors.textSecondary
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }

    Rectangle {
        objectName: "recordingIndicator"
        visible: controller.phase === VoiceInputController.Recording
        anchors.verticalCenter: parent.verticalCenter
        width: indicatorRow.implicitWidth + 16
        height: indicatorRow.implicitHeight + 8
        radius: 4
        antialiasing: true
        color: Qt.rgba(DSColors.destructive.r, DSColors.destructive.g, DSColors.destructive.b, 0.1)

        Row {
            id: indicatorRow
            anchors.centerIn: parent
            spacing: 4
            WaveformView {
                objectName: "waveform"
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 16
                level: controller.recorder.audioLevel
                barCount: 5
            }
            Text {
                objectName: "elapsedTime"
                anchors.verticalCenter: parent.verticalCenter
                text: controller.durationText
                font: DSFonts.monospaced(11)
                color: DSColors.destructive
            }
            Item {
                objectName: "cancelButton"
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                Accessible.role: Accessible.Button
                Accessible.name: "Cancel recording"
                Accessible.onPressAction: controller.discardRecording()
                DSIcon {
                    anchors.centerIn: parent
                    name: "circle-x"
                    size: 14
                    color: DSColors.textSecondary
                }
                HoverHandler {
                    id: cancelHover
                    cursorShape: Qt.PointingHandCursor
                }
                TapHandler {
                    onTapped: controller.discardRecording()
                }
                HelpBubble {
                    text: "Cancel recording"
                    shown: cancelHover.hovered
                }
            }
        }
    }

    PixelLoaderView {
        objectName: "transcribingLoader"
        visible: controller.isTranscribing
        anchors.verticalCenter: parent.verticalCenter
        size: PixelLoaderView.Small
    }

    // Last, so it stays in place (under the pointer) while the parts before it come and go.
    Item {
        id: micButton
        objectName: "micButton"
        anchors.verticalCenter: parent.verticalCenter
        width: root.circleSize
        height: root.circleSize
        enabled: !controller.isTranscribing

        Accessible.role: Accessible.Button
        Accessible.name: "Voice input"
        Accessible.description: controller.helpText
        Accessible.onPressAction: controller.toggleRecording()

        Rectangle {
            objectName: "micCircle"
            anchors.fill: parent
            radius: width / 2
            antialiasing: true
            color: controller.phase === VoiceInputController.Transcribing ? DSColors.textTertiary
                 : controller.phase === VoiceInputController.Recording ? DSColors.destructive
                 : controller.phase === VoiceInputController.Failed ? DSColors.warning
                 : DSColors.accent
        }
        Rectangle {
            objectName: "stopSign"
            visible: controller.phase === VoiceInputController.Recording
            anchors.centerIn: parent
            width: root.compact ? 10 : 16
            height: width
            radius: 2
            antialiasing: true
            color: "white"
        }
        DSIcon {
            visible: controller.phase !== VoiceInputController.Recording
            anchors.centerIn: parent
            name: "mic"
            size: root.compact ? 12 : 18
            color: "white"
        }
        HoverHandler {
            id: micHover
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            onTapped: controller.toggleRecording()
        }
        HelpBubble {
            text: controller.helpText
            shown: micHover.hovered
        }
    }

    MicrophoneAccessAlert {
        owner: root
        shown: controller.showPermissionAlert
        onOpenSettings: controller.openMicrophoneSettings()
        onCancelled: controller.dismissPermissionAlert()
    }
}
