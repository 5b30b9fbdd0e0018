import QtQuick
import QtQuick.Layouts
import Corvelle

// The tutorial step: "How It Works" on four pages with their pictures. Emits finished() on
// "Continue" of the last page.
Item {
    id: root
    signal finished()
    readonly property OnboardingTutorial tutorial: OnboardingTutorial { onFinished: root.finished() }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 20

        Text {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            text: "How It Works"
            font: DSFonts.title
            color: DSColors.textPrimary
        }

        ColumnLayout {
            id: page
            objectName: "tutorialPage"
            Layout.fillWidth: true
            Layout.preferredHeight: 340
            spacing: 20
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 190
                Loader {
                    anchors.centerIn: parent
                    sourceComponent: [selectText, banner, beforeAfter, replace][root.tutorial.currentPage]
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 12
                Text {
                    objectName: "pageTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Layout.alignment: Qt.AlignHCenter
                    text: root.tutorial.title
                    font: DSFonts.title2
                    color: DSColors.textPrimary
                }
                Text {
                    objectName: "pageDescription"
                    Layout.fillWidth: true
                    text: root.tutorial.description
                    font: DSFonts.body
                    color: DSColors.textSecondary
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            Item { Layout.fillHeight: true }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            spacing: 16
            DSButton {
                objectName: "backButton"
                visible: root.tutorial.canGoBack
                title: "Back"; icon: "arrow-left"
                variant: DSButton.Secondary
                onClicked: root.tutorial.goBack()
            }
            Item { Layout.fillWidth: true }
            DSButton {
                objectName: "forwardButton"
                title: root.tutorial.isLastPage ? "Continue" : "Next"
                icon: root.tutorial.isLastPage ? "check" : "arrow-right"
                onClicked: root.tutorial.goForward()
            }
        }

        StepIndicator {
            objectName: "stepIndicator"
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 16
            currentStep: root.tutorial.currentPage + 1
            totalSteps: 6
        }
    }

    Component { id: selectText; TutorialSelectTextMockup {} }
    // Inside components that a Loader or a view makes, Qt 6.4's linter takes an id of the
    // file for an unqualified name; 6.4's Loader and section delegates cannot make the
    // bound components that would settle it.
    // qmllint disable unqualified
    Component { id: banner; TutorialBannerMockup { hint: root.tutorial.shortcutHint } }
    // qmllint enable unqualified
    Component { id: beforeAfter; TutorialBeforeAfterMockup {} }
    Component { id: replace; TutorialReplaceSuccessMockup {} }
}
