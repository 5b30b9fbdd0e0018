import QtQuick
import Corvelle

// The onboarding window's content: the welcome, tutorial and permissions steps of the shared
// OnboardingManager. Emits completed() once the user finishes the last step, after onboarding
// has been stored as complete.
Rectangle {
    id: root
    signal completed()

    // Set when the last step finishes: the manager goes back to its first step then, and the
    // window (about to be hidden) must not start the welcome step again.
    property bool finished: false
    readonly property int step: OnboardingManager.currentStep

    implicitWidth: 520
    implicitHeight: 600
    width: 520
    height: 600
    color: DSColors.surface
    clip: true

    function advanceStep() { OnboardingManager.nextStep() }
    function finishOnboarding() {
        if (root.finished)
            return
        root.finished = true
        OnboardingManager.completeOnboarding()
        root.completed()
    }

    // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the

    // file for an unqualified name; 6.4's Loader and section delegates cannot make the

    // bound components that would settle it.
    // qmllint disable unqualified
    Component {
        id: welcomeStep
        OnboardingWelcomeView { onFinished: root.advanceStep() }
    }
    Component {
        id: tutorialStep
        OnboardingTutorialView { onFinished: root.advanceStep() }
    }
    Component {
        id: permissionsStep
        OnboardingPermissionsView { onFinished: root.finishOnboarding() }
    }
    // qmllint enable unqualified

    Loader {
        id: stepLoader
        objectName: "stepLoader"
        focus: true // each step takes the keyboard as it comes in
        width: parent.width
        height: parent.height
        property int shownStep: -1
        sourceComponent: [welcomeStep, tutorialStep, permissionsStep][shownStep < 0 ? 0 : shownStep]
        onLoaded: enter.restart()

        // The new step comes in from the trailing edge, fading in.
        ParallelAnimation {
            id: enter
            NumberAnimation { target: stepLoader; property: "x"; from: 60; to: 0; duration: 200; easing.type: Easing.InOutQuad }
            NumberAnimation { target: stepLoader; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
        }
    }

    // The window's close button ends the application (there is no tray to go back to before
    // setup is done): said where the user sees it.
    Text {
        objectName: "closeQuitsNote"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        text: "Closing this window quits Corvelle."
        font: DSFonts.caption
        color: DSColors.textTertiary
        textFormat: Text.PlainText
    }

    // The old step leaves to the leading edge, fading out: a still picture of it.
    ShaderEffectSource {
        id: leaving
        width: parent.width
        height: parent.height
        visible: false
        live: false
        sourceItem: stepLoader
    }
    ParallelAnimation {
        id: leave
        NumberAnimation { target: leaving; property: "x"; from: 0; to: -60; duration: 200; easing.type: Easing.InOutQuad }
        NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: 200; easing.type: Easing.InOutQuad }
        onFinished: leaving.visible = false
    }

    function showStep() {
        if (root.finished)
            return
        if (stepLoader.shownStep >= 0 && stepLoader.item) {
            leaving.scheduleUpdate()
            leaving.visible = true
            leave.restart()
        }
        stepLoader.shownStep = root.step
    }
    onStepChanged: showStep()
    Component.onCompleted: showStep()
}
