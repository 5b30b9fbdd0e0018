# The settings window, its account flows, the skill editor and the update check.
target_sources(corvelle PRIVATE
    settings/accountflowmodel.h settings/accountflowmodel.cpp
    settings/instructionsmodel.h settings/instructionsmodel.cpp
    settings/shortcutsettingsmodel.h settings/shortcutsettingsmodel.cpp
    settings/xdgautostart.h settings/xdgautostart.cpp
    settings/skilleditormodel.h settings/skilleditormodel.cpp
    settings/generalsettingsmodel.h settings/generalsettingsmodel.cpp
    settings/settingswindowcontroller.h settings/settingswindowcontroller.cpp
    settings/updatermanager.h settings/updatermanager.cpp)
list(APPEND CORVELLE_QML_FILES
    settings/SettingsWindow.qml
    settings/SettingsCard.qml
    settings/TabPage.qml
    settings/MessageLine.qml
    settings/FilledButton.qml
    settings/LinkText.qml
    settings/IconButton.qml
    settings/ActionRow.qml
    settings/FormCard.qml
    settings/BackLink.qml
    settings/ScreenHeader.qml
    settings/OAuthButton.qml
    settings/PasswordCard.qml
    settings/AccountSettingsView.qml
    settings/InstructionsSettingsView.qml
    settings/ShortcutRecorder.qml
    settings/HotKeySettingsView.qml
    settings/GeneralSettingsView.qml
    settings/AboutDialog.qml
    settings/SkillEditorView.qml
    settings/SkillEditorWindow.qml
    settings/UpdateDialog.qml)

# The generated QML type registrations include these headers by their bare names.
target_include_directories(corvelle PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/settings)
