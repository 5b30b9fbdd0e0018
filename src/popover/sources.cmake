# The popover's main screen and its parts.
target_sources(corvelle PRIVATE
    popover/popoverviewmodel.h popover/popoverviewmodel.cpp
    popover/popoverskilleditor.h popover/popoverskilleditor.cpp
    popover/avatarloader.h popover/avatarloader.cpp)
# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_LIST_DIR})
list(APPEND CORVELLE_QML_FILES
    popover/MainPopoverView.qml
    popover/DashboardView.qml
    popover/NoticeLine.qml
    popover/VoiceInputView.qml
    popover/NavigationBar.qml
    popover/TabButton.qml
    popover/PickerLabel.qml
    popover/ExpandButton.qml
    popover/HelpTip.qml
    popover/HelpTipLayer.qml
    popover/ScrollingTextArea.qml
    popover/AnswerField.qml
    popover/ContextCategoriesView.qml
    popover/CategoryChipView.qml
    popover/CategoryInputView.qml
    popover/OptionButton.qml
    popover/ExpandedInputWindow.qml
    popover/ExpandedOutputWindow.qml
    popover/WaveformView.qml
    popover/HelpBubble.qml
    popover/MicrophoneAccessAlert.qml)
# The voice control's logic.
target_sources(corvelle PRIVATE
    popover/voiceinputcontroller.h popover/voiceinputcontroller.cpp)
