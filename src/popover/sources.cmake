# The popover's main screen and its parts.
list(APPEND CORVELLE_QML_FILES
    popover/MainPopoverView.qml
    popover/VoiceInputView.qml
    popover/WaveformView.qml
    popover/HelpBubble.qml
    popover/MicrophoneAccessAlert.qml)
# The voice control's logic.
target_sources(corvelle PRIVATE
    popover/voiceinputcontroller.h popover/voiceinputcontroller.cpp)
# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/popover)
