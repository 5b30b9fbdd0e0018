# The settings window and the skill editor.
target_sources(corvelle PRIVATE
    settings/settingswindowcontroller.h settings/settingswindowcontroller.cpp)
list(APPEND CORVELLE_QML_FILES
    settings/SettingsWindow.qml
    settings/SkillEditorView.qml)
