# C++ of the interface kit (rules that are unit-tested) and its QML controls.
list(APPEND CORVELLE_QML_FILES
    ui/kit/PixelLoaderView.qml
    ui/kit/DSButton.qml
    ui/kit/FocusRing.qml
    ui/kit/DSTextField.qml
    ui/kit/DSSwitch.qml
    ui/kit/DSComboBox.qml
    ui/kit/DSEmptyState.qml
    ui/kit/DSDivider.qml
    ui/kit/SettingsButton.qml
    ui/kit/OTPDigitBox.qml
    ui/kit/OTPInputView.qml
    ui/kit/OTPResendView.qml
    ui/kit/ArrowShape.qml
    ui/kit/CoachMarkGotIt.qml
    ui/kit/CoachMarkView.qml
    ui/kit/CoachMarkOverlayView.qml
    ui/kit/DSMenuPanel.qml)
target_sources(corvelle PRIVATE
    ui/kit/kitclock.h ui/kit/kitclock.cpp
    ui/kit/dscolors.h ui/kit/dscolors.cpp
    ui/kit/dsfonts.h ui/kit/dsfonts.cpp
    ui/kit/dsicon.h ui/kit/dsicon.cpp
    ui/kit/pixelloader.h ui/kit/pixelloader.cpp
    ui/kit/kitactions.h ui/kit/kitactions.cpp
    ui/kit/otp.h ui/kit/otp.cpp
    ui/kit/coachmarks.h ui/kit/coachmarks.cpp
    ui/kit/flowlayout.h ui/kit/flowlayout.cpp
    ui/kit/dsmenu.h ui/kit/dsmenu.cpp
    ui/kit/qmlobjects.h ui/kit/qmlobjects.cpp
    ui/kit/windowplacement.h ui/kit/windowplacement.cpp)

# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ui/kit)

# The line icons behind DSIcon, at :/Corvelle/icons/<file>.svg.
file(GLOB CORVELLE_KIT_ICONS RELATIVE ${PROJECT_SOURCE_DIR}/resources/icons
    ${PROJECT_SOURCE_DIR}/resources/icons/*.svg)
list(TRANSFORM CORVELLE_KIT_ICONS PREPEND ${PROJECT_SOURCE_DIR}/resources/icons/ OUTPUT_VARIABLE _kit_icon_paths)
qt_add_resources(corvelle corvelle_kit_icons
    PREFIX /Corvelle/icons
    BASE ${PROJECT_SOURCE_DIR}/resources/icons
    FILES ${_kit_icon_paths})
