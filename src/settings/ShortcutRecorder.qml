import QtQuick
import Corvelle

// The shortcut recorder: shows the stored combination; clicked, it captures the next one
// (Escape cancels, Backspace clears). The model decides and stores. While it records, its
// window holds the keyboard, so combinations grabbed elsewhere reach it too.
Rectangle {
    id: root
    required property ShortcutSettingsModel model
    required property string name
    property bool recording: false
    readonly property string shown: name === "improveText" ? model.improveTextShortcut : model.voiceInputShortcut

    implicitWidth: Math.max(140, label.implicitWidth + 24)
    implicitHeight: 28
    radius: 6
    color: recording ? Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.12) : DSColors.surfaceTertiary
    border.width: 1
    border.color: recording || activeFocus ? DSColors.accent : DSColors.border
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: recording ? "Recording shortcut" : (shown !== "" ? shown : "Record Shortcut")

    function start() {
        recording = true
        forceActiveFocus()
    }

    Text {
        id: label
        objectName: "recorderLabel"
        anchors.centerIn: parent
        text: root.recording ? "Type shortcut…" : (root.shown !== "" ? root.shown : "Record Shortcut")
        font: DSFonts.calloutMedium
        color: root.recording || root.shown === "" ? DSColors.textSecondary : DSColors.textPrimary
    }

    Keys.onPressed: (event) => {
        if (!recording) {
            if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                start()
                event.accepted = true
            }
            return
        }
        event.accepted = true
        if (root.model.record(root.name, event.key, event.modifiers) !== ShortcutSettingsModel.KeepRecording)
            recording = false
    }
    onActiveFocusChanged: if (!activeFocus) recording = false
    onRecordingChanged: root.model.holdKeyboard(root.Window.window, recording)

    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: root.start() }
}
