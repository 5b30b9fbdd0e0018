import QtQuick
import Corvelle

// The microphone button beside the popover's input box. A finished recording is transcribed
// and handed over through transcribed(text); the host replaces its input text with it.
Item {
    id: root
    property bool compact: true
    property bool autoStartRecording: false

    signal transcribed(string text)

    implicitWidth: compact ? 28 : 44
    implicitHeight: implicitWidth
}
