# The popover's main screen and its parts.
list(APPEND CORVELLE_QML_FILES
    popover/MainPopoverView.qml
    popover/VoiceInputView.qml)
