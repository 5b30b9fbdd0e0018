import QtQuick
import QtQuick.Window
import Corvelle

// The tour over the host's main content. Lay it over the item given as `rects.space`, with the
// same geometry, so the reported frames are in its own coordinates.
Item {
    id: root

    property CoachMarkRects rects
    property QtObject onboarding
    readonly property alias tour: tour

    CoachMarkTour {
        id: tour
        rects: root.rects
        onboarding: root.onboarding
    }

    // While the tour shows, the keyboard is on the card's "Got it"; after it, back on what had
    // it. Escape is left to the host (the popover closes on it).
    property Item focusBeforeTour: null
    readonly property bool tourShowing: tour.showing
    onTourShowingChanged: {
        if (tourShowing) {
            focusBeforeTour = root.Window.activeFocusItem
            card.focusGotIt()
        } else if (focusBeforeTour) {
            focusBeforeTour.forceActiveFocus()
            focusBeforeTour = null
        }
    }

    Component.onCompleted: if (visible) tour.scheduleStart()
    onVisibleChanged: if (visible) tour.scheduleStart()
    // A host made before onboarding ended (a new user signs in during it) is already visible
    // then: the tour starts when onboarding ends, or when the host's window next shows.
    Connections {
        target: root.onboarding
        ignoreUnknownSignals: true
        function onIsOnboardingCompleteChanged() { if (root.visible) tour.scheduleStart() }
    }
    Connections {
        target: root.Window.window
        function onVisibleChanged() { if (root.visible && root.Window.window && root.Window.window.visible) tour.scheduleStart() }
    }

    Item {
        id: content
        objectName: "content"
        anchors.fill: parent
        opacity: tour.showing ? 1 : 0
        visible: opacity > 0
        // Fading out it takes no clicks: they are meant for what it uncovers.
        enabled: tour.showing
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Rectangle {
            objectName: "dim"
            anchors.fill: parent
            anchors.margins: -200
            color: Qt.rgba(0, 0, 0, 0.35)
            MouseArea {
                anchors.fill: parent
                onClicked: tour.advance()
            }
        }

        Rectangle {
            objectName: "highlight"
            x: tour.highlightRect.x
            y: tour.highlightRect.y
            width: tour.highlightRect.width
            height: tour.highlightRect.height
            radius: 4
            antialiasing: true
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(DSColors.accent.r, DSColors.accent.g, DSColors.accent.b, 0.6)
            Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }

        CoachMarkView {
            id: card
            objectName: "card"
            x: tour.cardCenter.x - width / 2
            y: tour.cardCenter.y - height / 2
            scale: tour.showing ? 1 : 0.95
            title: tour.title
            description: tour.text
            stepIndex: Math.max(0, tour.currentTarget)
            totalSteps: tour.totalSteps
            arrowDirection: ArrowDirection.Up
            bgColor: Qt.rgba(0.15, 0.15, 0.15, 1)
            onDismiss: tour.advance()
            Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            Behavior on y { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        }
    }
}
